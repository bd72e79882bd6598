#include "tools/sandbox/cgroup_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "tools/sandbox/cgroup_files_linux.h"

namespace tessor::sandbox {

RunCgroups::RunCgroups(std::int64_t memoryBytes, std::int64_t processes, std::int64_t cpus,
                       const std::string& matchGroup, const std::string& limitsStamp,
                       bool takeUnchargedMemoryGroup)
    : v2_(cgroup_v2::present()),
      memoryBytes_(memoryBytes),
      name_("tessor-sandbox-" + std::to_string(getpid())) {
  const CgroupRequest request{
      memoryBytes, processes, cpus, name_, matchGroup, limitsStamp, takeUnchargedMemoryGroup};
  if (v2_) {
    cgroup_v2::makeGroups(request, folders_);
  } else {
    cgroup_v1::makeGroups(request, folders_);
  }
}

void RunCgroups::renewKeptMemoryGroup() const {
  if (!v2_ && !folders_.memory.empty() && isKept(folders_.memory)) {
    cgroup_v1::renewMemoryGroup(folders_.memory);
  }
}

bool RunCgroups::isKept(const std::string& folder) const {
  return !folders_.keptName.empty() && folder.ends_with("/" + folders_.keptName);
}

std::vector<UniqueFd> RunCgroups::openParents() const {
  std::vector<UniqueFd> fds;
  for (const std::string& folder : distinctFolders()) {
    if (isKept(folder)) continue;
    const std::string parent = folder.substr(0, folder.rfind('/'));
    UniqueFd dir(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd procs(open((parent + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC));
    if (dir.valid() && procs.valid()) {
      fds.push_back(std::move(dir));
      fds.push_back(std::move(procs));
    }
  }
  return fds;
}

void RunCgroups::removeStaleGroups(bool (*isStale)(const std::string& name)) const {
  std::vector<std::string> parents;
  for (const std::string& folder :
       {folders_.memory, folders_.pids, folders_.cpu, folders_.cpuTime}) {
    if (folder.empty()) continue;
    const std::string parent = folder.substr(0, folder.rfind('/'));
    if (std::find(parents.begin(), parents.end(), parent) == parents.end()) {
      parents.push_back(parent);
    }
  }
  for (const std::string& parent : parents) {
    DIR* dir = opendir(parent.c_str());
    if (dir == nullptr) continue;
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_type == DT_DIR && isStale(entry->d_name)) stale.push_back(entry->d_name);
    }
    closedir(dir);
    // A group that still holds a process is not removed (the kernel refuses): a later match tries
    // again.
    for (const std::string& name : stale) rmdir((parent + "/" + name).c_str());
  }
}

RunCgroups::~RunCgroups() {
  // The run's processes are gone by now: a group without processes can be removed. The match's
  // groups wait for its next turn.
  for (const std::string& folder : distinctFolders()) {
    if (!isKept(folder)) rmdir(folder.c_str());
  }
}

bool RunCgroups::adopt(pid_t pid) const {
  const std::string text = std::to_string(pid);
  bool adopted = true;
  for (const std::string& folder : distinctFolders()) {
    adopted = writeSmallFile(folder + "/cgroup.procs", text) && adopted;
  }
  return adopted;
}

std::vector<std::string> RunCgroups::distinctFolders() const {
  std::vector<std::string> folders;
  for (const std::string& folder :
       {folders_.memory, folders_.pids, folders_.cpu, folders_.cpuTime}) {
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  return folders;
}

// A v1 group's tasks file moves one thread, and "0" names the writer's own: the one move the
// kernel makes without first waiting for every processor to pass a quiet point, as moving a
// whole process (cgroup.procs) or another process's thread needs.
std::vector<UniqueFd> RunCgroups::openTasksFiles() const {
  std::vector<UniqueFd> fds;
  if (v2_) return fds;
  for (const std::string& folder : distinctFolders()) {
    UniqueFd fd(open((folder + "/tasks").c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.valid()) return {};
    fds.push_back(std::move(fd));
  }
  return fds;
}

CgroupFigures RunCgroups::figures() const {
  return v2_ ? cgroup_v2::figures(folders_) : cgroup_v1::figures(folders_);
}

bool RunCgroups::memoryLimitReached() const {
  if (folders_.memory.empty()) return false;
  return v2_ ? cgroup_v2::memoryLimitReached(folders_) : cgroup_v1::memoryLimitReached(folders_);
}

void RunCgroups::killEveryProcess() const {
  if (folders_.memory.empty()) return;
  if (v2_ && cgroup_v2::killEveryProcess(folders_)) return;
  // A few rounds, for the processes that a fork in progress adds.
  for (int round = 0; round < 3; ++round) {
    const std::string procs = readSmallFile(folders_.memory + "/cgroup.procs");
    bool any = false;
    for (std::size_t start = 0; start < procs.size();) {
      const std::size_t end = std::min(procs.find('\n', start), procs.size());
      const std::int64_t pid = numberIn(procs.substr(start, end - start));
      if (pid > 0) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        any = true;
      }
      start = end + 1;
    }
    if (!any) break;
  }
}

std::string RunCgroups::processesFile() const {
  const std::string& folder = folders_.memory.empty() ? folders_.pids : folders_.memory;
  return folder.empty() ? std::string() : folder + "/cgroup.procs";
}

void RunCgroups::loosenMemoryLimit() const {
  if (folders_.memory.empty()) return;
  // A quarter more, at least 32 MiB: the processes are killed, and take only what they need to
  // finish the call they are in.
  const std::int64_t raised = memoryBytes_ + std::max<std::int64_t>(memoryBytes_ / 4, 32 << 20);
  if (v2_) {
    cgroup_v2::setMemoryLimit(folders_.memory, raised);
  } else {
    cgroup_v1::setMemoryLimit(folders_.memory, raised);
  }
}

std::string RunCgroups::description(const std::string& folder, const char* controller) const {
  return (v2_ ? std::string("cgroup v2") : std::string("cgroup v1 ") + controller) + " (" +
         folder.substr(0, folder.rfind('/')) + ")";
}

std::string RunCgroups::memoryDescription() const {
  if (folders_.memory.empty()) {
    return "limit adresniho prostoru kazdeho procesu (RLIMIT_AS), cgroup nelze vytvorit";
  }
  return description(folders_.memory, "memory");
}

std::string RunCgroups::processDescription() const {
  if (folders_.pids.empty()) {
    return "limit procesu uzivatele (RLIMIT_NPROC), cgroup nelze vytvorit";
  }
  return description(folders_.pids, "pids");
}

std::string RunCgroups::cpuDescription() const {
  if (folders_.cpu.empty()) return "bez omezeni (cgroup cpu nelze vytvorit)";
  return description(folders_.cpu, "cpu");
}

}  // namespace tessor::sandbox
