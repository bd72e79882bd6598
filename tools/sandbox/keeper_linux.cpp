#include "tools/sandbox/keeper_linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace tessor::sandbox {
namespace {

constexpr int kExitCannotKeep = 125;
constexpr int kControlFd = STDIN_FILENO;
// How far up from a launcher its job line's shell may lie: the judge, its command's shell and
// wrappers an organiser puts between them (see kMostWrappers).
constexpr int kMostLevels = 24;

// The job line that the slot runs now, as the runner said.
struct SlotJob {
  pid_t shell = 0;  // 0: none
  std::int64_t startTime = -1;
};

// The messages of the runner that have come, in order; false once the runner has gone.
class ControlLines {
 public:
  bool readAvailable(SlotJob& job) {
    char buffer[512];
    for (;;) {
      const ssize_t got = recv(kControlFd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (got == 0) return false;
      pending_.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        apply(pending_.substr(0, end), job);
        pending_.erase(0, end + 1);
      }
    }
  }

 private:
  static void apply(const std::string& line, SlotJob& job) {
    long long shell = 0;
    long long start = 0;
    if (std::sscanf(line.c_str(), "job %lld %lld", &shell, &start) == 2 && shell > 1) {
      job = {static_cast<pid_t>(shell), start};
    } else {
      job = {};
    }
  }

  std::string pending_;
};

// The keepers' folder, made root's alone when missing and refused when it is anyone else's or
// open to anyone else; open.
UniqueFd openKeeperFolder() {
  if (mkdir(kKeeperFolder, 0700) != 0 && errno != EEXIST) return {};
  UniqueFd folder(open(kKeeperFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!folder.valid() || fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != 0 || (info.st_mode & 077) != 0) {
    return {};
  }
  return folder;
}

// Sockets of keepers that have gone (killed, their machine's runner gone): their names say whose.
void removeStaleSockets(int folder) {
  const int listed = dup(folder);
  DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
  if (dir == nullptr) {
    if (listed >= 0) close(listed);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!isKeeperName(name)) continue;
    const std::size_t dash = name.find('-');
    const pid_t pid = static_cast<pid_t>(std::stol(name.substr(0, dash)));
    if (processStartTime(pid) != std::stoll(name.substr(dash + 1))) stale.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : stale) unlinkat(folder, name.c_str(), 0);
}

UniqueFd listenAt(const std::string& path) {
  UniqueFd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!listener.valid() || path.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, path.c_str(), path.size());
  unlink(path.c_str());
  // Root's alone, in a folder that is root's alone.
  const mode_t before = umask(077);
  const int bound =
      bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(before);
  if (bound != 0 || listen(listener.get(), 8) != 0) return {};
  return listener;
}

// Whether `pid` is the slot's job line's shell or lies below it. The pidfd the caller holds keeps
// `pid` itself from being another process; the shell is known by its start time as well.
bool descendsFrom(pid_t pid, const SlotJob& job) {
  if (job.shell == 0) return false;
  for (int level = 0; level < kMostLevels && pid > 1; ++level) {
    if (pid == job.shell) return processStartTime(pid) == job.startTime;
    pid = parentProcess(pid);
  }
  return false;
}

// The descriptors this process has open now.
std::set<int> openDescriptors() {
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.insert(fd);
  }
  closedir(dir);
  return fds;
}

// One launcher's connection: checked, then its turn.
void serveConnection(UniqueFd connection, ControlLines& control, SlotJob& job, ServeTurn serve,
                     const cpu_set_t& processors, BoardsAbove& boardsAbove) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return;
  // What the runner said up to now: a job that has just started is known before its judge has
  // started a launcher.
  const SlotJob before = job;
  control.readAvailable(job);
  if (job.shell != before.shell || job.startTime != before.startTime) boardsAbove = {};
  const UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, peer.pid, 0)));
  pollfd alive{pidfd.get(), POLLIN, 0};
  const bool ours =
      peer.uid == 0 && pidfd.valid() && descendsFrom(peer.pid, job) && poll(&alive, 1, 0) == 0;
  if (!ours) {
    sendRefusal(connection.get());
    return;
  }
  std::optional<KeeperRequest> request = receiveRequest(connection.get());
  if (!request) return;
  serve(*request, {peer.pid, pidfd.get(), connection.get(), &processors, &boardsAbove});
}

}  // namespace

void leaveThisProcessor(const cpu_set_t& processors) {
  cpu_set_t others = processors;
  const int here = sched_getcpu();
  if (here >= 0) CPU_CLR(here, &others);
  if (CPU_COUNT(&others) > 0) sched_setaffinity(0, sizeof others, &others);
}

int runKeeper(ServeTurn serve) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "tessor_sandbox: spravce prostoru muze spustit jen root!\n");
    return kExitCannotKeep;
  }
  const UniqueFd folder = openKeeperFolder();
  if (!folder.valid()) {
    std::fprintf(stderr, "tessor_sandbox: slozka %s neni jen rootova!\n", kKeeperFolder);
    return kExitCannotKeep;
  }
  removeStaleSockets(folder.get());
  const std::string name =
      std::to_string(getpid()) + "-" + std::to_string(processStartTime(getpid()));
  const std::string path = std::string(kKeeperFolder) + "/" + name;
  const UniqueFd listener = listenAt(path);
  const std::string ready = name + "\n";
  if (!listener.valid() || send(kControlFd, ready.data(), ready.size(), MSG_NOSIGNAL) !=
                               static_cast<ssize_t>(ready.size())) {
    unlink(path.c_str());
    return kExitCannotKeep;
  }
  ControlLines control;
  SlotJob job;
  BoardsAbove boardsAbove;
  cpu_set_t processors;
  if (sched_getaffinity(0, sizeof processors, &processors) != 0) CPU_ZERO(&processors);
  struct OwnNamespace {
    UniqueFd fd;
    int kind;
  };
  OwnNamespace namespaces[] = {
      {UniqueFd(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)), CLONE_NEWNET},
      {UniqueFd(open("/proc/self/ns/ipc", O_RDONLY | O_CLOEXEC)), CLONE_NEWIPC}};
  for (const OwnNamespace& own : namespaces) {
    if (!own.fd.valid()) return kExitCannotKeep;
  }
  // Whatever a turn left open (it should leave nothing) is closed before the next.
  const std::set<int> kept = openDescriptors();
  for (;;) {
    pollfd polled[] = {{kControlFd, POLLIN, 0}, {listener.get(), POLLIN, 0}};
    if (poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((polled[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !control.readAvailable(job)) {
      break;
    }
    if ((polled[1].revents & POLLIN) == 0) continue;
    UniqueFd connection(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) continue;
    serveConnection(std::move(connection), control, job, serve, processors, boardsAbove);
    // A turn joins its match's network and IPC namespaces (MatchState): the keeper leaves them,
    // so that nothing of a match is held by it once its turn has ended.
    for (const OwnNamespace& own : namespaces) setns(own.fd.get(), own.kind);
    for (const int fd : openDescriptors()) {
      if (kept.count(fd) == 0) close(fd);
    }
  }
  unlink(path.c_str());
  return 0;
}

}  // namespace tessor::sandbox
