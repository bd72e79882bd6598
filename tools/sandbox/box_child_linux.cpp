#include "tools/sandbox/box_child_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tools/sandbox/box_file_system_linux.h"
#include "tools/sandbox/box_go_message_linux.h"
#include "tools/sandbox/match_state_linux.h"

extern char** environ;

namespace tessor::sandbox {

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void failChild(const ChildPlan& plan, const char* what, const std::string& where) {
  const int error = errno;
  std::string message = std::string(what);
  if (!where.empty()) message += " '" + where + "'";
  message += ": ";
  message += std::strerror(error);
  writeAll(plan.errorFd, message.data(), message.size());
  _exit(kExitBoxFailed);
}

namespace {

void setLimit(const ChildPlan& plan, int resource, std::int64_t value, const char* name) {
  const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  if (setrlimit(resource, &limit) != 0) failChild(plan, "nelze nastavit limit", name);
}

void applyLimits(const ChildPlan& plan) {
  setLimit(plan, RLIMIT_FSIZE, plan.limits.fileSizeBytes, "RLIMIT_FSIZE");
  setLimit(plan, RLIMIT_NOFILE, plan.limits.openFiles, "RLIMIT_NOFILE");
  setLimit(plan, RLIMIT_CORE, 0, "RLIMIT_CORE");
  // Nor may it make itself real-time, in the share of real-time its cpu group has for the box, nor
  // lower its nice below the caller's, whatever the caller may.
  setLimit(plan, RLIMIT_RTPRIO, 0, "RLIMIT_RTPRIO");
  setLimit(plan, RLIMIT_NICE, 0, "RLIMIT_NICE");
  if (!plan.memoryByCgroup) setLimit(plan, RLIMIT_AS, plan.limits.memoryBytes, "RLIMIT_AS");
  if (!plan.processesByCgroup) {
    setLimit(plan, RLIMIT_NPROC, plan.limits.processes, "RLIMIT_NPROC");
  }
}

}  // namespace

// The bounding set limits what any later exec could gain; emptying it leaves this process's own
// capabilities, which the box still needs for its mounts, as they are. Done while the launcher
// makes the idmap namespace: one call per capability, each a new set of credentials.
void dropBoundingSet(const ChildPlan& plan) {
  for (int cap = 0; cap <= plan.lastCap; ++cap) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL) {
      failChild(plan, "nelze odebrat opravneni", "");
    }
  }
}

namespace {

void dropPrivileges(const ChildPlan& plan) {
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  const Identity& id = plan.identity;
  if (id.asRoot && setgroups(0, nullptr) != 0) failChild(plan, "nelze odebrat skupiny", "");
  if (setresgid(id.gid, id.gid, id.gid) != 0) failChild(plan, "nelze zmenit skupinu", "");
  if (setresuid(id.uid, id.uid, id.uid) != 0) failChild(plan, "nelze zmenit uzivatele", "");
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2] = {};
  if (syscall(SYS_capset, &header, none) != 0) failChild(plan, "nelze odebrat opravneni", "");
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    failChild(plan, "nelze zakazat nova opravneni", "");
  }
}

// The player: pid 2 of the box, with the ordinary signal rules (the first process of a PID
// namespace ignores every signal it has no handler for, SIGPIPE and SIGXFSZ among them).
// Not instrumented by the address sanitizer, which would otherwise report, on the player's own
// stack (see runChild), a stack it does not know before every call that does not return.
[[noreturn]] __attribute__((no_sanitize_address)) void runPlayer(const ChildPlan& plan) {
  // Born real-time when the box's first process holds it through its exec, or when the caller is:
  // its own policy first. A real-time player could take a processor from everything else on it,
  // the judge and the box's first process among them, for as long as it liked.
  if (plan.playerBornRealTime &&
      sched_setscheduler(0, plan.playerPolicy, &plan.playerPriority) != 0) {
    failChild(plan, "nelze vratit planovani procesu", "");
  }
  applyLimits(plan);
  dropPrivileges(plan);
  const int input = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (input < 0) failChild(plan, "nelze otevrit", "/dev/null");
  const int output = plan.outputFd >= 0 ? plan.outputFd : input;
  if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
      dup2(output, STDERR_FILENO) < 0) {
    failChild(plan, "nelze presmerovat vystup", "");
  }
  // Nothing the judge or the launcher holds open (the record among them) reaches the player.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  sigprocmask(SIG_SETMASK, &plan.callerMask, nullptr);
  umask(plan.callerUmask);
  // Otherwise the caller's processors come back before the exec (which the kernel may then move
  // to another processor): set any later, what the player starts at once could still be held to
  // this one.
  if (plan.heldToOneProcessor && !plan.heldThroughExec) {
    sched_setaffinity(0, sizeof plan.callerCpus, &plan.callerCpus);
  }
  environ = const_cast<char**>(plan.env.data());
  execvp(plan.argv[0], plan.argv.data());
  failChild(plan, "nelze spustit prikaz", plan.argvStrings[0]);
}

__attribute__((no_sanitize_address)) int startPlayer(void* plan) {
  runPlayer(*static_cast<const ChildPlan*>(plan));
}

// An exec moves the process to the least busy processor it may use: on this virtual machine a
// processor woken from idle, cold, where loading the player then costs a third more than where the
// turn ran so far. Held to this processor through its exec, the player stays here. The box's first
// process is real-time for that moment: the exec wakes it (the end of the vfork), and a real-time
// process takes the processor from an ordinary one at once, before the player can run a single
// instruction of its own. It gives the player the caller's processors back, becomes ordinary
// again and only then lets the player go on, so that nothing the player starts can be held to one
// processor. A real-time caller's box is real-time already, and its player ordinary. Where the box
// cannot be real-time (no share of real-time in its cpu group, a user namespace), the player gets
// its processors back before its exec instead.
pid_t startPlayerHeld(const ChildPlan& plan, char* stackTop) {
  // This process's own policy: the caller's, unless the caller's reset-on-fork flag made it
  // ordinary.
  const int own = sched_getscheduler(0);
  sched_param ownPriority{};
  const bool known = own >= 0 && sched_getparam(0, &ownPriority) == 0;
  const bool ownRealTime = own == SCHED_FIFO || own == SCHED_RR;
  bool madeRealTime = false;
  if (plan.heldToOneProcessor && known && ownRealTime) {
    plan.heldThroughExec = true;
  } else if (plan.heldToOneProcessor && known &&
             (own == SCHED_OTHER || own == SCHED_BATCH || own == SCHED_IDLE)) {
    sched_param lowest{};
    lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
    madeRealTime = sched_setscheduler(0, SCHED_FIFO, &lowest) == 0;
    plan.heldThroughExec = madeRealTime;
  }
  // An ordinary policy keeps the nice a real-time one had: the caller's.
  plan.playerBornRealTime = madeRealTime || ownRealTime;
  plan.playerPolicy = madeRealTime ? own : SCHED_OTHER;
  plan.playerPriority = madeRealTime ? ownPriority : sched_param{};
  const pid_t player =
      clone(startPlayer, stackTop, CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<ChildPlan*>(&plan));
  if (!plan.heldThroughExec) return player;
  if (player > 0 && sched_setaffinity(player, sizeof plan.callerCpus, &plan.callerCpus) != 0 &&
      errno != ESRCH) {
    kill(player, SIGKILL);
    failChild(plan, "nelze vratit hraci procesory", "");
  }
  if (madeRealTime && sched_setscheduler(0, own, &ownPriority) != 0) {
    if (player > 0) kill(player, SIGKILL);
    failChild(plan, "nelze vratit planovani procesu", "");
  }
  return player;
}

bool launcherHasEnded(const ChildPlan& plan) {
  if (plan.launcherPidfd < 0) return false;
  pollfd launcher{plan.launcherPidfd, POLLIN, 0};
  return poll(&launcher, 1, 0) == 1 && (launcher.revents & POLLIN) != 0;
}

}  // namespace

// The box's first process: builds the box, starts the player and reaps whatever the player
// leaves orphaned until the player itself ends. Then it ends too, and with it, by the kernel's
// hand, every process still in the namespace. The player's wait status goes to the launcher.
void runChild(const ChildPlan& plan) {
  // Once the launcher closes its end, the player's writes must fail rather than fill a pipe that
  // nobody reads.
  if (plan.outputReadFd >= 0) close(plan.outputReadFd);
  // The box's own nodes and folders get exactly the modes asked for; the player gets the caller's
  // mask back.
  plan.callerUmask = umask(0);
  // The launcher's death reaches this process as SIGTERM, which it waits for with the children's
  // SIGCHLD (both blocked: the launcher blocks SIGTERM already). If the launcher died already,
  // nobody would ever stop the box: the go socket then tells. Out of the judge's process group:
  // a SIGKILL to the group ends the launcher, and this process then still removes the groups. A
  // session of its own, not only a process group: where the kernel groups sessions for scheduling
  // (autogroup), a player in the judge's session could set the nice of the judge's group
  // (/proc/self/autogroup), for the judge and every match of its session, and for good.
  // Where the launcher can be watched, its death comes as SIGCONT instead: this process may be
  // stopped then (the judge stops everything left of a turn before it ends it), and a judge killed
  // at that moment would leave it stopped for ever with a SIGTERM pending. SIGCONT wakes a stopped
  // process, and its watched launcher tells whether the SIGCONT meant its end (a job control's
  // SIGCONT after Ctrl-Z and fg does not).
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  sigaddset(&waited, SIGTERM);
  sigaddset(&waited, kEndRunSignal);
  if (plan.launcherPidfd >= 0) sigaddset(&waited, SIGCONT);
  sigprocmask(SIG_BLOCK, &waited, nullptr);
  setsid();
  const int deathSignal = plan.launcherPidfd >= 0 ? SIGCONT : SIGTERM;
  if (prctl(PR_SET_PDEATHSIG, deathSignal, 0, 0, 0) != 0) failChild(plan, "prctl selhal", "");
  // In a user namespace nothing can be created before the ids are mapped.
  if (!plan.identity.asRoot && !waitForGo(plan)) _exit(kExitBoxFailed);
  if (!plan.identity.asRoot) {
    if (!plan.loopbackUp) raiseLoopback();
    dropBoundingSet(plan);
  }
  if (plan.keptMountFd >= 0) {
    enterKeptFileSystem(plan);
  } else {
    buildFileSystem(plan, false);
  }
  // The player inherits the filter, which this process, done with mounts, can live with too: set
  // here while the launcher may still be busy with the cgroups, not on the way to the exec.
  if (!plan.filter.empty()) {
    const sock_fprog program{static_cast<unsigned short>(plan.filter.size()),
                             const_cast<sock_filter*>(plan.filter.data())};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
      failChild(plan, "nelze nastavit filtr systemovych volani", "");
    }
  }
  // The player must start inside the run's cgroups: a root caller's box moves itself in now.
  if (plan.identity.asRoot && !waitForGo(plan)) _exit(kExitBoxFailed);
  for (int i = 0; i < plan.tasksCount; ++i) {
    if (!writeAll(plan.tasksFds[i], "0", 1)) failChild(plan, "nelze vstoupit do cgroup", "");
    close(plan.tasksFds[i]);
  }
  // Started as vfork does, sharing this process's memory until its exec, which spares copying the
  // page tables; this process waits meanwhile. The player runs on a stack of its own and, before
  // the exec, only makes system calls (or fails and ends).
  alignas(16) static char playerStack[256 * 1024];
  const pid_t player = startPlayerHeld(plan, playerStack + sizeof playerStack);
  if (player < 0) failChild(plan, "nelze spustit hrace", "");
  close(plan.errorFd);
  close(plan.goFd);
  if (plan.outputFd >= 0) close(plan.outputFd);
  int playerStatus = 0;
  bool playerEnded = false;
  const auto reapOne = [&](int options) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, options);
    if (ended == player && !playerEnded) {
      playerStatus = status;
      playerEnded = true;
    }
    return ended;
  };
  // The launcher may have ended before its death signal was asked for.
  bool launcherGone = launcherHasEnded(plan);
  for (bool endAsked = false; !playerEnded && !launcherGone && !endAsked;) {
    siginfo_t info{};
    const int signal = sigwaitinfo(&waited, &info);
    if (signal == SIGTERM || (signal == SIGCONT && launcherHasEnded(plan))) launcherGone = true;
    endAsked = signal == kEndRunSignal;
    while (reapOne(WNOHANG) > 0) {
    }
  }
  // The kernel would end the rest of the namespace as well, but would reap it unseen: killed and
  // reaped here, every process's CPU time counts for the run, and a player the launcher ended
  // has its status.
  // Every process of the namespace descends from this one: when it has no child left, there is
  // none, and the kill, which looks at every process of the machine, is spared.
  if (reapOne(WNOHANG) >= 0 || errno != ECHILD) {
    kill(-1, SIGKILL);
    while (reapOne(0) > 0 || errno == EINTR) {
    }
  }
  if (launcherGone) {
    // Nobody else will remove the run's groups: leave each for its parent, then remove it.
    for (int i = 0; i + 1 < plan.cleanupCount; i += 2) {
      writeAll(plan.cleanupFds[i + 1], "0", 1);
      unlinkat(plan.cleanupFds[i], plan.groupName, AT_REMOVEDIR);
    }
    _exit(kExitBoxFailed);
  }
  writeAll(plan.statusFd, reinterpret_cast<const char*>(&playerStatus), sizeof playerStatus);
  _exit(0);
}

}  // namespace tessor::sandbox
