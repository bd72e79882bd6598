#include <unistd.h>

#include "tools/sandbox/cgroup_files_linux.h"
#include "tools/sandbox/cgroup_side_linux.h"

// cgroup v2: the run's one group under the launcher's own holds every limit the launcher's group
// hands down (memory, pids, cpu), and counts the run's processor time in cpu.stat.

namespace tessor::sandbox::cgroup_v2 {

bool present() { return isCgroup2(kCgroupRoot); }

void makeGroups(const CgroupRequest& request, CgroupFolders& folders) {
  const std::string own =
      std::string(kCgroupRoot) + ownGroup(readSmallFile("/proc/self/cgroup"), "");
  const std::string enabled = readSmallFile(own + "/cgroup.subtree_control");
  const auto has = [&enabled](const std::string& name) {
    return (" " + enabled + " ").find(" " + name + " ") != std::string::npos ||
           (" " + enabled).find(" " + name + "\n") != std::string::npos;
  };
  const bool hasMemory = has("memory");
  const bool hasPids = has("pids");
  const bool hasCpu = has("cpu");
  if (!hasMemory && !hasPids && !hasCpu) return;
  const std::string folder = makeGroup(own, request.name, false);
  if (folder.empty()) return;
  if (hasMemory && writeSmallFile(folder + "/memory.max", std::to_string(request.memoryBytes))) {
    writeSmallFile(folder + "/memory.swap.max", "0");
    folders.memory = folder;
  }
  if (hasPids && writeSmallFile(folder + "/pids.max", std::to_string(request.processes))) {
    folders.pids = folder;
  }
  if (hasCpu && writeSmallFile(folder + "/cpu.max", std::to_string(request.cpus * kCpuPeriodUs) +
                                                        " " + std::to_string(kCpuPeriodUs))) {
    folders.cpu = folder;
  }
  if (folders.memory.empty() && folders.pids.empty() && folders.cpu.empty()) {
    rmdir(folder.c_str());
  } else {
    // Every group of v2 has cpu.stat, with the cpu controller or without.
    folders.cpuTime = folder;
  }
}

CgroupFigures figures(const CgroupFolders& folders) {
  CgroupFigures figures;
  if (!folders.memory.empty()) {
    figures.peakMemoryBytes = numberIn(readSmallFile(folders.memory + "/memory.peak"));
    figures.memoryLimitHit =
        keyedValue(readSmallFile(folders.memory + "/memory.events"), "oom_kill") > 0;
  }
  if (!folders.pids.empty()) {
    figures.processLimitHit = keyedValue(readSmallFile(folders.pids + "/pids.events"), "max") >
                              folders.processLimitHitsBefore;
  }
  if (!folders.cpuTime.empty()) {
    const std::int64_t us = keyedValue(readSmallFile(folders.cpuTime + "/cpu.stat"), "usage_usec");
    if (us >= 0) figures.cpuTimeNs = us * 1000;
  }
  return figures;
}

bool memoryLimitReached(const CgroupFolders& folders) {
  return keyedValue(readSmallFile(folders.memory + "/memory.events"), "oom_kill") > 0;
}

bool killEveryProcess(const CgroupFolders& folders) {
  return writeSmallFile(folders.memory + "/cgroup.kill", "1");
}

bool setMemoryLimit(const std::string& folder, std::int64_t bytes) {
  return writeSmallFile(folder + "/memory.max", std::to_string(bytes));
}

}  // namespace tessor::sandbox::cgroup_v2
