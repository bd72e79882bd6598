#include "tools/sandbox/match_state_linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/nsfs.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/unique_fd.h"
#include "tools/sandbox/proc_stat_linux.h"

namespace tessor::sandbox {
namespace {

constexpr char kStateRoot[] = "/run/tessor-sandbox";
constexpr char kGroupPrefix[] = "tessor-sandbox-match-";

// When the process started (processStartTime): with the pid it names one process for as long as
// the machine runs.
std::optional<std::uint64_t> startTimeOf(pid_t pid) {
  const std::int64_t start = processStartTime(pid);
  if (start < 0) return std::nullopt;
  return static_cast<std::uint64_t>(start);
}

// "PID-START" of a live process, parsed from a name that ends so.
bool namesLiveProcess(const std::string& key) {
  const std::size_t dash = key.find('-');
  if (dash == std::string::npos) return false;
  pid_t pid = 0;
  std::uint64_t start = 0;
  const char* text = key.data();
  const auto [pidEnd, pidError] = std::from_chars(text, text + dash, pid);
  const auto [startEnd, startError] = std::from_chars(text + dash + 1, text + key.size(), start);
  if (pidError != std::errc() || startError != std::errc() || pidEnd != text + dash ||
      startEnd != text + key.size() || pid <= 0) {
    return false;
  }
  const std::optional<std::uint64_t> now = startTimeOf(pid);
  return now && *now == start;
}

// Whether `path` is a namespace of the kind (a bind mount of one's /proc file), not a leftover
// placeholder. Returns it open (close-on-exec), or nothing.
UniqueFd openNamespace(const std::string& path, int kind) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.valid() && ioctl(fd.get(), NS_GET_NSTYPE) != kind) return UniqueFd();
  return fd;
}

// Keeps the namespace at `procFile` by a bind mount on `path`; false when that fails.
bool keepNamespace(const std::string& procFile, const std::string& path) {
  umount2(path.c_str(), MNT_DETACH);  // a placeholder left by a turn that failed half way
  if (!UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)).valid()) {
    return false;
  }
  return mount(procFile.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Removes a match's state folder: its namespaces' mounts, then the files and the folder.
void removeStateFolder(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    umount2(path.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
    unlink(path.c_str());
  }
  closedir(dir);
  rmdir(folder.c_str());
}

// The state folders of matches whose judge has gone, unless a box of theirs still holds one.
void removeStaleFolders() {
  DIR* dir = opendir(kStateRoot);
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || namesLiveProcess(name)) continue;
    const std::string folder = std::string(kStateRoot) + "/" + name;
    const UniqueFd lock(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (lock.valid() && flock(lock.get(), LOCK_EX | LOCK_NB) == 0) removeStateFolder(folder);
  }
  closedir(dir);
}

// A folder of root's alone: made so, or found so (not a link, nobody else may write in it).
bool ownFolder(const char* path) {
  if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

void raiseLoopback() {
  const UniqueFd control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!control.valid()) return;
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  if (ioctl(control.get(), SIOCGIFFLAGS, &request) == 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    ioctl(control.get(), SIOCSIFFLAGS, &request);
  }
}

UniqueFd makeIdmapNamespace(uid_t callerUid, gid_t callerGid, uid_t uid, gid_t gid,
                            const std::string& keepAt) {
  // The helper ends at once: as a zombie it still holds the namespace, whose maps can be written
  // and which can be opened until the helper is reaped, and nobody has to wait for it to run.
  // Like fork, with no stack of its own (the raw call's argument order is the same on x86-64 and
  // arm64 for these).
  const pid_t helper =
      static_cast<pid_t>(syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, 0));
  if (helper == 0) _exit(0);
  if (helper < 0) return UniqueFd();
  const std::string proc = "/proc/" + std::to_string(helper);
  const auto writeMap = [&proc](const char* file, unsigned inside, unsigned outside) {
    const std::string text = std::to_string(inside) + " " + std::to_string(outside) + " 1\n";
    const UniqueFd map(open((proc + file).c_str(), O_WRONLY | O_CLOEXEC));
    return map.valid() &&
           write(map.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  UniqueFd fd;
  if (writeMap("/uid_map", callerUid, uid) && writeMap("/gid_map", callerGid, gid)) {
    fd.reset(open((proc + "/ns/user").c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.valid() && !keepAt.empty()) keepNamespace(proc + "/ns/user", keepAt);
  }
  waitpid(helper, nullptr, 0);
  return fd;
}

MatchState::MatchState(pid_t judge) {
  const std::optional<std::uint64_t> start = startTimeOf(judge);
  if (!start || geteuid() != 0 || !ownFolder(kStateRoot)) return;
  const std::string key = std::to_string(judge) + "-" + std::to_string(*start);
  folder_ = std::string(kStateRoot) + "/" + key;
  groupName_ = kGroupPrefix + key;
  if (mkdir(folder_.c_str(), 0700) == 0) {
    madeNow_ = true;
  } else if (errno != EEXIST) {
    return;
  }
  UniqueFd lock(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!lock.valid()) return;
  struct stat info {};
  if (fstat(lock.get(), &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 077) != 0 ||
      flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    return;
  }
  lock_ = std::move(lock);
  if (madeNow_) removeStaleFolders();
}

bool MatchState::enterNetwork() { return enterNamespace("net", CLONE_NEWNET, raiseLoopback); }

bool MatchState::enterIpc() { return enterNamespace("ipc", CLONE_NEWIPC, nullptr); }

bool MatchState::enterNamespace(const char* name, int kind, void (*prepare)()) {
  if (!usable()) return false;
  const std::string path = folder_ + "/" + name;
  if (const UniqueFd kept = openNamespace(path, kind); kept.valid()) {
    return setns(kept.get(), kind) == 0;
  }
  if (unshare(kind) != 0) return false;
  if (prepare != nullptr) prepare();
  // Kept or not, this process is in a namespace of its own now, as the box would have been.
  keepNamespace(std::string("/proc/thread-self/ns/") + name, path);
  return true;
}

UniqueFd MatchState::openIdmap(uid_t callerUid, gid_t callerGid, uid_t uid, gid_t gid) {
  if (!usable()) return makeIdmapNamespace(callerUid, callerGid, uid, gid, "");
  const std::string path = folder_ + "/user-" + std::to_string(callerUid) + "-" +
                           std::to_string(callerGid) + "-" + std::to_string(uid) + "-" +
                           std::to_string(gid);
  if (UniqueFd kept = openNamespace(path, CLONE_NEWUSER); kept.valid()) return kept;
  return makeIdmapNamespace(callerUid, callerGid, uid, gid, path);
}

UniqueFd MatchState::openMountNamespace(const std::string& key) const {
  if (!usable()) return UniqueFd();
  const UniqueFd keyFile(open((folder_ + "/mnt.key").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!keyFile.valid()) return UniqueFd();
  std::string kept;
  char buffer[4096];
  for (ssize_t got; (got = read(keyFile.get(), buffer, sizeof buffer)) > 0;) {
    kept.append(buffer, static_cast<std::size_t>(got));
  }
  if (kept.empty() || kept != key) return UniqueFd();
  return openNamespace(folder_ + "/mnt", CLONE_NEWNS);
}

bool MatchState::keepMountNamespace(pid_t holder, const std::string& key) {
  if (!usable()) return false;
  // The key goes last: a turn that fails half way leaves a namespace that no key names.
  const std::string keyFile = folder_ + "/mnt.key";
  unlink(keyFile.c_str());
  if (!keepNamespace("/proc/" + std::to_string(holder) + "/ns/mnt", folder_ + "/mnt")) return false;
  const UniqueFd file(
      open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.valid()) return false;
  const bool written =
      write(file.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size());
  if (!written) unlink(keyFile.c_str());
  return written;
}

std::string MatchState::limitsStamp(const std::string& limits) const {
  return usable() ? folder_ + "/limits-" + limits : "";
}

bool MatchState::isStaleName(const std::string& name) {
  const std::size_t prefix = sizeof kGroupPrefix - 1;
  return name.size() > prefix && name.compare(0, prefix, kGroupPrefix) == 0 &&
         !namesLiveProcess(name.substr(prefix));
}

}  // namespace tessor::sandbox
