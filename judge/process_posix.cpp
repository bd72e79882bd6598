#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/posix_signals.h"
#include "judge/child_processes_posix.h"
#include "judge/command_cgroup.h"
#include "judge/process.h"

extern char** environ;

// One command at a time per process: the signals this layer owns are shared by every thread.
//
// The shell's pid is also its group's id. The shell is left unreaped (a zombie) until the whole
// group has been dealt with, because while it exists no other process can be given that id, so a
// signal sent to the group can only reach the command's own processes. For the same reason every
// other process is signalled only by its pid while it is an unreaped child of the judge.

namespace tessor {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for any killed process that can die to finish dying, a large one included.
constexpr auto kDyingTime = std::chrono::seconds(5);

// A bound on the walk through the command's tree while the judge is stopped with it, so that a
// tree that grows as fast as it is walked cannot hold the judge.
constexpr std::size_t kMostDescendantsStopped = 4096;
constexpr int kMostWalks = 64;

// How long the judge waits for the kernel to freeze the command's control group before it thaws
// it and stops what is left as it would without one: only a process stuck in the kernel takes
// longer. 4 200 sleeping processes freeze in some 30 ms.
constexpr auto kMostFreezeTime = std::chrono::milliseconds(200);

// The signals that, received while a command runs, end the judge once the command has gone: every
// signal whose default action ends a process, but for those that report a fault of the judge's
// own (SIGSEGV and its kind, SIGABRT, SIGTRAP), which must never be blocked. SIGINT is not among
// them: it is the command's, as under a shell.
constexpr int kFatalSignals[] = {SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                 SIGALRM, SIGPIPE, SIGXFSZ, SIGXCPU, SIGVTALRM,
                                 SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};

bool isFatal(int signal) {
  return (signal >= SIGRTMIN && signal <= SIGRTMAX) ||
         std::find(std::begin(kFatalSignals), std::end(kFatalSignals), signal) !=
             std::end(kFatalSignals);
}

// The judge ignores SIGXFSZ for itself (prepareJudgeProcess); what counts for the command is how
// the caller had it.
bool judgeIgnoresFileSizeSignal = false;
bool callerIgnoredFileSizeSignal = false;

bool isIgnored(int signal) {
  if (signal == SIGXFSZ && judgeIgnoresFileSizeSignal) return callerIgnoredFileSizeSignal;
  return posix::isIgnored(signal);
}

// The signals the judge waits for while a command runs. One that the judge was started with
// ignored (nohup, a background job of a script) stays ignored, for the judge and for the command,
// as it would be under std::system. A blocked signal is kept pending even while its action is to
// ignore it, so the judge's own SIGXFSZ is seen here all the same.
//
// Looked up once per process, at its first command: some forty signals are asked about, and the
// judge changes none of their actions between commands.
sigset_t handledSignals() {
  // With SIGCHLD ignored the kernel reaps the shell unseen and sends nothing to wait for.
  if (isIgnored(SIGCHLD)) signal(SIGCHLD, SIG_DFL);
  static pid_t lookedUpFor = 0;
  static sigset_t set;
  if (lookedUpFor == getpid()) return set;
  lookedUpFor = getpid();
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  if (!isIgnored(SIGINT)) sigaddset(&set, SIGINT);
  for (int signal : kFatalSignals) {
    if (!isIgnored(signal)) sigaddset(&set, signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    if (!isIgnored(signal)) sigaddset(&set, signal);
  }
  return set;
}

// The judge's controlling terminal, opened once and kept (close-on-exec), or -1 without one.
int controllingTerminal() {
  static const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  return terminal;
}

// True when the judge's group owns its terminal, as a job in the foreground of a shell does.
bool inForeground(int terminal) { return terminal >= 0 && tcgetpgrp(terminal) == getpgrp(); }

struct Spawned {
  pid_t pid = -1;  // -1 if the shell could not be started
  bool inCgroup = false;
};

char shellName[] = "sh";
char shellOption[] = "-c";

// Started by posix_spawn, which cannot put the new process in a control group (glibc has no way
// to before 2.39).
Spawned spawnShell(const std::string& commandLine, const sigset_t& callerMask,
                   const sigset_t& handled) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    return {};
  }
  // The command gets the mask the judge had before it blocked the signals it waits for, and the
  // default action for those, even if the judge was started with some of them ignored.
  const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  Spawned spawned;
  if (posix_spawnattr_setflags(&attr, flags) == 0 && posix_spawnattr_setpgroup(&attr, 0) == 0 &&
      posix_spawnattr_setsigmask(&attr, &callerMask) == 0 &&
      posix_spawnattr_setsigdefault(&attr, &handled) == 0) {
    char* argv[] = {shellName, shellOption, const_cast<char*>(commandLine.c_str()), nullptr};
    if (posix_spawn(&spawned.pid, "/bin/sh", nullptr, &attr, argv, environ) != 0) {
      spawned.pid = -1;
    }
  }
  posix_spawnattr_destroy(&attr);
  return spawned;
}

// The same start as spawnShell's, by hand, with the new process moving itself into the control
// group (cgroup.procs, "0") before it runs the shell, so that nothing the command does is ever
// outside it. A vfork child does this for no more than posix_spawn costs (which is one too);
// clone3 with CLONE_INTO_CGROUP copies the judge's memory as fork does, some 200 us a start more
// for a process with 4 MB of its own, measured. The child shares the judge's memory until it runs
// the shell, so it only makes system calls, with every signal blocked until the shell's own mask is
// set.
Spawned spawnShellInCgroup(const std::string& commandLine, const sigset_t& callerMask,
                           const sigset_t& handled, int cgroupProcesses) {
  char* argv[] = {shellName, shellOption, const_cast<char*>(commandLine.c_str()), nullptr};
  sigset_t all;
  sigfillset(&all);
  sigset_t judgeMask;
  pthread_sigmask(SIG_SETMASK, &all, &judgeMask);
  volatile bool moved = false;
  volatile int execError = 0;
  const pid_t pid = vfork();
  if (pid == 0) {
    moved = write(cgroupProcesses, "0", 1) == 1;
    setpgid(0, 0);
    // As posix_spawn does: the handled signals get their default action, and so does any signal
    // with a handler, which must not run in this child.
    for (int signal = 1; signal < NSIG; ++signal) {
      struct sigaction current {};
      if (sigaction(signal, nullptr, &current) != 0) continue;
      const bool handler = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
      if (handler || sigismember(&handled, signal) == 1) {
        struct sigaction reset {};
        reset.sa_handler = SIG_DFL;
        sigaction(signal, &reset, nullptr);
      }
    }
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    execve("/bin/sh", argv, environ);
    execError = errno;
    _exit(127);
  }
  pthread_sigmask(SIG_SETMASK, &judgeMask, nullptr);
  Spawned spawned;
  if (pid > 0 && execError != 0) {
    waitpid(pid, nullptr, 0);
  } else {
    spawned.pid = pid;
    spawned.inCgroup = moved;
  }
  return spawned;
}

std::int64_t wholeMs(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Follows one started command until it and everything it started have gone. Every wait is a
// sigtimedwait on the blocked handled signals, so a child's exit or a signal to the judge cannot
// slip in between a check and the wait that follows it.
class Turn {
 public:
  // cgroup: the judge's control group, which the shell started in, or nullptr.
  Turn(pid_t shell, CommandCgroup* cgroup, const sigset_t& handled, int terminal,
       const CommandEnded& onEnded)
      : shell_(shell), cgroup_(cgroup), handled_(handled), terminal_(terminal), onEnded_(onEnded) {}

  CommandResult run(Clock::time_point start, const CommandLimits& limits) {
    jobControl_ = inForeground(terminal_);
    if (jobControl_) giveTerminalToCommand();
    CommandResult result;
    const auto grace = std::chrono::milliseconds(limits.terminateGraceMs);
    bool ended = false;
    for (;;) {
      paused_ = false;
      ended = waitUntil([this] { return fatalSignal_ != 0 || shellExited() || pausedForJob(); },
                        start + std::chrono::milliseconds(limits.stopAfterMs) + pausedTime_);
      // After a pause the deadline moves on by the time spent stopped.
      if (!ended || !paused_) break;
    }
    bool endedInTime = false;
    if (!ended) {
      result.stoppedByJudge = true;
      thawCgroup();
      freezeChildren();
      signalGroup(SIGTERM);
      stopGroup(grace);
    } else if (fatalSignal_ != 0) {
      thawCgroup();
      freezeChildren();
      stopGroup(grace);  // the group has had the judge's signal already
    } else {
      endedInTime = true;
      result.elapsedMs = wholeMs(*shellExitedAt_ - start - pausedTime_);
      answerAsLeft(result);
      if (liveChildInGroup()) {
        signalGroup(SIGTERM);
        stopGroup(grace);
      }
    }
    takeTerminalBack();
    // The shell has not exited only if even SIGKILL could not end it in time.
    if (!endedInTime) {
      result.elapsedMs = wholeMs(shellExitedAt_.value_or(Clock::now()) - start - pausedTime_);
    }
    reapGroup();
    sweepChildren(grace);
    // Only what is in the control group without being the judge's (moved in from outside), or
    // what not even SIGKILL could end, is still there: the next turn needs it empty.
    if (cgroup_ != nullptr && cgroup_->holdsProcesses()) cgroup_->killEveryProcess();
    takeTerminalBack();
    if (!endedInTime && onEnded_) onEnded_(result);
    return result;
  }

  int fatalSignal() const { return fatalSignal_; }

 private:
  // The turn's answer is the one the command left, so it is read first of all, before anything
  // the command left behind is looked at: a helper that is still running can change it only in
  // the moment between the shell's end and the read, never in the time the judge takes to deal
  // with what was left (which grows with every process a player leaves around). Freezing the
  // control group first would not shorten that moment but lengthen it: the kernel freezes one
  // process after another, some 7 us each (30 ms for 4 200 sleeping processes, measured).
  //
  // Then whatever was left is stopped, and signalled only after: nothing it does on SIGTERM can
  // change the answer, and nothing outside the command's process group can think for the next
  // turn while the group has its grace. In the judge's control group that is every process in
  // it, frozen first so that none can start another meanwhile; without one, the judge's
  // descendants, as far as a bounded walk finds them.
  void answerAsLeft(const CommandResult& result) {
    if (onEnded_) onEnded_(result);
    if (!leftSomethingBehind()) return;
    const bool frozen = cgroup_ != nullptr && cgroup_->holdsProcesses() &&
                        cgroup_->freeze(Clock::now() + kMostFreezeTime);
    signalGroup(SIGSTOP);
    if (frozen) {
      heldOutsideGroup_ = stopOutsideGroup(cgroup_->processes());
      // A stopped process stays stopped when its group is thawed.
      cgroup_->thaw();
    } else {
      bool complete = true;
      heldOutsideGroup_ = stopDescendantsOutsideGroup(complete);
    }
  }

  // A player can freeze its own control group: the judge's signals must reach it.
  void thawCgroup() {
    if (cgroup_ != nullptr) cgroup_->thaw();
  }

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
  // exit is visible, so this sees the group but for members whose parents left it; the sweep
  // after the group finds those.
  bool liveChildInGroup() const {
    siginfo_t info{};
    return waitid(P_PGID, static_cast<id_t>(shell_), &info,
                  WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT) == 0;
  }

  bool groupGone() { return shellExited() && !liveChildInGroup(); }

  void signalGroup(int signal) const {
    if (!shellLost_ && !groupReaped_) {
      kill(-shell_, signal);
    }
  }

  // Once the shell has ended, any child of the judge's but the shell is something the command
  // left: with no such child, nothing of the command can be running (an orphan would be one).
  bool leftSomethingBehind() const {
    const std::vector<pid_t> children = listChildren();
    return std::any_of(children.begin(), children.end(),
                       [this](pid_t pid) { return pid != shell_; });
  }

  // Every descendant of the judge outside the command's group, found from the judge's children
  // down and stopped; the group itself must be stopped already, so that its members cannot reap
  // the children listed for them. The walk is repeated until it finds nothing new, as a helper
  // that keeps changing its pid hands its newest self to the judge, the subreaper, each time.
  // complete is false if some process's children could not be looked up or the bound was hit.
  std::vector<pid_t> stopDescendantsOutsideGroup(bool& complete) const {
    complete = true;
    std::vector<pid_t> stopped;
    for (int pass = 0; pass < kMostWalks; ++pass) {
      bool foundNew = false;
      std::vector<pid_t> pending = listChildren();
      std::vector<pid_t> seen;
      while (!pending.empty()) {
        if (seen.size() >= kMostDescendantsStopped) {
          complete = false;
          return stopped;
        }
        const pid_t pid = pending.back();
        pending.pop_back();
        seen.push_back(pid);
        if (pid != shell_ && getpgid(pid) != shell_ &&
            std::find(stopped.begin(), stopped.end(), pid) == stopped.end() &&
            kill(pid, SIGSTOP) == 0) {
          stopped.push_back(pid);
          foundNew = true;
        }
        for (pid_t child : childrenOf(pid, complete)) pending.push_back(child);
      }
      if (!foundNew) return stopped;
    }
    complete = false;
    return stopped;
  }

  // The processes of the control group that are not in the command's process group, stopped; the
  // group itself must be stopped already (or frozen), as for stopDescendantsOutsideGroup.
  std::vector<pid_t> stopOutsideGroup(const std::vector<pid_t>& processes) const {
    std::vector<pid_t> stopped;
    for (const pid_t pid : processes) {
      if (pid != shell_ && pid != getpid() && getpgid(pid) != shell_ && kill(pid, SIGSTOP) == 0) {
        stopped.push_back(pid);
      }
    }
    return stopped;
  }

  // While the group is given its grace, nothing that left it may go on working (answering this
  // turn after its time was taken, for one): every child of the judge is stopped first. Those of
  // the group are continued by the group's SIGCONT; the others wait for the sweep.
  void freezeChildren() const {
    for (pid_t pid : listChildren()) {
      if (pid != shell_) kill(pid, SIGSTOP);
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
  void reapGroup() {
    if (shellExitedAt_ && !shellLost_) {
      waitpid(shell_, nullptr, WNOHANG);
    }
    while (waitpid(-shell_, nullptr, WNOHANG) > 0) {
    }
    groupReaped_ = true;
  }

  // Whatever is left now left the group (setsid, setpgid, a shell's job control) or was left in it
  // under a parent that did; as the child subreaper the judge has them all as children, and each
  // one it kills hands its own children to the judge, so the sweep goes on until none is left.
  // Each round stops the children before anything else, so that none of them can start another
  // process or write a file while the judge deals with the rest. Only the first round has SIGTERM
  // and the grace: what is found later (born in the grace, or handed over by a parent that died)
  // is killed at once, so a helper that answers SIGTERM by starting more of itself cannot make
  // the sweep wait again and again.
  void sweepChildren(std::chrono::milliseconds grace) {
    if (!haveChildren()) return;
    bool graceGiven = false;
    std::vector<pid_t> stuck;  // SIGKILL could not end them in time: left to the kernel
    for (;;) {
      reapDeadChildren();
      std::vector<pid_t> children = listChildren();
      std::erase_if(children, [&](pid_t pid) {
        return std::find(stuck.begin(), stuck.end(), pid) != stuck.end();
      });
      if (children.empty()) return;
      for (pid_t pid : children) kill(pid, SIGSTOP);
      const auto allExited = [&] {
        return std::all_of(children.begin(), children.end(), childExited);
      };
      if (!graceGiven) {
        graceGiven = true;
        for (pid_t pid : children) kill(pid, SIGTERM);
        for (pid_t pid : children) kill(pid, SIGCONT);
        // Stopped through the group's grace: a helper's children that it waits for on SIGTERM.
        for (pid_t pid : heldOutsideGroup_) kill(pid, SIGCONT);
        waitUntil(allExited, Clock::now() + grace);
      }
      for (pid_t pid : children) {
        if (!childExited(pid)) kill(pid, SIGKILL);
      }
      if (!waitUntil(allExited, Clock::now() + kDyingTime)) {
        for (pid_t pid : children) {
          if (!childExited(pid)) stuck.push_back(pid);
        }
      }
    }
  }

  // Hands the terminal to the command's group, as a shell does for a job in the foreground, so
  // that the keyboard and its signals (Ctrl-C, Ctrl-\, Ctrl-Z) reach the player as they would under
  // std::system. Only a judge in the foreground has a terminal to give.
  void giveTerminalToCommand() {
    terminalGiven_ = inForeground(terminal_) && tcsetpgrp(terminal_, shell_) == 0;
  }

  // Also when the player has passed the terminal on to another group of its own. SIGTTOU, which a
  // background group would get for this, is blocked while a command runs.
  void takeTerminalBack() {
    if (terminalGiven_ && tcgetpgrp(terminal_) != getpgrp()) tcsetpgrp(terminal_, getpgrp());
  }

  // A command of a judge in the foreground that has been stopped by job control makes the judge
  // stop as well, as its whole job would under a shell; once the judge is continued, so is the
  // command. The time in between is not the command's.
  bool pausedForJob() {
    if (!jobControl_) return false;
    siginfo_t info{};
    if (waitid(P_PGID, static_cast<id_t>(shell_), &info, WSTOPPED | WNOHANG) != 0 ||
        info.si_pid == 0) {
      return false;
    }
    if (terminalGiven_ && (info.si_status == SIGTTIN || info.si_status == SIGTTOU)) {
      // It used the terminal before the judge had handed it over: it may now.
      tcsetpgrp(terminal_, shell_);
      signalGroup(SIGCONT);
      return false;
    }
    const auto stoppedAt = Clock::now();
    // A member of the group that ignores SIGTSTP, and whatever left the group, were not stopped
    // with it: they wait with the judge, so that no helper can think in the time that is not
    // counted. If the judge cannot be sure it has found them all, the time counts after all.
    signalGroup(SIGSTOP);
    bool complete = true;
    const std::vector<pid_t> others = stopDescendantsOutsideGroup(complete);
    takeTerminalBack();
    // The default action of SIGTSTP stops the judge's whole job here; a judge that was started
    // with it ignored simply goes on.
    kill(0, SIGTSTP);
    // Continued, by `fg` or `bg`: only in the foreground is there a terminal to hand over again.
    giveTerminalToCommand();
    for (pid_t pid : others) kill(pid, SIGCONT);
    signalGroup(SIGCONT);
    if (complete) pausedTime_ += Clock::now() - stoppedAt;
    paused_ = true;
    return true;
  }

  template <typename Done>
  bool waitUntil(Done done, Clock::time_point deadline) {
    for (;;) {
      if (done()) {
        return true;
      }
      if (Clock::now() >= deadline) {
        return false;
      }
      const int signal = posix::waitForSignal(handled_, deadline);
      if (signal > 0) {
        onSignal(signal);
      }
      // Otherwise the timeout ran out (checked above) or a handler outside this set ran: look
      // again.
    }
  }

  void onSignal(int signal) {
    if (signal == SIGINT) {
      signalGroup(SIGINT);
    } else if (isFatal(signal) && fatalSignal_ == 0) {
      fatalSignal_ = signal;
      signalGroup(signal);
    }
    // SIGCHLD: the caller looks at the children again.
  }

  const pid_t shell_;
  CommandCgroup* const cgroup_;
  const sigset_t& handled_;
  const int terminal_;
  const CommandEnded& onEnded_;
  std::vector<pid_t> heldOutsideGroup_;
  std::optional<Clock::time_point> shellExitedAt_;
  bool shellLost_ = false;
  bool groupReaped_ = false;
  bool terminalGiven_ = false;
  // The judge held the terminal when the turn began, so a stop of the command is job control.
  bool jobControl_ = false;
  bool paused_ = false;
  Clock::duration pausedTime_{};
  int fatalSignal_ = 0;
};

// Takes the handled signals still pending, so that none of them reaches the caller once its mask
// is back. A fatal one among them ends the judge all the same.
int consumePending(const sigset_t& handled, int fatalSignal) {
  for (;;) {
    const int signal = posix::takePendingSignal(handled);
    if (signal == posix::kWaitInterrupted) {
      continue;
    }
    if (signal == posix::kDeadlinePassed) {
      return fatalSignal;
    }
    if (isFatal(signal) && fatalSignal == 0) {
      fatalSignal = signal;
    }
  }
}

}  // namespace

void prepareJudgeProcess() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free number is taken, and every lower one is open by now: this is fd.
      open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
  }
  // Before any file of the match, so that the sweep has its descriptor whatever the limit.
  openChildrenList();
  controllingTerminal();
  // Another process of the same user (a player's helper) cannot then read or write the judge's
  // memory through /proc or attach to it. The command does not inherit this: every program it
  // starts is dumpable again.
  prctl(PR_SET_DUMPABLE, 0);
  if (!judgeIgnoresFileSizeSignal) {
    callerIgnoredFileSizeSignal = isIgnored(SIGXFSZ);
    signal(SIGXFSZ, SIG_IGN);
    judgeIgnoresFileSizeSignal = true;
  }
}

CommandResult runCommand(const std::string& commandLine, const CommandLimits& limits,
                         const CommandEnded& onEnded) {
  // Orphans of the command come to the judge, so that they can be found and reaped. Asked on
  // every call because a forked copy of the judge does not inherit it; the call is cheap.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  const int terminal = controllingTerminal();
  const sigset_t handled = handledSignals();
  sigset_t blocked = handled;
  sigaddset(&blocked, SIGTTOU);  // so that the judge can take its terminal back from the background
  sigset_t callerMask;
  pthread_sigmask(SIG_BLOCK, &blocked, &callerMask);

  CommandCgroup* cgroup = CommandCgroup::ofThisProcess();
  if (cgroup != nullptr && !cgroup->readyForTurn()) cgroup = nullptr;

  CommandResult result;
  int fatalSignal = 0;
  const auto start = Clock::now();
  const Spawned shell = cgroup != nullptr ? spawnShellInCgroup(commandLine, callerMask, handled,
                                                               cgroup->processesDescriptor())
                                          : spawnShell(commandLine, callerMask, handled);
  if (shell.pid < 0) {
    // The match loop finds no answer file and deals with it as with any failed command.
    result.elapsedMs = wholeMs(Clock::now() - start);
    if (onEnded) onEnded(result);
  } else {
    Turn turn(shell.pid, shell.inCgroup ? cgroup : nullptr, handled, terminal, onEnded);
    result = turn.run(start, limits);
    fatalSignal = turn.fatalSignal();
  }
  // A group the shell could not be moved into will not take the next one either.
  if (cgroup != nullptr && shell.pid >= 0 && !shell.inCgroup) CommandCgroup::giveUp();

  fatalSignal = consumePending(handled, fatalSignal);
  pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
  if (fatalSignal != 0) {
    // Ending by the signal leaves no destructor to remove the judge's control group.
    CommandCgroup::removeOfThisProcess();
    posix::endBySignal(fatalSignal);
  }
  return result;
}

}  // namespace tessor
