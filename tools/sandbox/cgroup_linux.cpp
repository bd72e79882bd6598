#include "tools/sandbox/cgroup_linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace tessor::sandbox {
namespace {

constexpr long kCgroup2Magic = 0x63677270;
constexpr char kCgroupRoot[] = "/sys/fs/cgroup";

std::string readSmallFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

bool writeSmallFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// The number after "KEY " in a file of "key value" lines (memory.events, pids.events), or -1.
std::int64_t keyedValue(const std::string& text, std::string_view key) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ' ') {
      line.remove_prefix(key.size() + 1);
      std::int64_t value = -1;
      std::from_chars(line.data(), line.data() + line.size(), value);
      return value;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return -1;
}

std::int64_t numberIn(const std::string& text) {
  std::int64_t value = -1;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The launcher's own group in a hierarchy, from the text of /proc/self/cgroup: "4:memory:/a/b"
// for the v1 memory controller, "0::/a/b" for v2.
std::string ownGroup(const std::string& text, const std::string& controllers) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first != std::string_view::npos && second != std::string_view::npos) {
      const std::string_view list = line.substr(first + 1, second - first - 1);
      // A v1 line may name several controllers mounted together ("cpu,cpuacct").
      std::string_view names = list;
      for (;;) {
        const std::size_t comma = names.find(',');
        if (names.substr(0, comma) == controllers) return std::string(line.substr(second + 1));
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return "";
}

bool isCgroup2(const std::string& path) {
  struct statfs info {};
  return statfs(path.c_str(), &info) == 0 && info.f_type == kCgroup2Magic;
}

// Makes the group `name` in `parent`, or takes it up when `existing` allows and it is there;
// empty when the kernel refuses. `made` says which.
std::string makeGroup(const std::string& parent, const std::string& name, bool existing,
                      bool* made = nullptr) {
  const std::string folder = parent + (parent.ends_with('/') ? "" : "/") + name;
  const bool madeNow = mkdir(folder.c_str(), 0755) == 0;
  if (!madeNow && !(existing && errno == EEXIST)) return "";
  if (made != nullptr) *made = madeNow;
  return folder;
}

bool holdsProcesses(const std::string& folder) {
  return !readSmallFile(folder + "/cgroup.procs").empty();
}

std::string runGroupName() { return "tessor-sandbox-" + std::to_string(getpid()); }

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

}  // namespace

// CPU time is shared out per period: `cpus` periods' worth of time in every period.
constexpr std::int64_t kCpuPeriodUs = 100000;
// Of every second (the kernel's real-time period): the box's first process is real-time for some
// 50 us a turn, and a match plays at most a few hundred turns a second.
constexpr std::int64_t kBoxRealTimeUs = 20000;

RunCgroups::RunCgroups(std::int64_t memoryBytes, std::int64_t processes, std::int64_t cpus,
                       const std::string& matchGroup, const std::string& limitsStamp)
    : memoryBytes_(memoryBytes), name_(runGroupName()) {
  const std::string memory = std::to_string(memoryBytes);
  const std::string pids = std::to_string(processes);
  const std::string quota = std::to_string(cpus * kCpuPeriodUs);
  if (isCgroup2(kCgroupRoot)) {
    // v2: one group holds both limits, if the launcher's group hands both controllers down.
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
    const std::string folder = makeGroup(own, name_, false);
    if (folder.empty()) return;
    v2_ = true;
    if (hasMemory && writeSmallFile(folder + "/memory.max", memory)) {
      writeSmallFile(folder + "/memory.swap.max", "0");
      memoryFolder_ = folder;
    }
    if (hasPids && writeSmallFile(folder + "/pids.max", pids)) pidsFolder_ = folder;
    if (hasCpu && writeSmallFile(folder + "/cpu.max", quota + " " + std::to_string(kCpuPeriodUs))) {
      cpuFolder_ = folder;
    }
    if (memoryFolder_.empty() && pidsFolder_.empty() && cpuFolder_.empty()) {
      rmdir(folder.c_str());
    } else {
      // Every group of v2 has cpu.stat, with the cpu controller or without.
      cpuTimeFolder_ = folder;
    }
    return;
  }
  // v1: a hierarchy per controller, and in each the launcher's own group is the parent.
  const std::string groups = readSmallFile("/proc/self/cgroup");
  std::string memoryParent;
  const std::string memoryRoot = std::string(kCgroupRoot) + "/memory";
  const std::string memoryOwn = ownGroup(groups, "memory");
  if (!memoryOwn.empty() && !isCgroup2(memoryRoot)) memoryParent = memoryRoot + memoryOwn;
  // The v1 cpu controller is often mounted together with cpuacct ("cpu,cpuacct").
  std::string cpuParent;
  for (const char* mount : {"/cpu", "/cpu,cpuacct"}) {
    const std::string cpuRoot = std::string(kCgroupRoot) + mount;
    const std::string cpuOwn = ownGroup(groups, "cpu");
    if (cpuOwn.empty() || access((cpuRoot + "/cpu.cfs_quota_us").c_str(), F_OK) != 0) continue;
    cpuParent = cpuRoot + cpuOwn;
    break;
  }
  std::string pidsParent;
  const std::string pidsRoot = std::string(kCgroupRoot) + "/pids";
  const std::string pidsOwn = ownGroup(groups, "pids");
  if (!pidsOwn.empty() && !isCgroup2(pidsRoot)) pidsParent = pidsRoot + pidsOwn;

  // The match's groups for processes and CPU time, unless they still hold a process (of a box
  // that is still dying, or of anything else): then this run's own, as when there is no match.
  // Every process of a box is in each of its groups, so one of them tells.
  std::string shared;
  if (!matchGroup.empty()) {
    shared = matchGroup;
    // (The memory group is removed first, which the kernel refuses while it holds a process.)
    const std::string& parent = !pidsParent.empty()  ? pidsParent
                                : !cpuParent.empty() ? cpuParent
                                                     : cpuacctParent(groups);
    if (!parent.empty() && holdsProcesses(parent + "/" + matchGroup)) shared.clear();
  }
  const std::string& sharedName = shared.empty() ? name_ : shared;

  if (!memoryParent.empty()) {
    // Memory gets a fresh group every run. A group used again would still hold what the turns
    // before left charged to it (the page cache of the match folder's files, the kernel's
    // objects, memory charged ahead for each processor): room the run could free for itself
    // beyond its limit, and a blur on its peak. The match's is removed here rather than at the
    // end of the run before, where the judge waits for it.
    std::string folder;
    if (!shared.empty()) {
      const std::string previous = memoryParent + "/" + shared;
      if (rmdir(previous.c_str()) == 0 || errno == ENOENT) {
        folder = makeGroup(memoryParent, shared, false);
      }
    }
    if (folder.empty()) folder = makeGroup(memoryParent, name_, false);
    if (!folder.empty()) {
      if (setMemoryLimit(folder, memoryBytes)) {
        memoryFolder_ = folder;
      } else {
        rmdir(folder.c_str());
      }
    }
  }
  // The limits of the match's pids and cpu groups stay as a turn before set them (nothing in a box
  // can change them): the stamp, made once they were set, says so, unless a group had to be made
  // again.
  bool madeCpu = false;
  bool madePids = false;
  const std::string cpuGroup =
      cpuParent.empty() ? "" : makeGroup(cpuParent, sharedName, !shared.empty(), &madeCpu);
  const std::string pidsGroup =
      pidsParent.empty() ? "" : makeGroup(pidsParent, sharedName, !shared.empty(), &madePids);
  const bool limitsSet = !shared.empty() && !limitsStamp.empty() && !madeCpu && !madePids &&
                         access(limitsStamp.c_str(), F_OK) == 0;
  if (!cpuGroup.empty()) {
    const std::string& folder = cpuGroup;
    // Each write sets the bandwidth anew on every processor: a match's group that has the limits
    // already keeps them.
    const std::string period = std::to_string(kCpuPeriodUs);
    const auto set = [&folder](const char* file, const std::string& value) {
      return numberIn(readSmallFile(folder + file)) == numberIn(value) ||
             writeSmallFile(folder + file, value);
    };
    // A share of real-time for the box's first process, which is real-time for a moment as the
    // player starts (see startPlayerHeld); none where the parent has none to give.
    if (!limitsSet) set("/cpu.rt_runtime_us", std::to_string(kBoxRealTimeUs));
    if (limitsSet || (set("/cpu.cfs_period_us", period) && set("/cpu.cfs_quota_us", quota))) {
      cpuFolder_ = folder;
    } else {
      rmdir(folder.c_str());
    }
  }
  if (!pidsGroup.empty()) {
    if (limitsSet || writeSmallFile(pidsGroup + "/pids.max", pids)) {
      pidsFolder_ = pidsGroup;
      // A group used again counts on from the runs before.
      if (!shared.empty()) {
        processLimitHitsBefore_ =
            std::max<std::int64_t>(0, keyedValue(readSmallFile(pidsGroup + "/pids.events"), "max"));
      }
    } else {
      rmdir(pidsGroup.c_str());
    }
  }
  takeCpuTimeGroup(groups, sharedName, !shared.empty());
  keptName_ = shared;
  if (!shared.empty() && !limitsStamp.empty() && !limitsSet &&
      cpuFolder_.empty() == cpuGroup.empty() && pidsFolder_.empty() == pidsGroup.empty()) {
    const int stamp = open(limitsStamp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (stamp >= 0) close(stamp);
  }
}

// The processor time of a run is the group's: what the box's first process reaps counts only
// the processes it waited for, and a box ended by the launcher has its rest reaped by the kernel,
// unseen. The cpu group has cpuacct's counter where the two are mounted together; otherwise the
// run takes a group in the cpuacct hierarchy, the match's when `kept`, named as the others.
void RunCgroups::takeCpuTimeGroup(const std::string& ownGroups, const std::string& name,
                                  bool kept) {
  if (!cpuFolder_.empty() && access((cpuFolder_ + "/cpuacct.usage").c_str(), F_OK) == 0) {
    cpuTimeFolder_ = cpuFolder_;
  } else if (const std::string parent = cpuacctParent(ownGroups); !parent.empty()) {
    cpuTimeFolder_ = makeGroup(parent, name, kept);
  }
  if (kept && !cpuTimeFolder_.empty()) {
    cpuTimeBeforeNs_ =
        std::max<std::int64_t>(0, numberIn(readSmallFile(cpuTimeFolder_ + "/cpuacct.usage")));
  }
}

bool RunCgroups::isKept(const std::string& folder) const {
  return !keptName_.empty() && folder.ends_with("/" + keptName_);
}

std::vector<int> RunCgroups::openParents() const {
  std::vector<int> fds;
  for (const std::string& folder : distinctFolders()) {
    if (isKept(folder)) continue;
    const std::string parent = folder.substr(0, folder.rfind('/'));
    const int dir = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int procs = open((parent + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    if (dir >= 0 && procs >= 0) {
      fds.push_back(dir);
      fds.push_back(procs);
    } else {
      if (dir >= 0) close(dir);
      if (procs >= 0) close(procs);
    }
  }
  return fds;
}

void RunCgroups::removeStaleGroups(bool (*isStale)(const std::string& name)) const {
  std::vector<std::string> parents;
  for (const std::string& folder : {memoryFolder_, pidsFolder_, cpuFolder_, cpuTimeFolder_}) {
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
  for (const std::string& folder : {memoryFolder_, pidsFolder_, cpuFolder_, cpuTimeFolder_}) {
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  return folders;
}

// A v1 group's tasks file moves one thread, and "0" names the writer's own: the one move the
// kernel makes without first waiting for every processor to pass a quiet point, as moving a
// whole process (cgroup.procs) or another process's thread needs.
std::vector<int> RunCgroups::openTasksFiles() const {
  std::vector<int> fds;
  if (v2_) return fds;
  for (const std::string& folder : distinctFolders()) {
    const int fd = open((folder + "/tasks").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      for (const int open : fds) close(open);
      return {};
    }
    fds.push_back(fd);
  }
  return fds;
}

CgroupFigures RunCgroups::figures() const {
  CgroupFigures figures;
  if (!memoryFolder_.empty()) {
    if (v2_) {
      figures.peakMemoryBytes = numberIn(readSmallFile(memoryFolder_ + "/memory.peak"));
      figures.memoryLimitHit =
          keyedValue(readSmallFile(memoryFolder_ + "/memory.events"), "oom_kill") > 0;
    } else {
      figures.peakMemoryBytes =
          numberIn(readSmallFile(memoryFolder_ + "/memory.max_usage_in_bytes"));
      figures.memoryLimitHit =
          keyedValue(readSmallFile(memoryFolder_ + "/memory.oom_control"), "oom_kill") > 0;
    }
  }
  if (!pidsFolder_.empty()) {
    figures.processLimitHit =
        keyedValue(readSmallFile(pidsFolder_ + "/pids.events"), "max") > processLimitHitsBefore_;
  }
  if (v2_ && !cpuTimeFolder_.empty()) {
    const std::int64_t us = keyedValue(readSmallFile(cpuTimeFolder_ + "/cpu.stat"), "usage_usec");
    if (us >= 0) figures.cpuTimeNs = us * 1000;
  } else if (!cpuTimeFolder_.empty()) {
    const std::int64_t ns = numberIn(readSmallFile(cpuTimeFolder_ + "/cpuacct.usage"));
    if (ns >= 0) figures.cpuTimeNs = std::max<std::int64_t>(0, ns - cpuTimeBeforeNs_);
  }
  return figures;
}

bool RunCgroups::memoryLimitReached() const {
  if (memoryFolder_.empty()) return false;
  if (v2_) return keyedValue(readSmallFile(memoryFolder_ + "/memory.events"), "oom_kill") > 0;
  const std::string control = readSmallFile(memoryFolder_ + "/memory.oom_control");
  return keyedValue(control, "oom_kill") > 0 || keyedValue(control, "under_oom") > 0;
}

void RunCgroups::killEveryProcess() const {
  if (memoryFolder_.empty()) return;
  if (v2_ && writeSmallFile(memoryFolder_ + "/cgroup.kill", "1")) return;
  // A few rounds, for the processes that a fork in progress adds.
  for (int round = 0; round < 3; ++round) {
    const std::string procs = readSmallFile(memoryFolder_ + "/cgroup.procs");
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
  const std::string& folder = memoryFolder_.empty() ? pidsFolder_ : memoryFolder_;
  return folder.empty() ? std::string() : folder + "/cgroup.procs";
}

void RunCgroups::loosenMemoryLimit() const {
  if (memoryFolder_.empty()) return;
  // A quarter more, at least 32 MiB: the processes are killed, and take only what they need to
  // finish the call they are in.
  const std::int64_t raised = memoryBytes_ + std::max<std::int64_t>(memoryBytes_ / 4, 32 << 20);
  if (v2_) {
    writeSmallFile(memoryFolder_ + "/memory.max", std::to_string(raised));
    return;
  }
  setMemoryLimit(memoryFolder_, raised);
}

std::string RunCgroups::memoryDescription() const {
  if (memoryFolder_.empty()) {
    return "limit adresniho prostoru kazdeho procesu (RLIMIT_AS), cgroup nelze vytvorit";
  }
  return std::string(v2_ ? "cgroup v2" : "cgroup v1 memory") + " (" +
         memoryFolder_.substr(0, memoryFolder_.rfind('/')) + ")";
}

std::string RunCgroups::processDescription() const {
  if (pidsFolder_.empty()) {
    return "limit procesu uzivatele (RLIMIT_NPROC), cgroup nelze vytvorit";
  }
  return std::string(v2_ ? "cgroup v2" : "cgroup v1 pids") + " (" +
         pidsFolder_.substr(0, pidsFolder_.rfind('/')) + ")";
}

std::string RunCgroups::cpuDescription() const {
  if (cpuFolder_.empty()) return "bez omezeni (cgroup cpu nelze vytvorit)";
  return std::string(v2_ ? "cgroup v2" : "cgroup v1 cpu") + " (" +
         cpuFolder_.substr(0, cpuFolder_.rfind('/')) + ")";
}

}  // namespace tessor::sandbox
