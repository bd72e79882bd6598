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
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "common/unique_fd.h"
#include "tools/sandbox/box_file_system_linux.h"
#include "tools/sandbox/box_go_message_linux.h"
#include "tools/sandbox/match_state_linux.h"

extern char** environ;

namespace tessor::sandbox {
namespace {

// ---- Limits and privileges, the player's on the way to its exec ----

void setLimit(const ChildState& state, int resource, std::int64_t value, const char* name) {
  const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  if (setrlimit(resource, &limit) != 0) failChild(state, "nelze nastavit limit", name);
}

void applyLimits(const ChildPlan& plan, const ChildState& state) {
  setLimit(state, RLIMIT_FSIZE, plan.limits.fileSizeBytes, "RLIMIT_FSIZE");
  setLimit(state, RLIMIT_NOFILE, plan.limits.openFiles, "RLIMIT_NOFILE");
  setLimit(state, RLIMIT_CORE, 0, "RLIMIT_CORE");
  // Nor may it make itself real-time, in the share of real-time its cpu group has for the box, nor
  // lower its nice below the caller's, whatever the caller may.
  setLimit(state, RLIMIT_RTPRIO, 0, "RLIMIT_RTPRIO");
  setLimit(state, RLIMIT_NICE, 0, "RLIMIT_NICE");
  if (!state.groups.memoryByCgroup) {
    setLimit(state, RLIMIT_AS, plan.limits.memoryBytes, "RLIMIT_AS");
  }
  if (!state.groups.processesByCgroup) {
    setLimit(state, RLIMIT_NPROC, plan.limits.processes, "RLIMIT_NPROC");
  }
  if (plan.setsCpuLimit && setrlimit(RLIMIT_CPU, &plan.cpuLimit) != 0) {
    failChild(state, "nelze nastavit limit", "RLIMIT_CPU");
  }
}

// The bounding set limits what any later exec could gain; emptying it leaves this process's own
// capabilities, which the box still needs for its mounts, as they are. Done while the launcher
// makes the idmap namespace: one call per capability, each a new set of credentials.
void dropBoundingSet(const ChildPlan& plan, const ChildState& state) {
  for (int cap = 0; cap <= plan.lastCap; ++cap) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL) {
      failChild(state, "nelze odebrat opravneni", "");
    }
  }
}

void dropPrivileges(const ChildPlan& plan, const ChildState& state) {
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  const Identity& id = plan.identity;
  if (id.asRoot && setgroups(0, nullptr) != 0) failChild(state, "nelze odebrat skupiny", "");
  if (setresgid(id.gid, id.gid, id.gid) != 0) failChild(state, "nelze zmenit skupinu", "");
  if (setresuid(id.uid, id.uid, id.uid) != 0) failChild(state, "nelze zmenit uzivatele", "");
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2] = {};
  if (syscall(SYS_capset, &header, none) != 0) failChild(state, "nelze odebrat opravneni", "");
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    failChild(state, "nelze zakazat nova opravneni", "");
  }
}

// ---- The go message ----

// Waits for the launcher's next message and takes it up; ends the box when the launcher died
// first.
void awaitGo(const ChildPlan& plan, ChildState& state) {
  const std::optional<GoMessage> go = receiveGo(plan.goFd);
  if (!go) _exit(kExitBoxFailed);
  takeGo(state, *go);
}

// What needs no message from the launcher is done before waiting for one.
void raiseLoopbackAndDropBoundingSet(const ChildPlan& plan, const ChildState& state) {
  if (!plan.loopbackUp) raiseLoopback();
  dropBoundingSet(plan, state);
}

// A root caller's box builds the system part of its file system while the launcher makes the
// idmap namespace, which the player's folders need.
void awaitIdmap(const ChildPlan& plan, ChildState& state) {
  raiseLoopbackAndDropBoundingSet(plan, state);
  awaitGo(plan, state);
}

// ---- The player ----

// How the player starts (see startPlayerHeld): whether it is held to this processor through its
// exec, and whether it is born real-time (the box's first process is then) with the ordinary
// policy and priority it takes at once, the caller's but never a real-time one.
struct PlayerStart {
  bool heldThroughExec = false;
  bool bornRealTime = false;
  int policy = SCHED_OTHER;
  sched_param priority{};
};

// What the player's process reads, in the memory it shares with the box's first process until its
// exec.
struct PlayerContext {
  const ChildPlan* plan;
  const ChildState* state;
  PlayerStart start;
};

// The player: pid 2 of the box, with the ordinary signal rules (the first process of a PID
// namespace ignores every signal it has no handler for, SIGPIPE and SIGXFSZ among them).
// Not instrumented by the address sanitizer, which would otherwise report, on the player's own
// stack (see runChild), a stack it does not know before every call that does not return.
[[noreturn]] __attribute__((no_sanitize_address)) void runPlayer(const ChildPlan& plan,
                                                                 const ChildState& state,
                                                                 const PlayerStart& start) {
  // Born real-time when the box's first process holds it through its exec, or when the caller is:
  // its own policy first. A real-time player could take a processor from everything else on it,
  // the judge and the box's first process among them, for as long as it liked.
  if (start.bornRealTime && sched_setscheduler(0, start.policy, &start.priority) != 0) {
    failChild(state, "nelze vratit planovani procesu", "");
  }
  applyLimits(plan, state);
  dropPrivileges(plan, state);
  const int input = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (input < 0) failChild(state, "nelze otevrit", "/dev/null");
  const int output = plan.outputFd >= 0 ? plan.outputFd : input;
  if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
      dup2(output, STDERR_FILENO) < 0) {
    failChild(state, "nelze presmerovat vystup", "");
  }
  // Nothing the judge or the launcher holds open (the record among them) reaches the player.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  sigprocmask(SIG_SETMASK, &plan.callerMask, nullptr);
  umask(state.callerUmask);
  // Otherwise the caller's processors come back before the exec (which the kernel may then move
  // to another processor): set any later, what the player starts at once could still be held to
  // this one.
  if (plan.heldToOneProcessor && !start.heldThroughExec) {
    sched_setaffinity(0, sizeof plan.callerCpus, &plan.callerCpus);
  }
  environ = const_cast<char**>(plan.env.data());
  execvp(plan.argv[0], plan.argv.data());
  failChild(state, "nelze spustit prikaz", plan.argvStrings[0]);
}

__attribute__((no_sanitize_address)) int startPlayer(void* context) {
  const PlayerContext& player = *static_cast<const PlayerContext*>(context);
  runPlayer(*player.plan, *player.state, player.start);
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
pid_t startPlayerHeld(const ChildPlan& plan, const ChildState& state, char* stackTop) {
  // This process's own policy: the caller's, unless the caller's reset-on-fork flag made it
  // ordinary.
  const int own = sched_getscheduler(0);
  sched_param ownPriority{};
  const bool known = own >= 0 && sched_getparam(0, &ownPriority) == 0;
  const bool ownRealTime = own == SCHED_FIFO || own == SCHED_RR;
  bool madeRealTime = false;
  PlayerContext context{&plan, &state, {}};
  PlayerStart& start = context.start;
  if (plan.heldToOneProcessor && known && ownRealTime) {
    start.heldThroughExec = true;
  } else if (plan.heldToOneProcessor && known &&
             (own == SCHED_OTHER || own == SCHED_BATCH || own == SCHED_IDLE)) {
    sched_param lowest{};
    lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
    madeRealTime = sched_setscheduler(0, SCHED_FIFO, &lowest) == 0;
    start.heldThroughExec = madeRealTime;
  }
  // An ordinary policy keeps the nice a real-time one had: the caller's.
  start.bornRealTime = madeRealTime || ownRealTime;
  start.policy = madeRealTime ? own : SCHED_OTHER;
  start.priority = madeRealTime ? ownPriority : sched_param{};
  const pid_t player = clone(startPlayer, stackTop, CLONE_VM | CLONE_VFORK | SIGCHLD, &context);
  if (!start.heldThroughExec) return player;
  if (player > 0 && sched_setaffinity(player, sizeof plan.callerCpus, &plan.callerCpus) != 0 &&
      errno != ESRCH) {
    kill(player, SIGKILL);
    failChild(state, "nelze vratit hraci procesory", "");
  }
  if (madeRealTime && sched_setscheduler(0, own, &ownPriority) != 0) {
    if (player > 0) kill(player, SIGKILL);
    failChild(state, "nelze vratit planovani procesu", "");
  }
  return player;
}

// ---- The box's first process ----

bool hasEnded(int pidfd) {
  if (pidfd < 0) return false;
  pollfd process{pidfd, POLLIN, 0};
  return poll(&process, 1, 0) == 1 && (process.revents & POLLIN) != 0;
}

// The launcher, or in a keeper the launcher it serves: the keeper may be stopped or stuck while
// the judge ends its launcher, and then nothing but this process would end the player.
bool launcherHasEnded(const ChildPlan& plan) {
  return hasEnded(plan.launcherPidfd) || hasEnded(plan.callerPidfd);
}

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
// SIGCONT after Ctrl-Z and fg does not). Returns the signals the reaper waits for.
sigset_t watchTheLauncher(const ChildPlan& plan, const ChildState& state) {
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  sigaddset(&waited, SIGTERM);
  sigaddset(&waited, kEndRunSignal);
  if (plan.launcherPidfd >= 0) sigaddset(&waited, SIGCONT);
  sigprocmask(SIG_BLOCK, &waited, nullptr);
  setsid();
  const int deathSignal = plan.launcherPidfd >= 0 ? SIGCONT : SIGTERM;
  if (prctl(PR_SET_PDEATHSIG, deathSignal, 0, 0, 0) != 0) failChild(state, "prctl selhal", "");
  return waited;
}

// The box's file system, and the filter the player inherits.
void buildBox(const ChildPlan& plan, ChildState& state) {
  // In a user namespace nothing can be created before the ids are mapped.
  if (!plan.identity.asRoot) {
    awaitGo(plan, state);
    raiseLoopbackAndDropBoundingSet(plan, state);
  }
  if (plan.keptMountFd >= 0) {
    enterKeptFileSystem(plan, state);
    raiseLoopbackAndDropBoundingSet(plan, state);
  } else {
    buildFileSystem(plan, state, false, plan.identity.asRoot ? awaitIdmap : nullptr);
  }
  // This process, done with mounts, can live with the player's filter too: set here while the
  // launcher may still be busy with the cgroups, not on the way to the exec.
  if (!plan.filter.empty()) {
    const sock_fprog program{static_cast<unsigned short>(plan.filter.size()),
                             const_cast<sock_filter*>(plan.filter.data())};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
      failChild(state, "nelze nastavit filtr systemovych volani", "");
    }
  }
}

// The player must start inside the run's cgroups: a root caller's box moves itself in now, once
// the launcher says they are ready (in a user namespace the launcher has moved it in already).
void enterGroups(const ChildPlan& plan, ChildState& state) {
  if (plan.identity.asRoot) awaitGo(plan, state);
  for (int i = 0; i < state.groups.tasksCount; ++i) {
    if (!writeAll(state.groups.tasksFds[i], "0", 1)) {
      failChild(state, "nelze vstoupit do cgroup", "");
    }
    close(state.groups.tasksFds[i]);
  }
}

struct Reaped {
  int playerStatus = 0;
  bool launcherGone = false;
};

// The waited signals come through `signalFd` in a keeper's box, which watches its caller's pidfd
// beside them (no signal tells of a process that is not its parent); elsewhere sigwaitinfo takes
// them. The caller's end comes as SIGTERM, the launcher's death signal.
UniqueFd openWaitedSignals(const ChildPlan& plan, const ChildState& state, const sigset_t& waited) {
  if (plan.callerPidfd < 0) return {};
  UniqueFd signals(signalfd(-1, &waited, SFD_CLOEXEC));
  if (!signals.valid()) failChild(state, "nelze sledovat spoustec", "");
  return signals;
}

int nextSignal(const ChildPlan& plan, const sigset_t& waited, int signalFd) {
  if (signalFd < 0) {
    siginfo_t info{};
    return sigwaitinfo(&waited, &info);
  }
  pollfd polled[] = {{signalFd, POLLIN, 0}, {plan.callerPidfd, POLLIN, 0}};
  if (poll(polled, 2, -1) < 0) return -1;
  if ((polled[1].revents & POLLIN) != 0) return SIGTERM;
  signalfd_siginfo info{};
  if (read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return -1;
  return static_cast<int>(info.ssi_signo);
}

// Reaps whatever the player leaves orphaned until the player itself ends, the launcher goes or
// asks for the end; then kills and reaps the rest of the namespace.
Reaped reapUntilPlayerEnds(const ChildPlan& plan, pid_t player, const sigset_t& waited,
                           int signalFd) {
  Reaped reaped;
  bool playerEnded = false;
  const auto reapOne = [&](int options) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, options);
    if (ended == player && !playerEnded) {
      reaped.playerStatus = status;
      playerEnded = true;
    }
    return ended;
  };
  // The launcher may have ended before its death signal was asked for.
  reaped.launcherGone = launcherHasEnded(plan);
  for (bool endAsked = false; !playerEnded && !reaped.launcherGone && !endAsked;) {
    const int signal = nextSignal(plan, waited, signalFd);
    if (signal == SIGTERM || (signal == SIGCONT && launcherHasEnded(plan))) {
      reaped.launcherGone = true;
    }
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
  return reaped;
}

// Nobody else will remove the run's groups once the launcher has gone: leave each for its parent,
// then remove it.
void removeGroups(const ChildState& state) {
  const GroupsReady& groups = state.groups;
  for (int i = 0; i + 1 < groups.cleanupCount; i += 2) {
    writeAll(groups.cleanupFds[i + 1], "0", 1);
    unlinkat(groups.cleanupFds[i], groups.groupName, AT_REMOVEDIR);
  }
}

}  // namespace

void runChild(const ChildPlan& plan, ChildState& state) {
  // Once the launcher closes its end, the player's writes must fail rather than fill a pipe that
  // nobody reads.
  if (plan.outputReadFd >= 0) close(plan.outputReadFd);
  state.callerUmask = umask(0);
  const sigset_t waited = watchTheLauncher(plan, state);
  const UniqueFd signals = openWaitedSignals(plan, state, waited);
  buildBox(plan, state);
  enterGroups(plan, state);
  // Started as vfork does, sharing this process's memory until its exec, which spares copying the
  // page tables; this process waits meanwhile. The player runs on a stack of its own and, before
  // the exec, only makes system calls (or fails and ends).
  alignas(16) static char playerStack[256 * 1024];
  const pid_t player = startPlayerHeld(plan, state, playerStack + sizeof playerStack);
  if (player < 0) failChild(state, "nelze spustit hrace", "");
  close(plan.errorFd);
  close(plan.goFd);
  if (plan.outputFd >= 0) close(plan.outputFd);
  const Reaped reaped = reapUntilPlayerEnds(plan, player, waited, signals.get());
  if (reaped.launcherGone) {
    removeGroups(state);
    _exit(kExitBoxFailed);
  }
  writeAll(plan.statusFd, reinterpret_cast<const char*>(&reaped.playerStatus),
           sizeof reaped.playerStatus);
  _exit(0);
}

}  // namespace tessor::sandbox
