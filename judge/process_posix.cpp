#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "judge/process.h"

extern char** environ;

// One command at a time per process: the signals this layer owns are shared by every thread.
//
// The shell's pid is also its group's id. The shell is left unreaped (a zombie) until the whole
// group has been dealt with, because while it exists no other process can be given that id, so a
// signal sent to the group can only reach the command's own processes.

namespace tessor {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for any killed process that can die to finish dying, a large one included.
constexpr auto kDyingTime = std::chrono::seconds(5);

bool isIgnored(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The signals the judge waits for while a command runs. One that the judge was started with
// ignored (nohup, a background job of a script) stays ignored, for the judge and for the command,
// as it would be under std::system.
sigset_t handledSignals() {
  // With SIGCHLD ignored the kernel reaps the shell unseen and sends nothing to wait for.
  if (isIgnored(SIGCHLD)) signal(SIGCHLD, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (!isIgnored(signal)) sigaddset(&set, signal);
  }
  return set;
}

// Returns the shell's pid, or -1 if it could not be started.
pid_t spawnShell(const std::string& commandLine, const sigset_t& callerMask,
                 const sigset_t& handled) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    return -1;
  }
  // The command gets the mask the judge had before it blocked the signals it waits for, and the
  // default action for those, even if the judge was started with some of them ignored.
  const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  pid_t pid = -1;
  if (posix_spawnattr_setflags(&attr, flags) == 0 && posix_spawnattr_setpgroup(&attr, 0) == 0 &&
      posix_spawnattr_setsigmask(&attr, &callerMask) == 0 &&
      posix_spawnattr_setsigdefault(&attr, &handled) == 0) {
    char shell[] = "sh";
    char option[] = "-c";
    char* argv[] = {shell, option, const_cast<char*>(commandLine.c_str()), nullptr};
    if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ) != 0) {
      pid = -1;
    }
  }
  posix_spawnattr_destroy(&attr);
  return pid;
}

std::int64_t wholeMs(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Follows one started command until it and its group have gone. Every wait is a sigtimedwait on
// the blocked handled signals, so a child's exit or a signal to the judge cannot slip in between
// a check and the wait that follows it.
class Turn {
 public:
  Turn(pid_t shell, const sigset_t& handled) : shell_(shell), handled_(handled) {}

  CommandResult run(Clock::time_point start, const CommandLimits& limits) {
    CommandResult result;
    const auto grace = std::chrono::milliseconds(limits.terminateGraceMs);
    const bool ended = waitUntil([this] { return fatalSignal_ != 0 || shellExited(); },
                                 start + std::chrono::milliseconds(limits.stopAfterMs));
    if (!ended) {
      result.stoppedByJudge = true;
      signalGroup(SIGTERM);
      stopGroup(grace);
    } else if (fatalSignal_ != 0) {
      stopGroup(grace);  // the group has had the judge's signal already
    } else if (liveChildInGroup()) {
      signalGroup(SIGTERM);
      stopGroup(grace);
    }
    // The shell has not exited only if even SIGKILL could not end it in time.
    result.elapsedMs = wholeMs(shellExitedAt_.value_or(Clock::now()) - start);
    reapGroup();
    return result;
  }

  int fatalSignal() const { return fatalSignal_; }

 private:
  // Sees the shell's exit without reaping it.
  bool shellExited() {
    if (shellExitedAt_) {
      return true;
    }
    siginfo_t info{};
    const int rc = waitid(P_PID, static_cast<id_t>(shell_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid != shell_) {
      return false;
    }
    shellExitedAt_ = Clock::now();
    // Only a caller that lets children be reaped behind its back (SIGCHLD ignored) gets here with
    // an error; the group's id is no longer held then, so it must not be signalled.
    shellLost_ = rc != 0;
    return true;
  }

  // True while a child of the judge other than the zombie shell is in the group: without
  // WEXITED, Linux passes over zombies and reports ECHILD when only they are left. Every member
  // whose parent has died has been handed to the judge, the child subreaper, before the shell's
  // exit is visible, so this sees the whole group but for processes that left it and came back.
  bool liveChildInGroup() const {
    siginfo_t info{};
    return waitid(P_PGID, static_cast<id_t>(shell_), &info,
                  WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT) == 0;
  }

  bool groupGone() { return shellExited() && !liveChildInGroup(); }

  void signalGroup(int signal) const {
    if (!shellLost_) {
      kill(-shell_, signal);
    }
  }

  // Called once the group has had SIGTERM or the judge's own signal. SIGCONT goes after it
  // because a member stopped by job control would not act on either before the grace ran out.
  void stopGroup(std::chrono::milliseconds grace) {
    signalGroup(SIGCONT);
    if (waitUntil([this] { return groupGone(); }, Clock::now() + grace)) {
      return;
    }
    signalGroup(SIGKILL);
    // Only a process stuck in the kernel outlasts this; the judge goes on without it rather
    // than hang.
    waitUntil([this] { return groupGone(); }, Clock::now() + kDyingTime);
  }

  // Nothing of the group is alive any more, so the order in which its zombies are reaped no
  // longer matters, and none of them can be taken for a stranger: each holds the group's id until
  // it is reaped.
  void reapGroup() const {
    if (shellExitedAt_ && !shellLost_) {
      waitpid(shell_, nullptr, WNOHANG);
    }
    while (waitpid(-shell_, nullptr, WNOHANG) > 0) {
    }
  }

  template <typename Done>
  bool waitUntil(Done done, Clock::time_point deadline) {
    for (;;) {
      if (done()) {
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        return false;
      }
      timespec timeout{};
      timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
      siginfo_t info;
      const int signal = sigtimedwait(&handled_, &info, &timeout);
      if (signal > 0) {
        onSignal(signal);
      }
      // Otherwise the timeout ran out (checked above) or a handler outside this set ran: look
      // again.
    }
  }

  void onSignal(int signal) {
    switch (signal) {
      case SIGINT:
        signalGroup(SIGINT);
        break;
      case SIGTERM:
      case SIGHUP:
        if (fatalSignal_ == 0) {
          fatalSignal_ = signal;
          signalGroup(signal);
        }
        break;
      default:  // SIGCHLD: the caller looks at the children again
        break;
    }
  }

  const pid_t shell_;
  const sigset_t& handled_;
  std::optional<Clock::time_point> shellExitedAt_;
  bool shellLost_ = false;
  int fatalSignal_ = 0;
};

// Takes the handled signals still pending, so that none of them reaches the caller once its mask
// is back. A SIGTERM or SIGHUP among them ends the judge all the same.
int consumePending(const sigset_t& handled, int fatalSignal) {
  const timespec noWait{};
  for (;;) {
    siginfo_t info;
    const int signal = sigtimedwait(&handled, &info, &noWait);
    if (signal < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fatalSignal;
    }
    if ((signal == SIGTERM || signal == SIGHUP) && fatalSignal == 0) {
      fatalSignal = signal;
    }
  }
}

[[noreturn]] void endBy(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);  // not reached: the default action of these signals ends the process
}

}  // namespace

CommandResult runCommand(const std::string& commandLine, const CommandLimits& limits) {
  // Orphans of the command come to the judge, so that they can be found and reaped. Asked on
  // every call because a forked copy of the judge does not inherit it; the call is cheap.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  const sigset_t handled = handledSignals();
  sigset_t callerMask;
  pthread_sigmask(SIG_BLOCK, &handled, &callerMask);

  CommandResult result;
  int fatalSignal = 0;
  const auto start = Clock::now();
  const pid_t shell = spawnShell(commandLine, callerMask, handled);
  if (shell < 0) {
    // The match loop finds no answer file and deals with it as with any failed command.
    result.elapsedMs = wholeMs(Clock::now() - start);
  } else {
    Turn turn(shell, handled);
    result = turn.run(start, limits);
    fatalSignal = turn.fatalSignal();
  }

  fatalSignal = consumePending(handled, fatalSignal);
  pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
  if (fatalSignal != 0) {
    endBy(fatalSignal);
  }
  return result;
}

}  // namespace tessor
