#include "tools/sandbox/keeper_client_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/constants.h"
#include "tools/sandbox/box_linux.h"

namespace tessor::sandbox {
namespace {

// How far up the launcher looks for the keeper's parent (the runner): the judge, its command's
// shell, the job line's shell and an organiser's wrappers.
constexpr int kMostLevels = 24;
// How long a box whose keeper has gone may take to end once killed: the kernel tears its
// namespace down.
constexpr int kBoxEndingMs = 10'000;
// How long a keeper told to stop the turn may take to answer before the launcher ends the box
// itself: a keeper stopped or stuck must not keep the player running until the judge's SIGKILL
// (10 s after its SIGTERM). A keeper that stops a box answers within milliseconds, or after the
// box's namespace is torn down (a second for a /tmp of many files).
constexpr int kStopAnswerMs = 3'000;

// Whether the listener is the keeper the name says, started by one of this launcher's ancestors.
bool isOurKeeper(int connection, const std::string& name) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != 0) {
    return false;
  }
  const std::size_t dash = name.find('-');
  if (std::stol(name.substr(0, dash)) != peer.pid ||
      std::stoll(name.substr(dash + 1)) != processStartTime(peer.pid)) {
    return false;
  }
  int levels = 0;
  const pid_t runner = parentProcess(peer.pid);
  for (pid_t pid = getppid(); pid > 1 && levels < kMostLevels; pid = parentProcess(pid), ++levels) {
    if (pid == runner) return true;
  }
  return false;
}

int msSince(const timespec& then) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int>((now.tv_sec - then.tv_sec) * 1000 +
                          (now.tv_nsec - then.tv_nsec) / 1'000'000);
}

// The keeper has gone mid-turn: its box must go too before the judge looks at the folder, and
// whatever answer the player left there is no answer of a turn that was seen to its end.
void endOrphanedBox(const UniqueFd& boxPidfd) {
  if (boxPidfd.valid()) {
    syscall(SYS_pidfd_send_signal, boxPidfd.get(), SIGKILL, nullptr, 0);
    pollfd box{boxPidfd.get(), POLLIN, 0};
    while (poll(&box, 1, kBoxEndingMs) < 0 && errno == EINTR) {
    }
  }
  unlink(kAiAnswerFileName);
}

// The keeper is woken on this processor, which the launcher leaves for it at once by waiting: a
// keeper woken on another, idle processor costs that processor's waking (a quarter of a
// millisecond on a virtual machine), and every process of the turn from then on runs there.
void holdKeeperHere(int keeper) {
  ucred peer{};
  socklen_t size = sizeof peer;
  const int here = sched_getcpu();
  if (here < 0 || getsockopt(keeper, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(here, &one);
  sched_setaffinity(peer.pid, sizeof one, &one);
}

// Whether a tracer (strace -f, a debugger) follows this launcher: it would lose sight of the box,
// which the keeper makes, so the launcher then runs its turn itself.
bool isTraced() {
  const UniqueFd status(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  char text[4096];
  const ssize_t got = status.valid() ? read(status.get(), text, sizeof text - 1) : -1;
  if (got <= 0) return true;
  text[got] = '\0';
  const char* tracer = std::strstr(text, "\nTracerPid:");
  return tracer == nullptr || std::atoi(tracer + std::strlen("\nTracerPid:")) != 0;
}

}  // namespace

UniqueFd connectToKeeper() {
  const char* name = std::getenv(kKeeperVariable);
  if (name == nullptr || !isKeeperName(name) || geteuid() != 0 || isTraced()) return {};
  const UniqueFd folder(open(kKeeperFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!folder.valid() || fstat(folder.get(), &info) != 0 || info.st_uid != 0 ||
      (info.st_mode & 077) != 0) {
    return {};
  }
  UniqueFd connection(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = std::string(kKeeperFolder) + "/" + name;
  if (!connection.valid() || path.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, path.c_str(), path.size());
  if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !isOurKeeper(connection.get(), name)) {
    return {};
  }
  return connection;
}

KeeperTurn playTurnInKeeper(int keeper, const KeeperRequest& request) {
  KeeperTurn turn;
  sigset_t before;
  const UniqueFd signals = takeStopSignals(before);
  holdKeeperHere(keeper);
  if (!signals.valid() || !sendRequest(keeper, request)) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return turn;
  }
  UniqueFd boxPidfd;
  bool stopped = false;
  timespec stopAsked{};
  for (;;) {
    pollfd polled[] = {{keeper, POLLIN, 0}, {signals.get(), POLLIN, 0}};
    const int waitMs = stopped ? std::max<int>(0, kStopAnswerMs - msSince(stopAsked)) : -1;
    const int ready = poll(polled, 2, waitMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Asked to stop and not answered: the box goes without its keeper.
    if (ready == 0) break;
    if ((polled[1].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (read(signals.get(), &info, sizeof info) == sizeof info) {
        if (!stopped) clock_gettime(CLOCK_MONOTONIC, &stopAsked);
        stopped = true;
        signalfd_siginfo stop{};
        stop.ssi_signo = info.ssi_signo;
        send(keeper, &stop, sizeof stop, MSG_NOSIGNAL);
      }
    }
    if ((polled[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    KeeperReply reply = receiveReply(keeper);
    if (reply.kind == KeeperReply::Kind::kBoxStarted && !boxPidfd.valid()) {
      boxPidfd = std::move(reply.boxPidfd);
      continue;
    }
    if (reply.kind == KeeperReply::Kind::kAnswer) {
      turn.kind = KeeperTurn::Kind::kAnswered;
      turn.answer = std::move(reply.answer);
      return turn;
    }
    // A refusal before any box, and before the judge asked to stop: the turn is the launcher's.
    if (reply.kind == KeeperReply::Kind::kRefused && !boxPidfd.valid() && !stopped) {
      sigprocmask(SIG_SETMASK, &before, nullptr);
      return turn;
    }
    break;
  }
  endOrphanedBox(boxPidfd);
  turn.kind = KeeperTurn::Kind::kGone;
  return turn;
}

}  // namespace tessor::sandbox
