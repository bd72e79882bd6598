#include "tools/sandbox/held_files_linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tools/sandbox/folder_bounds_linux.h"

// Everything here is read through the launcher's /proc, by the box's process ids as the launcher
// sees them: a stat of /proc/PID/fd/N follows the descriptor to its file without opening it (a
// FIFO cannot block it), and the player cannot change what the kernel shows of its processes.

namespace tessor::sandbox {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// The box's processes and threads are bounded by its process limit; these bound what the launcher
// reads should a list be longer than any box can make it (a group's list, a tree of children).
constexpr std::size_t kMostProcessesListed = std::size_t{1} << 16;
// Far more mappings than any honest player makes: a Python or a Java player has a few hundred.
constexpr std::int64_t kMostMappings = 8192;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The process or thread is gone, or its files are: it ended while the launcher looked.
bool endedMeanwhile(int error) { return error == ENOENT || error == ESRCH; }

// Calls `visit` with each name in the open folder `fd` but "." and "..".
template <typename Visit>
void forEachName(int fd, Visit visit) {
  alignas(dirent64) char buffer[8192];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      visit(name);
    }
  }
}

// The whole of a small file of the kernel's, read from `fd`.
std::string readAll(int fd) {
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string readAll(int folder, const char* name) {
  const Descriptor fd(openat(folder, name, O_RDONLY | O_CLOEXEC));
  return fd.get() < 0 ? std::string() : readAll(fd.get());
}

// The numbers of a list of them, one a line or separated by spaces.
std::vector<pid_t> numbersIn(std::string_view text) {
  std::vector<pid_t> numbers;
  const char* at = text.data();
  const char* end = at + text.size();
  while (at < end && numbers.size() < kMostProcessesListed) {
    pid_t number = 0;
    const auto [next, error] = std::from_chars(at, end, number);
    if (error == std::errc() && number > 0) numbers.push_back(number);
    at = next == at ? at + 1 : next;
  }
  return numbers;
}

// The box's first process and all it started, by the children each thread has: only for a box
// without a group that lists its processes.
std::vector<pid_t> descendantsOf(pid_t first) {
  std::vector<pid_t> processes = {first};
  for (std::size_t at = 0; at < processes.size() && processes.size() < kMostProcessesListed; ++at) {
    const std::string tasks = "/proc/" + std::to_string(processes[at]) + "/task";
    const Descriptor folder(open(tasks.c_str(), kFolderFlags));
    if (folder.get() < 0) continue;
    forEachName(folder.get(), [&](const char* thread) {
      const std::string children = std::string(thread) + "/children";
      for (const pid_t child : numbersIn(readAll(folder.get(), children.c_str()))) {
        processes.push_back(child);
      }
    });
  }
  return processes;
}

class Count {
 public:
  explicit Count(const HeldFilesScope& scope) : scope_(scope) {}

  // A file the box holds, as fstatat through /proc says it is.
  void file(const struct stat& info) {
    held.looked += 1;
    if (info.st_dev != scope_.device || info.st_nlink != 0) return;
    if (!seen_.insert(info.st_ino).second) return;
    held.files += 1;
    held.bytes += diskBytes(info);
  }

  // A removed file that is mapped but cannot be looked at: the most it may hold.
  void unknownFile(ino_t inode) {
    if (!seen_.insert(inode).second) return;
    held.files += 1;
    held.bytes += scope_.unknownFileBytes;
  }

  // The descriptors of one fd table: `fdFolder` is /proc/PID/task/TID/fd.
  void descriptors(int fdFolder) {
    forEachName(fdFolder, [&](const char* name) {
      struct stat info {};
      if (fstatat(fdFolder, name, &info, 0) == 0) {
        file(info);
      } else if (!endedMeanwhile(errno)) {
        held.blocked = true;
      }
    });
  }

  // The fd tables of the threads of the process `pid` (`process` is /proc/PID): one for those that
  // share it, as threads do unless made without CLONE_FILES.
  void threads(pid_t pid, int process) {
    const Descriptor tasks(openat(process, "task", kFolderFlags));
    if (tasks.get() < 0) {
      if (!endedMeanwhile(errno)) held.blocked = true;
      return;
    }
    forEachName(tasks.get(), [&](const char* name) {
      pid_t thread = 0;
      std::from_chars(name, name + std::char_traits<char>::length(name), thread);
      if (thread != pid && syscall(SYS_kcmp, pid, thread, KCMP_FILES, 0, 0) == 0) return;
      const std::string path = std::string(name) + "/fd";
      const Descriptor fds(openat(tasks.get(), path.c_str(), kFolderFlags));
      if (fds.get() >= 0) {
        descriptors(fds.get());
      } else if (!endedMeanwhile(errno)) {
        held.blocked = true;
      }
    });
  }

  // The program and the mapped files of the process (`process` is /proc/PID). Only a mapping of a
  // removed file on the folder's file system needs a look at the file itself. The kernel writes
  // a line for every mapping, a microsecond each, and a process may make tens of thousands: one
  // with more than kMostMappings cannot be looked at whole, and counts as over the bound.
  void mappings(int process) {
    struct stat info {};
    if (fstatat(process, "exe", &info, 0) == 0) file(info);
    const Descriptor maps(openat(process, "maps", O_RDONLY | O_CLOEXEC));
    if (maps.get() < 0) {
      if (!endedMeanwhile(errno)) held.blocked = true;
      return;
    }
    char device[32];
    const int deviceSize = std::snprintf(device, sizeof device, " %02x:%02x ", major(scope_.device),
                                         minor(scope_.device));
    const std::string_view deviceField(device, static_cast<std::size_t>(deviceSize));
    std::string text;
    std::int64_t lines = 0;
    char buffer[16384];
    for (;;) {
      const ssize_t got = read(maps.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      std::size_t at = 0;
      for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        mapping(process, std::string_view(text).substr(at, end - at), deviceField);
        if (++lines > kMostMappings) {
          held.blocked = true;
          return;
        }
      }
      text.erase(0, at);
    }
  }

  // One line of /proc/PID/maps: "start-end perms offset major:minor inode path".
  void mapping(int process, std::string_view line, std::string_view deviceField) {
    constexpr std::string_view kRemoved = " (deleted)";
    held.looked += 1;
    if (!line.ends_with(kRemoved)) return;
    const std::size_t deviceAt = line.find(deviceField);
    if (deviceAt == std::string_view::npos) return;
    const std::string_view afterDevice = line.substr(deviceAt + deviceField.size());
    ino_t inode = 0;
    std::from_chars(afterDevice.data(), afterDevice.data() + afterDevice.size(), inode);
    // A file mapped many times over is looked at once.
    if (!mappedSeen_.insert(inode).second) return;
    const std::string mapped = "map_files/" + std::string(line.substr(0, line.find(' ')));
    struct stat info {};
    if (fstatat(process, mapped.c_str(), &info, 0) == 0) {
      file(info);
    } else if (errno == EPERM || errno == EACCES) {
      unknownFile(inode);
    }
  }

  HeldFiles held;

 private:
  const HeldFilesScope& scope_;
  std::unordered_set<ino_t> seen_;
  std::unordered_set<ino_t> mappedSeen_;
};

}  // namespace

HeldFilesScope heldFilesScope(const std::string& folder, const std::string& processesFile,
                              pid_t boxPid, std::int64_t unknownFileBytes) {
  HeldFilesScope scope;
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) scope.device = info.st_dev;
  scope.processesFile = processesFile;
  scope.boxPid = boxPid;
  scope.unknownFileBytes = unknownFileBytes;
  return scope;
}

HeldFiles lookAtHeldFiles(const HeldFilesScope& scope) {
  Count count(scope);
  if (scope.device == 0) return count.held;
  // A process that forks and ends hands what it holds on to a process the list did not have: the
  // list is read again for the processes that came meanwhile, a few times.
  constexpr int kListings = 4;
  std::unordered_set<pid_t> looked;
  for (int listing = 0; listing < kListings; ++listing) {
    std::vector<pid_t> processes;
    if (!scope.processesFile.empty()) {
      const Descriptor list(open(scope.processesFile.c_str(), O_RDONLY | O_CLOEXEC));
      processes = numbersIn(list.get() < 0 ? std::string() : readAll(list.get()));
    } else {
      processes = descendantsOf(scope.boxPid);
    }
    bool anyNew = false;
    for (const pid_t pid : processes) {
      if (!looked.insert(pid).second) continue;
      anyNew = true;
      const std::string path = "/proc/" + std::to_string(pid);
      const Descriptor process(open(path.c_str(), kFolderFlags));
      if (process.get() < 0) continue;
      count.threads(pid, process.get());
      count.mappings(process.get());
    }
    if (!anyNew) break;
  }
  return count.held;
}

HeldFilesWatch::HeldFilesWatch(const std::string& folder, const std::string& processesFile,
                               pid_t boxPid, std::int64_t unknownFileBytes)
    : folder_(folder),
      processesFile_(processesFile),
      boxPid_(boxPid),
      unknownFileBytes_(unknownFileBytes) {}

HeldFilesWatch::~HeldFilesWatch() {
  if (folderFd_ >= 0) close(folderFd_);
}

std::int64_t HeldFilesWatch::freeBytes() const {
  struct statfs info {};
  if (folderFd_ < 0 || fstatfs(folderFd_, &info) != 0) return -1;
  return static_cast<std::int64_t>(info.f_bfree) * static_cast<std::int64_t>(info.f_bsize);
}

bool HeldFilesWatch::overBound(std::int64_t folderBytes, std::int64_t mostBytes,
                               std::int64_t& heldBytes) {
  // Made at the first look, which an honest turn ends before.
  if (looksSinceWholeLook_ < 0) {
    scope_ = heldFilesScope(folder_, processesFile_, boxPid_, unknownFileBytes_);
    folderFd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  const std::int64_t freeNow = freeBytes();
  const bool reckonable = looksSinceWholeLook_ >= 0 && freeNow >= 0 && freeAtWholeLook_ >= 0;
  const std::int64_t reckoned =
      heldAtWholeLook_ + (freeAtWholeLook_ - freeNow) - (folderBytes - folderAtWholeLook_);
  const bool lookedLately =
      looksSinceWholeLook_ < kLooksBetweenWholeLooks || monotonicNs() < wholeLookDueNs_;
  if (reckonable && lookedLately && folderBytes + reckoned <= mostBytes) {
    looksSinceWholeLook_ += 1;
    heldBytes = std::max<std::int64_t>(reckoned, 0);
    return false;
  }
  // The free room first: what the box takes while the look goes on counts as the box's next time.
  freeAtWholeLook_ = freeNow;
  const std::int64_t lookStartNs = monotonicNs();
  const HeldFiles held = lookAtHeldFiles(scope_);
  const std::int64_t lookEndNs = monotonicNs();
  wholeLookDueNs_ = lookEndNs + kWholeLookShare * (lookEndNs - lookStartNs);
  wholeLooks += 1;
  looksSinceWholeLook_ = 0;
  heldAtWholeLook_ = held.bytes;
  folderAtWholeLook_ = folderBytes;
  heldBytes = held.bytes;
  return held.blocked || folderBytes + held.bytes > mostBytes;
}

}  // namespace tessor::sandbox
