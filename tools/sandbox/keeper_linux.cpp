#include "tools/sandbox/keeper_linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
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
// How long a launcher of a job the runner has not named yet waits for its name.
constexpr int kLateJobMs = 100;
// How long a launcher that has connected may take to send its request.
constexpr int kRequestWaitSeconds = 5;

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

  // Answers every "idle" read so far with "idle": called only between turns, when the last turn's
  // teardown is over, so that the runner starts the slot's next job only then, and that job's
  // first turn does not wait for the teardown of another match's last one.
  void answerIdle() {
    for (; idleAsked_ > 0; --idleAsked_) send(kControlFd, "idle\n", 5, MSG_NOSIGNAL);
  }

 private:
  void apply(const std::string& line, SlotJob& job) {
    long long shell = 0;
    long long start = 0;
    if (std::sscanf(line.c_str(), "job %lld %lld", &shell, &start) == 2 && shell > 1) {
      job = {static_cast<pid_t>(shell), start};
    } else {
      job = {};
      if (line == "idle") ++idleAsked_;
    }
  }

  std::string pending_;
  int idleAsked_ = 0;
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

}  // namespace

// While a turn runs until its answer, another launcher that asks (a second match of the slot's,
// or anything else) is refused at once rather than kept waiting for the turn: a helper process of
// the keeper's accepts for that time. The keeper tells it "busy" and "answered" on a socket of
// theirs, "answered" before the answer goes, and the helper reads all it has been told before it
// decides on a connection it accepted: one that finds the keeper still busy cannot be the match's
// next turn, and one that finds it answered (the helper was slow to hear) is passed on to the
// keeper over that socket. Otherwise the keeper accepts by itself.
class BusyRefusal {
 public:
  explicit BusyRefusal(int listener) {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
    const pid_t keeper = getpid();
    helper_ = fork();
    if (helper_ == 0) {
      close(ends[0]);
      prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
      if (getppid() != keeper) _exit(0);
      // Nothing of the keeper's but the listener: the runner's socket among them.
      const int connections = ends[1];
      if (dup2(listener, 3) < 0 || dup2(connections, 4) < 0) _exit(0);
      close_range(5, ~0U, 0);
      close(STDIN_FILENO);
      passOrRefuse(3, 4);
    }
    close(ends[1]);
    if (helper_ > 0) keeper_.reset(ends[0]);
  }
  ~BusyRefusal() {
    keeper_.reset();
    if (helper_ > 0) {
      kill(helper_, SIGKILL);
      waitpid(helper_, nullptr, 0);
    }
  }
  BusyRefusal(const BusyRefusal&) = delete;
  BusyRefusal& operator=(const BusyRefusal&) = delete;

  bool valid() const { return keeper_.valid(); }
  // Where the helper passes on a connection it should not refuse.
  int connections() const { return keeper_.get(); }
  void turnStarts() const { tell('B'); }
  void turnAnswered() const { tell('I'); }

 private:
  void tell(char what) const { send(keeper_.get(), &what, 1, MSG_NOSIGNAL); }

  [[noreturn]] static void passOrRefuse(int listener, int keeper) {
    bool busy = false;
    for (;;) {
      pollfd polled[] = {{keeper, POLLIN, 0}, {busy ? listener : -1, POLLIN, 0}};
      if (poll(polled, 2, -1) < 0 && errno != EINTR) _exit(0);
      if ((polled[0].revents & (POLLHUP | POLLERR)) != 0 || !readState(keeper, busy)) _exit(0);
      if ((polled[1].revents & POLLIN) == 0) continue;
      UniqueFd connection(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.valid()) continue;
      if (!readState(keeper, busy)) _exit(0);
      if (busy) {
        sendRefusal(connection.get());
      } else if (!sendWithFd(keeper, "C", connection.get())) {
        _exit(0);
      }
    }
  }

  // Everything the keeper has said so far; false once it has gone.
  static bool readState(int keeper, bool& busy) {
    for (;;) {
      char what = 0;
      const ssize_t got = recv(keeper, &what, 1, MSG_DONTWAIT);
      if (got == 1) {
        busy = what == 'B';
        continue;
      }
      return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
  }

  pid_t helper_ = -1;
  UniqueFd keeper_;
};

namespace {

// A connection the helper passed on, or none.
UniqueFd passedConnection(int helper) {
  UniqueFd connection;
  if (receiveWithFd(helper, connection) != "C") connection.reset();
  return connection;
}

// The launcher's scheduling and limits, which its box would have had from it: the keeper takes
// them on for the turn and puts its own back after.
class LauncherTraits {
 public:
  explicit LauncherTraits(const KeeperRequest& request) {
    ownNice_ = getpriority(PRIO_PROCESS, 0);
    ownPolicy_ = sched_getscheduler(0);
    sched_getparam(0, &ownPriority_);
    for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
      getrlimit(static_cast<__rlimit_resource>(resource), &ownLimits_[resource]);
    }
    // Mostly the launcher's are the keeper's own (both the runner's): nothing to change then.
    changed_ = request.nice != ownNice_ || request.policy != ownPolicy_ ||
               request.priority.sched_priority != ownPriority_.sched_priority ||
               std::memcmp(request.limits, ownLimits_, sizeof ownLimits_) != 0;
    if (changed_) apply(request.nice, request.policy, request.priority, request.limits);
  }
  ~LauncherTraits() {
    if (changed_) apply(ownNice_, ownPolicy_, ownPriority_, ownLimits_);
  }
  LauncherTraits(const LauncherTraits&) = delete;
  LauncherTraits& operator=(const LauncherTraits&) = delete;

 private:
  static void apply(int nice, int policy, const sched_param& priority,
                    const rlimit (&limits)[RLIM_NLIMITS]) {
    sched_setscheduler(0, policy, &priority);
    setpriority(PRIO_PROCESS, 0, nice);
    // The processor time limit would count the keeper's own, turn after turn: the player alone
    // gets it (BoxSetup::callerCpuLimit).
    for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
      if (resource != RLIMIT_CPU) {
        setrlimit(static_cast<__rlimit_resource>(resource), &limits[resource]);
      }
    }
  }

  bool changed_ = false;
  int ownNice_ = 0;
  int ownPolicy_ = SCHED_OTHER;
  sched_param ownPriority_{};
  rlimit ownLimits_[RLIM_NLIMITS]{};
};

// Whether the process sees the file system as the keeper does: the same mount namespace and
// root, where the launcher's paths name what the keeper's do.
bool seesOurFiles(pid_t pid) {
  struct stat theirs {};
  struct stat ours {};
  for (const char* entry : {"ns/mnt", "root"}) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + entry;
    const std::string own = std::string("/proc/self/") + entry;
    if (stat(path.c_str(), &theirs) != 0 || stat(own.c_str(), &ours) != 0 ||
        theirs.st_dev != ours.st_dev || theirs.st_ino != ours.st_ino) {
      return false;
    }
  }
  return true;
}

// One launcher's connection: checked, then its turn.
void serveConnection(UniqueFd connection, ControlLines& control, SlotJob& job, ServeTurn serve,
                     const cpu_set_t& processors, BoardsAbove& boardsAbove,
                     const BusyRefusal& refusal) {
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
  bool ours =
      peer.uid == 0 && pidfd.valid() && descendsFrom(peer.pid, job) && poll(&alive, 1, 0) == 0;
  // A job that the runner has only just started may be named a moment after its launcher asks.
  pollfd more{kControlFd, POLLIN, 0};
  if (!ours && peer.uid == 0 && pidfd.valid() && poll(&more, 1, kLateJobMs) > 0 &&
      control.readAvailable(job)) {
    ours = descendsFrom(peer.pid, job) && poll(&alive, 1, 0) == 0;
  }
  // A launcher in a mount namespace or root of its own (unshare -m, chroot) names other files by
  // the same paths: it runs its turn itself.
  if (!ours || !seesOurFiles(peer.pid)) {
    sendRefusal(connection.get());
    return;
  }
  // A launcher that connects and then never asks (stopped, say) must not hold the slot.
  const timeval wait{kRequestWaitSeconds, 0};
  setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::optional<KeeperRequest> request = receiveRequest(connection.get());
  if (!request) return;
  const timeval forever{0, 0};
  setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
  const LauncherTraits traits(*request);
  refusal.turnStarts();
  serve(*request, {peer.pid, pidfd.get(), connection.get(), &processors, &boardsAbove, &refusal});
  refusal.turnAnswered();
}

}  // namespace

void turnAnswered(const KeeperClient& client) {
  if (client.refusal != nullptr) client.refusal->turnAnswered();
}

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
  const BusyRefusal refusal(listener.get());
  if (!refusal.valid()) return kExitCannotKeep;
  // Whatever a turn left open (it should leave nothing) is closed before the next.
  const std::set<int> kept = openDescriptors();
  for (;;) {
    control.answerIdle();
    pollfd polled[] = {
        {kControlFd, POLLIN, 0}, {refusal.connections(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
    if (poll(polled, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((polled[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !control.readAvailable(job)) {
      break;
    }
    if ((polled[1].revents & (POLLHUP | POLLERR)) != 0) break;
    UniqueFd connection;
    if ((polled[1].revents & POLLIN) != 0) {
      connection = passedConnection(refusal.connections());
    } else if ((polled[2].revents & POLLIN) != 0) {
      connection.reset(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    if (!connection.valid()) continue;
    serveConnection(std::move(connection), control, job, serve, processors, boardsAbove, refusal);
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
