#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/unique_fd.h"
#include "tools/sandbox/cgroup_files_linux.h"
#include "tools/sandbox/cgroup_side_linux.h"

// cgroup v1: a hierarchy per controller (memory, pids, cpu, cpuacct), and in each the launcher's
// own group is the parent of the run's. With a match (CgroupRequest::matchGroup) the pids and cpu
// groups are the match's, kept from turn to turn; memory is always fresh.

namespace tessor::sandbox::cgroup_v1 {
namespace {

// Of every second (the kernel's real-time period): the box's first process is real-time for some
// 50 us a turn, and a match plays at most a few hundred turns a second.
constexpr std::int64_t kBoxRealTimeUs = 20000;

// The launcher's own group in the v1 cpuacct hierarchy, mounted alone or with cpu; empty where
// there is none.
std::string cpuacctParent(const std::string& ownGroups) {
  const std::string own = ownGroup(ownGroups, "cpuacct");
  if (own.empty()) return "";
  for (const char* mount : {"/cpuacct", "/cpu,cpuacct", "/cpuacct,cpu"}) {
    const std::string root = std::string(kCgroupRoot) + mount;
    if (access((root + "/cpuacct.usage").c_str(), F_OK) == 0) return root + own;
  }
  return "";
}

// The processor time of a run is the group's: what the box's first process reaps counts only
// the processes it waited for, and a box ended by the launcher has its rest reaped by the kernel,
// unseen. The cpu group has cpuacct's counter where the two are mounted together; otherwise the
// run takes a group in the cpuacct hierarchy, the match's when `kept`, named as the others.
void takeCpuTimeGroup(const std::string& ownGroups, const std::string& name, bool kept,
                      CgroupFolders& folders) {
  if (!folders.cpu.empty() && access((folders.cpu + "/cpuacct.usage").c_str(), F_OK) == 0) {
    folders.cpuTime = folders.cpu;
  } else if (const std::string parent = cpuacctParent(ownGroups); !parent.empty()) {
    folders.cpuTime = makeGroup(parent, name, kept);
  }
  if (kept && !folders.cpuTime.empty()) {
    folders.cpuTimeBeforeNs =
        std::max<std::int64_t>(0, numberIn(readSmallFile(folders.cpuTime + "/cpuacct.usage")));
  }
}

}  // namespace

// The v1 limit, and where swap is accounted the limit with swap to the same: the limit with swap
// may never be below the one without, so whichever must move first does. False when the kernel
// refuses the limit.
bool setMemoryLimit(const std::string& folder, std::int64_t bytes) {
  const std::string limit = std::to_string(bytes);
  const std::string plain = folder + "/memory.limit_in_bytes";
  const std::string withSwap = folder + "/memory.memsw.limit_in_bytes";
  if (writeSmallFile(plain, limit)) {
    writeSmallFile(withSwap, limit);
    return true;
  }
  return writeSmallFile(withSwap, limit) && writeSmallFile(plain, limit);
}

namespace {

// The launcher's own group in each hierarchy, the parent of the run's there; empty where the
// controller cannot be had.
struct Parents {
  std::string memory;
  std::string cpu;
  std::string pids;
};

Parents findParents(const std::string& ownGroups) {
  Parents parents;
  const std::string memoryRoot = std::string(kCgroupRoot) + "/memory";
  const std::string memoryOwn = ownGroup(ownGroups, "memory");
  if (!memoryOwn.empty() && !isCgroup2(memoryRoot)) parents.memory = memoryRoot + memoryOwn;
  // The v1 cpu controller is often mounted together with cpuacct ("cpu,cpuacct").
  for (const char* mount : {"/cpu", "/cpu,cpuacct"}) {
    const std::string cpuRoot = std::string(kCgroupRoot) + mount;
    const std::string cpuOwn = ownGroup(ownGroups, "cpu");
    if (cpuOwn.empty() || access((cpuRoot + "/cpu.cfs_quota_us").c_str(), F_OK) != 0) continue;
    parents.cpu = cpuRoot + cpuOwn;
    break;
  }
  const std::string pidsRoot = std::string(kCgroupRoot) + "/pids";
  const std::string pidsOwn = ownGroup(ownGroups, "pids");
  if (!pidsOwn.empty() && !isCgroup2(pidsRoot)) parents.pids = pidsRoot + pidsOwn;
  return parents;
}

// The match's groups for processes and CPU time, unless they still hold a process (of a box
// that is still dying, or of anything else): then none, and the run makes its own, as when there
// is no match. Every process of a box is in each of its groups, so one of them tells.
std::string matchGroupToUse(const CgroupRequest& request, const Parents& parents,
                            const std::string& ownGroups) {
  if (request.matchGroup.empty()) return "";
  // (The memory group is removed first, which the kernel refuses while it holds a process.)
  const std::string& parent = !parents.pids.empty()  ? parents.pids
                              : !parents.cpu.empty() ? parents.cpu
                                                     : cpuacctParent(ownGroups);
  if (!parent.empty() && holdsProcesses(parent + "/" + request.matchGroup)) return "";
  return request.matchGroup;
}

// Memory gets a fresh group every run. A group used again would still hold what the turns before
// left charged to it (the page cache of the match folder's files, the kernel's objects, memory
// charged ahead for each processor): room the run could free for itself beyond its limit, and a
// blur on its peak. The match's (`shared`) is removed here rather than at the end of the run
// before, where the judge waits for it. Empty when no group with the limit can be had.
// Whether a memory group has never been charged a byte nor held a process: its highest usage,
// which nothing resets but a write of the launcher's, is still the 0 it was made with.
bool neverCharged(const std::string& folder) {
  return numberIn(readSmallFile(folder + "/memory.max_usage_in_bytes")) == 0 &&
         numberIn(readSmallFile(folder + "/memory.usage_in_bytes")) == 0 &&
         keyedValue(readSmallFile(folder + "/memory.oom_control"), "oom_kill") == 0 &&
         !holdsProcesses(folder);
}

std::string makeMemoryGroup(const std::string& parent, const std::string& shared,
                            const CgroupRequest& request) {
  std::string folder;
  if (!shared.empty()) {
    const std::string previous = parent + "/" + shared;
    if (request.takeUnchargedMemoryGroup && neverCharged(previous)) {
      folder = previous;
    } else if (rmdir(previous.c_str()) == 0 || errno == ENOENT) {
      folder = makeGroup(parent, shared, false);
    }
  }
  if (folder.empty()) folder = makeGroup(parent, request.name, false);
  if (folder.empty()) return "";
  if (setMemoryLimit(folder, request.memoryBytes)) return folder;
  rmdir(folder.c_str());
  return "";
}

// The cpu group's bandwidth, unless `limitsSet` says a turn before set it; false when the kernel
// refuses it.
bool setCpuLimits(const std::string& folder, const CgroupRequest& request, bool limitsSet) {
  // Each write sets the bandwidth anew on every processor: a match's group that has the limits
  // already keeps them.
  const std::string period = std::to_string(kCpuPeriodUs);
  const std::string quota = std::to_string(request.cpus * kCpuPeriodUs);
  const auto set = [&folder](const char* file, const std::string& value) {
    return numberIn(readSmallFile(folder + file)) == numberIn(value) ||
           writeSmallFile(folder + file, value);
  };
  // A share of real-time for the box's first process, which is real-time for a moment as the
  // player starts (see startPlayerHeld); none where the parent has none to give.
  if (!limitsSet) set("/cpu.rt_runtime_us", std::to_string(kBoxRealTimeUs));
  return limitsSet || (set("/cpu.cfs_period_us", period) && set("/cpu.cfs_quota_us", quota));
}

}  // namespace

void makeGroups(const CgroupRequest& request, CgroupFolders& folders) {
  const std::string groups = readSmallFile("/proc/self/cgroup");
  const Parents parents = findParents(groups);
  const std::string shared = matchGroupToUse(request, parents, groups);
  const std::string& sharedName = shared.empty() ? request.name : shared;
  if (!parents.memory.empty()) folders.memory = makeMemoryGroup(parents.memory, shared, request);
  // The limits of the match's pids and cpu groups stay as a turn before set them (nothing in a box
  // can change them): the stamp, made once they were set, says so, unless a group had to be made
  // again.
  bool madeCpu = false;
  bool madePids = false;
  const std::string cpuGroup =
      parents.cpu.empty() ? "" : makeGroup(parents.cpu, sharedName, !shared.empty(), &madeCpu);
  const std::string pidsGroup =
      parents.pids.empty() ? "" : makeGroup(parents.pids, sharedName, !shared.empty(), &madePids);
  const bool limitsSet = !shared.empty() && !request.limitsStamp.empty() && !madeCpu && !madePids &&
                         access(request.limitsStamp.c_str(), F_OK) == 0;
  if (!cpuGroup.empty()) {
    if (setCpuLimits(cpuGroup, request, limitsSet)) {
      folders.cpu = cpuGroup;
    } else {
      rmdir(cpuGroup.c_str());
    }
  }
  if (!pidsGroup.empty()) {
    if (limitsSet || writeSmallFile(pidsGroup + "/pids.max", std::to_string(request.processes))) {
      folders.pids = pidsGroup;
      // A group used again counts on from the runs before.
      if (!shared.empty()) {
        folders.processLimitHitsBefore =
            std::max<std::int64_t>(0, keyedValue(readSmallFile(pidsGroup + "/pids.events"), "max"));
      }
    } else {
      rmdir(pidsGroup.c_str());
    }
  }
  takeCpuTimeGroup(groups, sharedName, !shared.empty(), folders);
  folders.keptName = shared;
  if (!shared.empty() && !request.limitsStamp.empty() && !limitsSet &&
      folders.cpu.empty() == cpuGroup.empty() && folders.pids.empty() == pidsGroup.empty()) {
    const UniqueFd stamp(
        open(request.limitsStamp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  }
}

void renewMemoryGroup(const std::string& folder) {
  if (rmdir(folder.c_str()) == 0) mkdir(folder.c_str(), 0755);
}

CgroupFigures figures(const CgroupFolders& folders) {
  CgroupFigures figures;
  if (!folders.memory.empty()) {
    figures.peakMemoryBytes =
        numberIn(readSmallFile(folders.memory + "/memory.max_usage_in_bytes"));
    figures.memoryLimitHit =
        keyedValue(readSmallFile(folders.memory + "/memory.oom_control"), "oom_kill") > 0;
  }
  if (!folders.pids.empty()) {
    figures.processLimitHit = keyedValue(readSmallFile(folders.pids + "/pids.events"), "max") >
                              folders.processLimitHitsBefore;
  }
  if (!folders.cpuTime.empty()) {
    const std::int64_t ns = numberIn(readSmallFile(folders.cpuTime + "/cpuacct.usage"));
    if (ns >= 0) figures.cpuTimeNs = std::max<std::int64_t>(0, ns - folders.cpuTimeBeforeNs);
  }
  return figures;
}

bool memoryLimitReached(const CgroupFolders& folders) {
  const std::string control = readSmallFile(folders.memory + "/memory.oom_control");
  return keyedValue(control, "oom_kill") > 0 || keyedValue(control, "under_oom") > 0;
}

}  // namespace tessor::sandbox::cgroup_v1
