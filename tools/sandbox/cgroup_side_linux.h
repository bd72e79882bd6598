#pragma once

// The two sides of the control groups behind RunCgroups: cgroup v2, one hierarchy where one group
// of the run's holds every limit, and v1, a hierarchy per controller with a group of the run's in
// each. Each side makes the run's groups and reads what they counted; RunCgroups, the one
// interface, picks the side the machine has.

#include <cstdint>
#include <string>

namespace tessor::sandbox {

// What one run's control groups saw.
struct CgroupFigures {
  std::int64_t peakMemoryBytes = -1;  // -1: not known
  bool memoryLimitHit = false;        // the kernel killed a process for the memory limit
  bool processLimitHit = false;       // a fork or clone was refused for the process limit
  // Processor time of every process that was in the groups during the run, reaped or not; -1:
  // not known (no group counts it).
  std::int64_t cpuTimeNs = -1;
};

// What a run asks of its groups (see RunCgroups).
struct CgroupRequest {
  std::int64_t memoryBytes = 0;
  std::int64_t processes = 0;
  std::int64_t cpus = 0;
  std::string name;  // of the run's own groups
  std::string matchGroup;
  std::string limitsStamp;
  // A keeper's turn: the match's memory group, when one made after the turn before
  // (renewMemoryGroup) has never been charged anything, is taken as it is.
  bool takeUnchargedMemoryGroup = false;
};

// The run's groups as a side made them: the folder of each controller's, empty where that
// controller could not be had. On v2 they are all the one group.
struct CgroupFolders {
  std::string memory;
  std::string pids;
  std::string cpu;
  // What counts the run's processor time; cpuacct.usage of a match's group counts on from the
  // runs before, which had cpuTimeBeforeNs.
  std::string cpuTime;
  std::int64_t cpuTimeBeforeNs = 0;
  // Refusals of a fork the pids group counted before the run (a match's group counts on).
  std::int64_t processLimitHitsBefore = 0;
  std::string keptName;  // of the match's groups that this run uses, or empty
};

// CPU time is shared out per period: `cpus` periods' worth of time in every period.
inline constexpr std::int64_t kCpuPeriodUs = 100000;

namespace cgroup_v2 {

// Whether the machine's cgroups are v2.
bool present();
// Makes the run's one group under the launcher's own with the limits its parent hands down.
void makeGroups(const CgroupRequest& request, CgroupFolders& folders);
CgroupFigures figures(const CgroupFolders& folders);
bool memoryLimitReached(const CgroupFolders& folders);
// cgroup.kill; false where the kernel has none.
bool killEveryProcess(const CgroupFolders& folders);
bool setMemoryLimit(const std::string& folder, std::int64_t bytes);

}  // namespace cgroup_v2

namespace cgroup_v1 {

// Makes or takes up the run's groups in the memory, pids, cpu and cpuacct hierarchies.
void makeGroups(const CgroupRequest& request, CgroupFolders& folders);
// The match's memory group removed and made afresh, once the run that used it has ended: off the
// judge's clock in a keeper. A group that still holds a process stays, and the next turn makes
// its own then.
void renewMemoryGroup(const std::string& folder);
CgroupFigures figures(const CgroupFolders& folders);
bool memoryLimitReached(const CgroupFolders& folders);
bool setMemoryLimit(const std::string& folder, std::int64_t bytes);

}  // namespace cgroup_v1

}  // namespace tessor::sandbox
