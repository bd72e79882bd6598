#include "tools/sandbox/box_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "common/unique_fd.h"
#include "tools/sandbox/box_child_linux.h"
#include "tools/sandbox/box_child_plan_linux.h"
#include "tools/sandbox/box_child_state_linux.h"
#include "tools/sandbox/box_file_system_linux.h"
#include "tools/sandbox/box_go_message_linux.h"
#include "tools/sandbox/box_identity_linux.h"
#include "tools/sandbox/box_watch_linux.h"
#include "tools/sandbox/cgroup_linux.h"
#include "tools/sandbox/folder_bounds_linux.h"
#include "tools/sandbox/match_state_linux.h"

// How a run is built. The launcher (this process, started by the judge's shell) clones one child
// with clone3 in new namespaces, the box's first process. While that child builds the box's file
// system on a fresh tmpfs, the launcher makes the idmap namespace and the run's cgroups and sends
// them over a socket (the go message). The child then starts the player as its own child, which
// gives up every privilege and execs the command, and reaps until the player ends; then it kills
// and reaps the rest of the namespace and hands the player's wait status to the launcher. Nothing
// outside the namespace is visible to the player or can be signalled by it.
//
// The box reports a failure before the exec as text on a close-on-exec pipe, which the launcher
// reads once the box has ended: empty, the command started. Between clone and exec the box runs
// only system calls on data prepared before the clone.
//
// This file is the launcher's side, its steps in runBox; the child's steps are in box_child_linux,
// its mounts in box_file_system_linux, the go message in box_go_message_linux and the launcher's
// loop while the box runs in box_watch_linux.

namespace tessor::sandbox {
namespace {

constexpr std::uint64_t kBoxNamespaces =
    CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWCGROUP;

struct CloneArgs {
  std::uint64_t flags = 0;
  std::uint64_t pidfd = 0;
  std::uint64_t childTid = 0;
  std::uint64_t parentTid = 0;
  std::uint64_t exitSignal = 0;
  std::uint64_t stack = 0;
  std::uint64_t stackSize = 0;
  std::uint64_t tls = 0;
};

// A process like fork's, in new namespaces, with a pidfd for it; -1 and errno on failure.
pid_t cloneInto(std::uint64_t namespaces, int* pidfd) {
  CloneArgs args;
  args.flags = namespaces | (pidfd != nullptr ? CLONE_PIDFD : 0);
  args.pidfd = reinterpret_cast<std::uint64_t>(pidfd);
  args.exitSignal = SIGCHLD;
  return static_cast<pid_t>(syscall(SYS_clone3, &args, sizeof args));
}

// A close-on-exec pipe.
bool openPipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

// What the launcher and the box talk over. The box's ends go to the child with the clone, and the
// launcher closes them once it has cloned (closeBoxEnds).
struct BoxChannels {
  UniqueFd errorRead, errorWrite;    // why the box failed, read once it has ended
  UniqueFd goLauncher, goBox;        // the go socket (see box_go_message_linux.h)
  UniqueFd statusRead, statusWrite;  // the player's wait status
  UniqueFd logRead, logWrite;        // the player's output, when there is a log
  UniqueFd launcherPidfd;            // the launcher itself, for the box to watch

  void closeBoxEnds() {
    errorWrite.reset();
    goBox.reset();
    statusWrite.reset();
    logWrite.reset();
    launcherPidfd.reset();
  }
};

bool openChannels(BoxChannels& channels, bool withLog) {
  int go[2] = {-1, -1};
  if (!openPipe(channels.errorRead, channels.errorWrite) ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0) {
    return false;
  }
  channels.goBox.reset(go[0]);
  channels.goLauncher.reset(go[1]);
  if (!openPipe(channels.statusRead, channels.statusWrite) ||
      (withLog && !openPipe(channels.logRead, channels.logWrite))) {
    return false;
  }
  channels.launcherPidfd.reset(static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0)));
  return true;
}

void giveBoxEnds(ChildPlan& plan, const BoxChannels& channels) {
  plan.errorFd = channels.errorWrite.get();
  plan.goFd = channels.goBox.get();
  plan.outputFd = channels.logWrite.get();
  plan.outputReadFd = channels.logRead.get();
  plan.statusFd = channels.statusWrite.get();
  plan.launcherPidfd = channels.launcherPidfd.get();
}

SandboxLimit limitHit(const CgroupFigures& figures, int waitStatus) {
  if (figures.memoryLimitHit) return SandboxLimit::kMemory;
  if (figures.processLimitHit) return SandboxLimit::kProcesses;
  if (WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == SIGXFSZ) return SandboxLimit::kFileSize;
  return SandboxLimit::kNone;
}

// What the box's file system is made of, as the match's kept one must have been made: every mount
// of the plan, the player's ids, and which file or folder each path of the caller's leads to now
// (a protected or hidden file replaced since is a new file, which the kept mounts would miss).
std::string fileSystemKey(const BoxSetup& setup, const Identity& identity) {
  std::string key = std::to_string(identity.uid) + ":" + std::to_string(identity.gid) + "\n";
  for (const MountStep& step : setup.mounts) {
    std::string outside = step.source;
    if (step.kind == MountKind::kHiddenFile) {
      // The file covered is where the box shows it: in the working folder, or at its own path.
      const std::string box = std::string(kBoxFolder) + "/";
      outside = step.target.starts_with(box)
                    ? setup.workingFolder + step.target.substr(box.size() - 1)
                    : step.target;
    }
    key += std::to_string(static_cast<int>(step.kind)) + " " + step.source + " " + step.target;
    // A file removed and made anew may get the same inode number, and the kept namespace has then
    // lost the mount that protected or hid it: the time the inode was born tells them apart.
    struct statx info {};
    if (step.kind != MountKind::kSymlink && !outside.empty() &&
        statx(AT_FDCWD, outside.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) == 0) {
      key += " " + std::to_string(info.stx_dev_major) + "." + std::to_string(info.stx_dev_minor) +
             ":" + std::to_string(info.stx_ino) + ":" + std::to_string(info.stx_rdev_major) + "." +
             std::to_string(info.stx_rdev_minor);
      if ((info.stx_mask & STATX_BTIME) != 0) {
        key += ":" + std::to_string(info.stx_btime.tv_sec) + "." +
               std::to_string(info.stx_btime.tv_nsec);
      }
    }
    key += "\n";
  }
  return key;
}

// Builds the box's file system for the match to keep (see buildFileSystem), in a helper of a mount
// namespace of its own that waits until the launcher has kept the namespace. False on failure:
// the box then builds its own.
bool makeKeptFileSystem(const ChildPlan& plan, int idmapFd, MatchState& match,
                        const std::string& key) {
  UniqueFd reportRead, reportWrite, releaseRead, releaseWrite;
  if (!openPipe(reportRead, reportWrite) || !openPipe(releaseRead, releaseWrite)) return false;
  // The helper reports a failure as the box does, on its own pipe.
  ChildState state = makeChildState(plan, reportWrite.get());
  state.idmapFd = idmapFd;
  const pid_t helper = cloneInto(CLONE_NEWNS, nullptr);
  if (helper == 0) {
    releaseWrite.reset();
    umask(0);
    buildFileSystem(plan, state, true, nullptr);
    const char built = 0;
    writeAll(reportWrite.get(), &built, 1);
    // Ends once the launcher has kept the namespace, or has died.
    char ignored = 0;
    while (read(releaseRead.get(), &ignored, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  reportWrite.reset();
  releaseRead.reset();
  bool kept = false;
  if (helper > 0) {
    char first = 1;
    if (read(reportRead.get(), &first, 1) == 1 && first == 0) {
      kept = match.keepMountNamespace(helper, key);
    }
    releaseWrite.reset();
    waitpid(helper, nullptr, 0);
  }
  return kept;
}

// What the box takes up of its match (see MatchState). A root caller keeps the namespaces that
// hold nothing of a player's from turn to turn of a match: the box is then cloned into the
// match's network namespace, IPC namespace and file system.
struct MatchShare {
  std::optional<MatchState> match;
  bool ipcKept = false;
  UniqueFd keptMount;  // the match's mount namespace, or none when the box builds its own
};

void joinMatch(const BoxSetup& setup, const Identity& identity, ChildPlan& plan,
               MatchShare& share) {
  std::optional<MatchState>& match = share.match;
  if (identity.asRoot && setup.judge > 0) match.emplace(setup.judge);
  plan.loopbackUp = match && match->enterNetwork();
  // The player may not use System V IPC (see playerSyscallFilter): where the filter is set, the box
  // needs no IPC namespace of its own.
  share.ipcKept = match && !plan.filter.empty() && match->enterIpc();
  // The match's file system, made now if none was kept for this one.
  if (match && match->usable()) {
    const std::string key = fileSystemKey(setup, identity);
    share.keptMount = match->openMountNamespace(key);
    if (!share.keptMount.valid()) {
      const UniqueFd idmap =
          match->openIdmap(identity.callerUid, identity.callerGid, identity.uid, identity.gid);
      if (idmap.valid() && makeKeptFileSystem(plan, idmap.get(), *match, key)) {
        share.keptMount = match->openMountNamespace(key);
      }
    }
  }
  plan.keptMountFd = share.keptMount.get();
}

// The run's groups, the match's where it has them.
RunCgroups makeRunCgroups(const SandboxLimits& limits, const MatchShare& share, bool inKeeper) {
  const bool matchGroups = share.match && share.match->usable();
  // The box's first process counts as one of the run's processes.
  const std::int64_t processes = limits.processes + 1;
  return RunCgroups(limits.memoryBytes, processes, limits.cpus,
                    matchGroups ? share.match->groupName() : std::string(),
                    matchGroups ? share.match->limitsStamp("pids" + std::to_string(processes) +
                                                           "-cpus" + std::to_string(limits.cpus))
                                : std::string(),
                    inKeeper);
}

// Holds this process, and with it the box's first process and the player until just before its
// exec, to the processor it runs on now; `callerCpus` gets the processors it could run on before.
// A turn is a chain of short processes, each waiting for the one before: on one processor each
// hands over to the next without waking another, idle one, which on a virtual machine costs more
// than the work itself. The launcher and the box's first process keep to it for the whole turn,
// in which they only wait, mostly for what ends there too. False when that cannot be had.
bool holdToThisProcessor(cpu_set_t& callerCpus) {
  const int processor = sched_getcpu();
  if (processor < 0 || sched_getaffinity(0, sizeof callerCpus, &callerCpus) != 0) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0;
}

// While the child builds the system part of the box: for a root caller the idmap namespace
// first, which the child needs for the player's folders; the child needs its cgroups only before
// the player starts. In a user namespace the child waits for its ids and its cgroups before
// anything. A root caller's box moves itself into its groups with `tasksFiles`; another's is
// moved in here. Returns why the box cannot go on, or nothing.
std::string handOver(pid_t box, const ChildPlan& plan, bool keptFileSystem, MatchState* match,
                     const RunCgroups& cgroups, std::vector<UniqueFd> tasksFiles, int goSocket) {
  const Identity& identity = plan.identity;
  std::string error;
  if (identity.asRoot && !keptFileSystem) {
    const UniqueFd idmap =
        match != nullptr
            ? match->openIdmap(identity.callerUid, identity.callerGid, identity.uid, identity.gid)
            : makeIdmapNamespace(identity.callerUid, identity.callerGid, identity.uid, identity.gid,
                                 "");
    if (!idmap.valid() || !sendIdmap(goSocket, idmap.get())) {
      error = std::string("nelze vytvorit uzivatelsky prostor pro mapovani vlastnika: ") +
              std::strerror(errno);
    }
  }
  // The match's first turn clears what ended matches left.
  if (match != nullptr && match->madeNow()) cgroups.removeStaleGroups(&MatchState::isStaleName);
  if (error.empty() && tasksFiles.empty() && !cgroups.adopt(box)) {
    error = "nelze presunout prostor do jeho cgroup";
  }
  if (error.empty() && !identity.asRoot && !mapOwnIds(box, identity)) {
    error = std::string("nelze mapovat uzivatele: ") + std::strerror(errno);
  }
  if (!error.empty()) return error;
  {
    const std::vector<UniqueFd> parents = cgroups.openParents();
    std::vector<int> fds;
    for (const UniqueFd& fd : tasksFiles) fds.push_back(fd.get());
    for (const UniqueFd& fd : parents) fds.push_back(fd.get());
    sendGroupsReady(goSocket, cgroups.limitsMemory(), cgroups.limitsProcesses(), fds,
                    tasksFiles.size(), cgroups.name());
    tasksFiles.clear();
  }
  // The player will run on this processor: held here, this process would have to share it with
  // a busy player to look at the folder and the memory every 25 ms. Let go, it wakes where a
  // processor is free, and where the box's first process is (which stays) when that one wakes
  // it at the end.
  if (plan.heldToOneProcessor) sched_setaffinity(0, sizeof plan.callerCpus, &plan.callerCpus);
  return "";
}

std::string readAll(int fd) {
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// The box's first process once it has ended: its status and what the kernel counted of it.
struct Reaped {
  int status = 0;
  rusage usage{};
};

void reap(pid_t box, Reaped& reaped) {
  while (wait4(box, &reaped.status, 0, &reaped.usage) < 0 && errno == EINTR) {
  }
}

// The run's figures: the groups' where they count, the box's first process's otherwise.
SandboxRun runFigures(std::int64_t wallNs, const CgroupFigures& figures, const rusage& usage,
                      int status, bool memoryFilled, bool folderTooLarge) {
  SandboxRun run;
  run.wallMs = wallNs / 1'000'000;
  run.cpuMs = figures.cpuTimeNs >= 0
                  ? figures.cpuTimeNs / 1'000'000
                  : (std::int64_t{usage.ru_utime.tv_sec} + usage.ru_stime.tv_sec) * 1000 +
                        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
  run.peakMemoryKib =
      figures.peakMemoryBytes >= 0 ? figures.peakMemoryBytes / 1024 : usage.ru_maxrss;
  run.killedBySignal = WIFSIGNALED(status);
  run.status = run.killedBySignal ? WTERMSIG(status) : WEXITSTATUS(status);
  run.limit = memoryFilled ? SandboxLimit::kMemory : limitHit(figures, status);
  if (folderTooLarge && run.limit == SandboxLimit::kNone) run.limit = SandboxLimit::kFileSize;
  return run;
}

// The box's first process, cloned, and what the launcher keeps of it.
struct ClonedBox {
  pid_t pid = -1;
  UniqueFd pidfd;
  bool keptFileSystem = false;  // it takes up the match's file system
  // A root caller's box moves itself into its groups with these (see handOver).
  std::vector<UniqueFd> tasksFiles;
};

// Clones the box's first process into its namespaces, where it runs the child's steps (runChild);
// the launcher then closes the box's ends of the channels. Returns why it could not, or nothing.
std::string cloneBox(const ChildPlan& plan, MatchShare& share, const RunCgroups& cgroups,
                     BoxChannels& channels, ClonedBox& box) {
  const bool asRoot = plan.identity.asRoot;
  const std::uint64_t namespaces =
      (kBoxNamespaces & ~(plan.loopbackUp ? CLONE_NEWNET : 0) &
       ~(share.ipcKept ? CLONE_NEWIPC : 0) & ~(share.keptMount.valid() ? CLONE_NEWNS : 0)) |
      (asRoot ? 0 : CLONE_NEWUSER);
  if (asRoot) box.tasksFiles = cgroups.openTasksFiles();
  ChildState childState = makeChildState(plan, plan.errorFd);
  int pidfd = -1;
  box.pid = cloneInto(namespaces, &pidfd);
  if (box.pid == 0) runChild(plan, childState);
  const int cloneError = errno;
  box.pidfd.reset(pidfd);
  channels.closeBoxEnds();
  box.keptFileSystem = share.keptMount.valid();
  share.keptMount.reset();
  if (box.pid < 0) {
    return std::string("jadro odmitlo vytvorit nove jmenne prostory: ") + std::strerror(cloneError);
  }
  return "";
}

// Once the box has ended: whether the command started, the rest of its output, the working
// folder's bounds and the run's figures.
// With `answerFirst` the box's first process is left to reap (the return says so) where the groups
// gave every figure: its end is the teardown of the box's namespaces.
bool collectRun(const BoxSetup& setup, pid_t box, BoxChannels& channels,
                std::optional<LogCopier>& log, const RunCgroups& cgroups, const WatchEnd& seen,
                std::int64_t start, std::int64_t folderBound, bool answerFirst,
                BoxOutcome& outcome) {
  const std::int64_t end = monotonicNs();
  Reaped reaped;
  // Without the player's status, what is left of the box may still be ending: it is waited for
  // before anything is looked at.
  if (!seen.playerEnded) reap(box, reaped);
  channels.goLauncher.reset();
  const std::string childError = readAll(channels.errorRead.get());
  if (!childError.empty()) {
    if (seen.playerEnded) reap(box, reaped);
    outcome.error = childError;
    return false;
  }
  // The player's own ending, unless the box was killed before the player ended.
  const int status = seen.playerEnded ? seen.playerStatus : reaped.status;
  // Every process of the namespace has gone with its first one: the rest of the output is there.
  if (channels.logRead.valid()) drainOutput(channels.logRead.get(), *log);

  clearWorkingFolder(setup.workingFolder, setup.namesToClear);
  const bool folderTooLarge =
      enforceFolderBounds(setup.workingFolder, start, setup.keptNames, folderBound) ||
      seen.folderFilled;
  const CgroupFigures figures = cgroups.figures();
  const bool reapLater =
      seen.playerEnded && answerFirst && figures.cpuTimeNs >= 0 && figures.peakMemoryBytes >= 0;
  if (seen.playerEnded && !reapLater) reap(box, reaped);
  outcome.ran = true;
  outcome.run =
      runFigures(end - start, figures, reaped.usage, status, seen.memoryFilled, folderTooLarge);
  return reapLater;
}

}  // namespace

// The judge's signals to stop the turn arrive here: blocked (`callerMask` gets the mask before),
// they are taken through a signalfd.
UniqueFd takeStopSignals(sigset_t& callerMask) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSignals, signal);
  sigprocmask(SIG_BLOCK, &stopSignals, &callerMask);
  return UniqueFd(signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
}

BoxOutcome runBox(const BoxSetup& setup, const TurnHooks* hooks) {
  BoxOutcome outcome;
  std::optional<BoxIdClaim> idClaim;
  const Identity identity = chooseIdentity(setup.userIds, setup.judge, idClaim);
  if (idClaim && !idClaim->claimed()) {
    outcome.error = idClaim->error();
    return outcome;
  }
  ChildPlan plan = makeChildPlan(setup, identity);
  plan.heldToOneProcessor = holdToThisProcessor(plan.callerCpus);
  if (setup.callerCpus) plan.callerCpus = *setup.callerCpus;
  // A keeper's own signals are its own: the turn's come from its launcher (setup.stopFd).
  UniqueFd signals;
  if (setup.stopFd < 0) {
    signals = takeStopSignals(plan.callerMask);
  } else {
    sigprocmask(SIG_SETMASK, nullptr, &plan.callerMask);
  }
  BoxChannels channels;
  if (!openChannels(channels, setup.logFd >= 0)) {
    outcome.error = std::string("nelze vytvorit rouru: ") + std::strerror(errno);
    return outcome;
  }
  giveBoxEnds(plan, channels);

  const std::int64_t start = monotonicNs();
  MatchShare share;
  joinMatch(setup, identity, plan, share);
  const bool answerFirst = hooks != nullptr && hooks->answered;
  const RunCgroups cgroups = makeRunCgroups(setup.limits, share, answerFirst);
  ClonedBox box;
  outcome.error = cloneBox(plan, share, cgroups, channels, box);
  if (!outcome.error.empty()) return outcome;
  if (hooks != nullptr && hooks->boxStarted) hooks->boxStarted(box.pidfd.get());
  outcome.error = handOver(box.pid, plan, box.keptFileSystem, share.match ? &*share.match : nullptr,
                           cgroups, std::move(box.tasksFiles), channels.goLauncher.get());
  // Whether the command started is read once the box has ended: a failure is written before the
  // box ends, and waiting here for the exec would cost a wake-up of its own on every turn.
  if (!outcome.error.empty()) {
    kill(box.pid, SIGKILL);
    waitpid(box.pid, nullptr, 0);
    return outcome;
  }

  // The command runs. Wait for the box's first process to end, copying its output meanwhile.
  std::optional<LogCopier> log;
  if (setup.logFd >= 0) log.emplace(setup.logFd, setup.logSizeBytes);
  const std::int64_t folderBound =
      setup.limits.folderBytes > 0 ? setup.limits.folderBytes : 8 * setup.limits.fileSizeBytes;
  const WatchEnd seen = watchBox({.box = box.pid,
                                  .pidfd = box.pidfd.get(),
                                  .signals = setup.stopFd >= 0 ? setup.stopFd : signals.get(),
                                  .ancestors = &setup.watchedProcesses,
                                  .statusFd = channels.statusRead.get(),
                                  .output = &channels.logRead,
                                  .log = log ? &*log : nullptr,
                                  .workingFolder = setup.workingFolder,
                                  .folderBound = folderBound,
                                  .fileSizeBytes = setup.limits.fileSizeBytes,
                                  .startNs = start},
                                 cgroups);
  outcome.stopSignal = seen.stopSignal;
  const bool reapLater = collectRun(setup, box.pid, channels, log, cgroups, seen, start,
                                    folderBound, answerFirst, outcome);
  if (answerFirst) hooks->answered(outcome);
  if (reapLater) {
    Reaped reaped;
    reap(box.pid, reaped);
  }
  if (answerFirst) cgroups.renewKeptMemoryGroup();
  return outcome;
}

}  // namespace tessor::sandbox
