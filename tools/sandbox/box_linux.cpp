#include "tools/sandbox/box_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

#include "tools/sandbox/box_child_linux.h"
#include "tools/sandbox/box_child_plan_linux.h"
#include "tools/sandbox/box_file_system_linux.h"
#include "tools/sandbox/box_go_message_linux.h"
#include "tools/sandbox/box_identity_linux.h"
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

void closeIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Copies the player's output into the log while the log is below its bound, then reads and drops
// a little more, so that a player that prints a few lines past the bound goes on as before. Past
// that the pipe is closed, and writing to it fails (EPIPE, SIGPIPE) at the player's cost: read
// and dropped without end, a player's output cost the launcher more CPU time than it cost the
// player (1.5 to 2.8 s for three seconds of write or vmsplice), none of it counted as the player's.
class LogCopier {
 public:
  // What a run may write past the log's bound before its output is closed: at most a couple of
  // milliseconds of the launcher's time to read.
  static constexpr std::int64_t kMostDroppedBytes = std::int64_t{4} << 20;

  LogCopier(int logFd, std::int64_t bound) : logFd_(logFd) {
    struct stat info {};
    const std::int64_t size = fstat(logFd, &info) == 0 ? info.st_size : 0;
    room_ = std::max<std::int64_t>(0, bound - size);
  }

  // False at the end of the output, or once the run has written kMostDroppedBytes past the bound:
  // the pipe is to be closed then.
  bool copy(int pipeFd) {
    char buffer[65536];
    const ssize_t got = read(pipeFd, buffer, sizeof buffer);
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) return false;
    const std::int64_t kept = std::min<std::int64_t>(got, room_);
    if (kept > 0 && writeAll(logFd_, buffer, static_cast<std::size_t>(kept))) room_ -= kept;
    dropped_ += got - kept;
    return dropped_ < kMostDroppedBytes;
  }

 private:
  int logFd_;
  std::int64_t room_ = 0;
  std::int64_t dropped_ = 0;
};

// Ends a box whose player has not ended. Where no control group counts the run's processor time,
// the box's first process is asked to: it kills and reaps everything in the box, so that every
// process's time counts in its own, and sends the player's status as ever. Killed, it would leave
// the rest of its namespace to the kernel, which reaps it unseen. One that has not ended by the
// next look (stopped, say) is killed all the same.
class BoxEnding {
 public:
  BoxEnding(pid_t box, bool askFirst) : box_(box), askFirst_(askFirst) {}

  void begin(std::int64_t nowNs) {
    if (begunNs_ != 0) return;
    begunNs_ = nowNs;
    killed_ = !askFirst_ || kill(box_, kEndRunSignal) != 0;
    if (killed_) kill(box_, SIGKILL);
  }

  void killIfLate(std::int64_t nowNs, std::int64_t graceNs) {
    if (begunNs_ == 0 || killed_ || nowNs - begunNs_ < graceNs) return;
    kill(box_, SIGKILL);
    killed_ = true;
  }

 private:
  pid_t box_;
  bool askFirst_;
  std::int64_t begunNs_ = 0;
  bool killed_ = false;
};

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
bool makeKeptFileSystem(ChildPlan& plan, MatchState& match, const std::string& key) {
  int report[2] = {-1, -1};
  int release[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  if (pipe2(release, O_CLOEXEC) != 0) {
    closeIfOpen(report[0]);
    closeIfOpen(report[1]);
    return false;
  }
  // The helper reports a failure as the box does, on its own pipe.
  const int errorFd = plan.errorFd;
  plan.errorFd = report[1];
  const pid_t helper = cloneInto(CLONE_NEWNS, nullptr);
  if (helper == 0) {
    close(release[1]);
    umask(0);
    buildFileSystem(plan, true);
    const char built = 0;
    writeAll(report[1], &built, 1);
    // Ends once the launcher has kept the namespace, or has died.
    char ignored = 0;
    while (read(release[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  plan.errorFd = errorFd;
  closeIfOpen(report[1]);
  closeIfOpen(release[0]);
  bool kept = false;
  if (helper > 0) {
    char first = 1;
    if (read(report[0], &first, 1) == 1 && first == 0) kept = match.keepMountNamespace(helper, key);
    closeIfOpen(release[1]);
    waitpid(helper, nullptr, 0);
  }
  closeIfOpen(release[1]);
  closeIfOpen(report[0]);
  return kept;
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

}  // namespace

BoxOutcome runBox(const BoxSetup& setup) {
  BoxOutcome outcome;
  std::optional<BoxIdClaim> idClaim;
  const Identity identity = chooseIdentity(setup.userIds, setup.judge, idClaim);
  if (idClaim && !idClaim->claimed()) {
    outcome.error = idClaim->error();
    return outcome;
  }

  // The judge's signals to stop the turn arrive here; they are taken through a signalfd.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSignals, signal);
  ChildPlan plan = makeChildPlan(setup, identity);
  plan.heldToOneProcessor = holdToThisProcessor(plan.callerCpus);
  sigprocmask(SIG_BLOCK, &stopSignals, &plan.callerMask);
  int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);

  int errorPipe[2] = {-1, -1};
  int goSocket[2] = {-1, -1};
  int logPipe[2] = {-1, -1};
  int statusPipe[2] = {-1, -1};
  if (pipe2(errorPipe, O_CLOEXEC) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, goSocket) != 0 ||
      pipe2(statusPipe, O_CLOEXEC) != 0 || (setup.logFd >= 0 && pipe2(logPipe, O_CLOEXEC) != 0)) {
    outcome.error = std::string("nelze vytvorit rouru: ") + std::strerror(errno);
    return outcome;
  }
  plan.errorFd = errorPipe[1];
  plan.goFd = goSocket[0];
  plan.outputFd = logPipe[1];
  plan.outputReadFd = logPipe[0];
  plan.statusFd = statusPipe[1];

  const std::int64_t start = monotonicNs();
  // A root caller keeps the namespaces that hold nothing of a player's from turn to turn of a
  // match (see MatchState): the box is then cloned into the match's network namespace.
  std::optional<MatchState> match;
  if (identity.asRoot && setup.judge > 0) match.emplace(setup.judge);
  plan.loopbackUp = match && match->enterNetwork();
  // The player may not use System V IPC (see playerSyscallFilter): where the filter is set, the box
  // needs no IPC namespace of its own.
  const bool ipcKept = match && !plan.filter.empty() && match->enterIpc();
  // The match's file system, made now if none was kept for this one.
  if (match && match->usable()) {
    const std::string key = fileSystemKey(setup, identity);
    plan.keptMountFd = match->openMountNamespace(key);
    if (plan.keptMountFd < 0) {
      plan.idmapFd =
          match->openIdmap(identity.callerUid, identity.callerGid, identity.uid, identity.gid);
      if (plan.idmapFd >= 0 && makeKeptFileSystem(plan, *match, key)) {
        plan.keptMountFd = match->openMountNamespace(key);
      }
      closeIfOpen(plan.idmapFd);
    }
  }
  int pidfd = -1;
  const std::uint64_t namespaces =
      (kBoxNamespaces & ~(plan.loopbackUp ? CLONE_NEWNET : 0) & ~(ipcKept ? CLONE_NEWIPC : 0) &
       ~(plan.keptMountFd >= 0 ? CLONE_NEWNS : 0)) |
      (identity.asRoot ? 0 : CLONE_NEWUSER);
  // The run's groups. A root caller's box moves itself into them before it starts the player (the
  // box's first process counts as one of the run's processes); another's is moved in by the
  // launcher.
  const bool matchGroups = match && match->usable();
  const std::int64_t processes = setup.limits.processes + 1;
  RunCgroups cgroups(setup.limits.memoryBytes, processes, setup.limits.cpus,
                     matchGroups ? match->groupName() : std::string(),
                     matchGroups ? match->limitsStamp("pids" + std::to_string(processes) + "-cpus" +
                                                      std::to_string(setup.limits.cpus))
                                 : std::string());
  std::vector<int> tasksFiles = identity.asRoot ? cgroups.openTasksFiles() : std::vector<int>();
  plan.launcherPidfd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  const pid_t child = cloneInto(namespaces, &pidfd);
  const bool keptFileSystem = plan.keptMountFd >= 0;
  if (child == 0) runChild(plan);
  const int cloneError = errno;
  closeIfOpen(plan.launcherPidfd);
  closeIfOpen(errorPipe[1]);
  closeIfOpen(goSocket[0]);
  closeIfOpen(logPipe[1]);
  closeIfOpen(statusPipe[1]);
  if (child < 0) {
    for (int& fd : tasksFiles) closeIfOpen(fd);
    outcome.error =
        std::string("jadro odmitlo vytvorit nove jmenne prostory: ") + std::strerror(cloneError);
    return outcome;
  }

  // While the child builds the system part of the box: for a root caller the idmap namespace
  // first, which the child needs for the player's folders; the child needs its cgroups only before
  // the player starts. In a user namespace the child waits for its ids and its cgroups before
  // anything.
  bool ready = true;
  closeIfOpen(plan.keptMountFd);
  if (identity.asRoot && !keptFileSystem) {
    int idmapFd =
        match ? match->openIdmap(identity.callerUid, identity.callerGid, identity.uid, identity.gid)
              : makeIdmapNamespace(identity.callerUid, identity.callerGid, identity.uid,
                                   identity.gid, "");
    ready = idmapFd >= 0 && sendGo(goSocket[1], kGoIdmap, {idmapFd});
    if (!ready) {
      outcome.error = std::string("nelze vytvorit uzivatelsky prostor pro mapovani vlastnika: ") +
                      std::strerror(errno);
    }
    closeIfOpen(idmapFd);
  }
  // The match's first turn clears what ended matches left.
  if (match && match->madeNow()) cgroups.removeStaleGroups(&MatchState::isStaleName);
  if (ready && tasksFiles.empty()) {
    ready = cgroups.adopt(child);
    if (!ready) outcome.error = "nelze presunout prostor do jeho cgroup";
  }
  if (ready && !identity.asRoot) {
    ready = mapOwnIds(child, identity);
    if (!ready) outcome.error = std::string("nelze mapovat uzivatele: ") + std::strerror(errno);
  }
  if (ready) {
    const char limits = static_cast<char>((cgroups.limitsMemory() ? kGoMemory : 0) |
                                          (cgroups.limitsProcesses() ? kGoProcesses : 0) |
                                          (tasksFiles.size() << kGoTasksShift));
    std::vector<int> fds = tasksFiles;
    const std::vector<int> parents = cgroups.openParents();
    fds.insert(fds.end(), parents.begin(), parents.end());
    sendGo(goSocket[1], limits, fds, cgroups.name());
    for (int& fd : fds) closeIfOpen(fd);
    tasksFiles.clear();
    // The player will run on this processor: held here, this process would have to share it with
    // a busy player to look at the folder and the memory every 25 ms. Let go, it wakes where a
    // processor is free, and where the box's first process is (which stays) when that one wakes
    // it at the end.
    if (plan.heldToOneProcessor) sched_setaffinity(0, sizeof plan.callerCpus, &plan.callerCpus);
  }
  for (int& fd : tasksFiles) closeIfOpen(fd);

  // Whether the command started is read once the box has ended: a failure is written before the
  // box ends, and waiting here for the exec would cost a wake-up of its own on every turn.
  if (!ready) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    closeIfOpen(errorPipe[0]);
    closeIfOpen(goSocket[1]);
    closeIfOpen(pidfd);
    closeIfOpen(logPipe[0]);
    closeIfOpen(statusPipe[0]);
    closeIfOpen(signals);
    return outcome;
  }

  // The command runs. Wait for the box's first process to end, copying its output meanwhile.
  // The judge may be an ancestor further up than the parent (behind wrappers): if it or any
  // process between goes, nothing of the turn may stay.
  const std::vector<int>& ancestors = setup.watchedProcesses;
  std::optional<LogCopier> log;
  if (setup.logFd >= 0) log.emplace(setup.logFd, setup.logSizeBytes);
  bool outputOpen = logPipe[0] >= 0;
  // The working folder is looked at every kFolderCheckNs while the player runs, not only after:
  // within one turn a player could otherwise fill the disk, bytes or inodes, as fast as it
  // writes. An honest turn is over before the first look.
  constexpr std::int64_t kFolderCheckNs = 25'000'000;
  const std::int64_t folderBound =
      setup.limits.folderBytes > 0 ? setup.limits.folderBytes : 8 * setup.limits.fileSizeBytes;
  std::int64_t nextCheck = start + kFolderCheckNs;
  // Between the looks the file system's free room is read every kFreeRoomCheckNs: a loss of more
  // than the room the last look left the folder (at most kMostFreeRoomLoss, and that before the
  // first look) brings the next one forward. Written as fast as 16 processes could, 850 MiB
  // reached the disk in the 25 ms before the first look.
  constexpr std::int64_t kFreeRoomCheckNs = 5'000'000;
  constexpr std::int64_t kMostFreeRoomLoss = std::int64_t{16} << 20;
  constexpr std::int64_t kLeastFreeRoomLoss = std::int64_t{64} << 10;
  std::int64_t freeRoomLoss = kMostFreeRoomLoss;
  FreeRoomWatch freeRoom(setup.workingFolder);
  std::int64_t nextFreeRoomCheck = start + kFreeRoomCheckNs;
  bool folderFilled = false;
  bool memoryFilled = false;
  BoxEnding ending(child, !cgroups.countsCpuTime());
  // The box's first process sends the player's wait status once every other process of the box
  // has ended and been reaped: from then on nothing of the player's can change the working folder
  // or the figures, which are taken while that process and its namespaces are still going away.
  int playerStatus = 0;
  bool playerEnded = false;
  bool statusOpen = true;
  for (;;) {
    std::vector<pollfd> watched = {{pidfd, POLLIN, 0}, {signals, POLLIN, 0}};
    for (const int fd : ancestors) watched.push_back({fd, POLLIN, 0});
    const std::size_t statusAt = watched.size();
    if (statusOpen) watched.push_back({statusPipe[0], POLLIN, 0});
    if (outputOpen) watched.push_back({logPipe[0], POLLIN, 0});
    const std::int64_t wake = folderFilled ? nextCheck : std::min(nextCheck, nextFreeRoomCheck);
    const int timeoutMs =
        static_cast<int>(std::max<std::int64_t>(0, wake - monotonicNs()) / 1'000'000 + 1);
    const int ready = poll(watched.data(), watched.size(), timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!folderFilled && monotonicNs() >= nextFreeRoomCheck) {
      if (freeRoom.lostMoreThan(freeRoomLoss)) nextCheck = 0;
      nextFreeRoomCheck = monotonicNs() + kFreeRoomCheckNs;
    }
    if (monotonicNs() >= nextCheck) {
      ending.killIfLate(monotonicNs(), kFolderCheckNs);
      std::int64_t folderBytes = 0;
      if (!folderFilled && folderOverBounds(setup.workingFolder, folderBound, folderBytes)) {
        folderFilled = true;
        // Every writer at once: the box's first process may wait for its cpu group's next period
        // before it can end and take the others with it. Where no group counts the run's time,
        // that process is asked to end them instead (see BoxEnding).
        if (cgroups.countsCpuTime()) cgroups.killEveryProcess();
        ending.begin(monotonicNs());
      }
      freeRoom.rearm();
      freeRoomLoss = std::clamp(folderBound - folderBytes, kLeastFreeRoomLoss, kMostFreeRoomLoss);
      // A box whose memory ran out ends there: what the kernel killed is gone, and what is left
      // may be stuck in the kernel until it gets some room (see loosenMemoryLimit).
      if (!memoryFilled && cgroups.memoryLimitReached()) {
        memoryFilled = true;
        cgroups.killEveryProcess();
        kill(child, SIGKILL);
        cgroups.loosenMemoryLimit();
      }
      nextCheck = monotonicNs() + kFolderCheckNs;
    }
    if (ready == 0) continue;
    int stop = 0;
    if ((watched[1].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (read(signals, &info, sizeof info) == sizeof info) stop = static_cast<int>(info.ssi_signo);
    }
    for (std::size_t i = 0; i < ancestors.size(); ++i) {
      if ((watched[2 + i].revents & POLLIN) != 0) stop = SIGHUP;
    }
    if (stop != 0 && outcome.stopSignal == 0) {
      outcome.stopSignal = stop;
      ending.begin(monotonicNs());
    }
    if (outputOpen && (watched.back().revents & (POLLIN | POLLHUP)) != 0) {
      outputOpen = log->copy(logPipe[0]);
      if (!outputOpen) closeIfOpen(logPipe[0]);
    }
    if (statusOpen && (watched[statusAt].revents & (POLLIN | POLLHUP)) != 0) {
      // Anything but a whole status is a box that ended without one (killed, or failed).
      ssize_t got = 0;
      while ((got = read(statusPipe[0], &playerStatus, sizeof playerStatus)) < 0 &&
             errno == EINTR) {
      }
      playerEnded = got == sizeof playerStatus;
      statusOpen = false;
      if (playerEnded) break;
    }
    if ((watched[0].revents & POLLIN) != 0) break;
  }
  const std::int64_t end = monotonicNs();
  int boxStatus = 0;
  rusage usage{};
  const auto reapBox = [&] {
    while (wait4(child, &boxStatus, 0, &usage) < 0 && errno == EINTR) {
    }
  };
  // Without the player's status, what is left of the box may still be ending: it is waited for
  // before anything is looked at.
  if (!playerEnded) reapBox();
  closeIfOpen(goSocket[1]);
  std::string childError;
  char buffer[512];
  for (;;) {
    const ssize_t got = read(errorPipe[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    childError.append(buffer, static_cast<std::size_t>(got));
  }
  closeIfOpen(errorPipe[0]);
  if (!childError.empty()) {
    if (playerEnded) reapBox();
    outcome.error = childError;
    closeIfOpen(pidfd);
    closeIfOpen(logPipe[0]);
    closeIfOpen(statusPipe[0]);
    closeIfOpen(signals);
    return outcome;
  }
  // The player's own ending, unless the box was killed before the player ended.
  const int status = playerEnded ? playerStatus : boxStatus;
  closeIfOpen(statusPipe[0]);
  // Every process of the namespace has gone with its first one: the rest of the output is there.
  if (outputOpen) {
    fcntl(logPipe[0], F_SETFL, O_NONBLOCK);
    while (log->copy(logPipe[0])) {
      pollfd more{logPipe[0], POLLIN, 0};
      if (poll(&more, 1, 0) <= 0) break;
    }
  }
  closeIfOpen(logPipe[0]);
  closeIfOpen(pidfd);
  closeIfOpen(signals);

  clearWorkingFolder(setup.workingFolder, setup.namesToClear);
  const bool folderTooLarge =
      enforceFolderBounds(setup.workingFolder, start, setup.keptNames, folderBound) || folderFilled;
  const CgroupFigures figures = cgroups.figures();
  if (playerEnded) reapBox();
  outcome.ran = true;
  SandboxRun& run = outcome.run;
  run.wallMs = (end - start) / 1'000'000;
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
  return outcome;
}

}  // namespace tessor::sandbox
