#pragma once

// The control groups of one run: the memory, process and processor limits of the whole box, and
// what the kernel counted of them.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "tools/sandbox/cgroup_side_linux.h"

namespace tessor::sandbox {

// The memory and process limits of one run as control groups of its own, made under the
// launcher's own group: cgroup v2 where it has the memory and pids controllers, else the v1
// memory and pids hierarchies. Each controller that cannot be had is simply absent, and the box
// falls back to per-process limits for it.
//
// With `matchGroup`, a name that no other match shares (MatchState::groupName), the v1 pids and
// cpu groups are the match's: made by its first turn and used again by the others, each time with
// its count of refused forks read first, and never removed by a run; a later match's first turn
// removes them once their judge has gone (removeStaleGroups). `limitsStamp`, a file that only this
// match writes (MatchState::limitsStamp), is made once their limits are set, which later runs then
// leave as they are. The run makes its own instead when a match group still holds a process. The
// memory group is always fresh for the run (see cgroup_v1::makeGroups), and so is the one group of
// cgroup v2.
class RunCgroups {
 public:
  // Creates or takes up the groups and sets the limits; never throws.
  // `takeUnchargedMemoryGroup`: see CgroupRequest.
  RunCgroups(std::int64_t memoryBytes, std::int64_t processes, std::int64_t cpus,
             const std::string& matchGroup = "", const std::string& limitsStamp = "",
             bool takeUnchargedMemoryGroup = false);
  ~RunCgroups();
  RunCgroups(const RunCgroups&) = delete;
  RunCgroups& operator=(const RunCgroups&) = delete;

  bool limitsMemory() const { return !folders_.memory.empty(); }
  bool limitsProcesses() const { return !folders_.pids.empty(); }
  bool limitsCpu() const { return !folders_.cpu.empty(); }
  // Whether figures() can tell the run's processor time: cgroup v2's cpu.stat, or v1's cpuacct
  // (with cpu, or a group of its own in that hierarchy).
  bool countsCpuTime() const { return !folders_.cpuTime.empty(); }

  // Moves a process, with everything it starts later, into every group. False if any move failed.
  bool adopt(pid_t pid) const;
  // Every group's tasks file, open for writing: a process of one thread that writes "0" into each
  // moves itself into every group, far cheaper than adopt. v1 only; empty where that cannot be
  // had (v2, no groups, a file that would not open).
  std::vector<UniqueFd> openTasksFiles() const;

  // Read once the run has ended.
  CgroupFigures figures() const;

  // Whether the kernel has had to kill for the memory limit during the run (read while it runs).
  bool memoryLimitReached() const;
  // Raises the memory limit a little, for a box that has been killed: with the group full of the
  // kernel's own memory (pipe buffers), its dying processes can spin in the kernel for minutes,
  // trying to charge what they need to finish; given room, they end at once.
  void loosenMemoryLimit() const;
  // Once every process of the run has gone: the match's memory group made afresh for its next
  // turn (v1; see cgroup_v1::renewMemoryGroup), so that the turn does not wait for it.
  void renewKeptMemoryGroup() const;
  // SIGKILL to every process in the memory group, at once rather than as the box's first process
  // ends: until then the others go on filling what memory is left.
  void killEveryProcess() const;
  // The cgroup.procs that lists every process of the box (its memory group's, else its process
  // group's), or empty where the run has neither.
  std::string processesFile() const;

  // For each of the run's own groups: its parent folder and the parent's cgroup.procs, open, so
  // that the box's first process can leave the groups and remove them should the launcher be
  // killed. The groups' own name in those folders is name().
  std::vector<UniqueFd> openParents() const;
  const std::string& name() const { return name_; }
  // Removes the groups beside this run's whose names `isStale` says are of a match that has
  // ended, where they hold no process.
  void removeStaleGroups(bool (*isStale)(const std::string& name)) const;

  // One line for --check per controller: what limits memory and what limits processes.
  std::string memoryDescription() const;
  std::string processDescription() const;
  std::string cpuDescription() const;

 private:
  bool isKept(const std::string& folder) const;
  std::vector<std::string> distinctFolders() const;
  // A controller's line for --check: the side's name and the parent of the run's group.
  std::string description(const std::string& folder, const char* controller) const;

  bool v2_ = false;
  std::int64_t memoryBytes_ = 0;
  std::string name_;  // of the run's own groups
  CgroupFolders folders_;
};

}  // namespace tessor::sandbox
