#include "tools/sandbox/box_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "tools/sandbox/box_identity_linux.h"
#include "tools/sandbox/cgroup_linux.h"
#include "tools/sandbox/folder_bounds_linux.h"
#include "tools/sandbox/held_files_linux.h"
#include "tools/sandbox/match_state_linux.h"
#include "tools/sandbox/syscall_filter_linux.h"

extern char** environ;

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

constexpr int kExitBoxFailed = 125;
// The launcher's request to the box's first process to end the run (see BoxEnding).
constexpr int kEndRunSignal = SIGUSR1;
// The box's own tmpfs root holds only folders, links, device nodes and mount points.
constexpr char kRootOptions[] = "mode=0755,size=1m,nr_inodes=4096";
// Where the caller's file system stays reachable while the box is built, inside the new root.
constexpr char kOldRoot[] = "/.oldroot";
constexpr char kBuildRoot[] = "/tmp";
constexpr char kBuildOldRoot[] = "/tmp/.oldroot";
constexpr char kEmptyFile[] = "/.empty";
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

bool writeFileText(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = writeAll(fd, text.data(), text.size());
  close(fd);
  return written;
}

// The ids the player runs as, and how the box is owned.
struct Identity {
  bool asRoot = false;  // the caller is root: no user namespace, the player becomes `uid`
  uid_t callerUid = 0;
  gid_t callerGid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The player's ids. A root caller's player takes an id of its own for the box's life (see
// BoxIdClaim), held in `claim`; otherwise it keeps the caller's, mapped to themselves in a user
// namespace of its own.
Identity chooseIdentity(const BoxSetup& setup, std::optional<BoxIdClaim>& claim) {
  Identity identity;
  identity.callerUid = geteuid();
  identity.callerGid = getegid();
  identity.asRoot = identity.callerUid == 0;
  if (!identity.asRoot) {
    identity.uid = identity.callerUid;
    identity.gid = identity.callerGid;
    return identity;
  }
  // The judge's pid, so that a match's turns keep one id and with it their kept file system.
  claim.emplace(setup.userIds,
                static_cast<std::uint64_t>(setup.judge != 0 ? setup.judge : getpid()));
  identity.uid = claim->id();
  identity.gid = claim->id();
  return identity;
}

int lastCapability() {
  int last = CAP_LAST_CAP;
  const int fd = open("/proc/sys/kernel/cap_last_cap", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[16] = {};
    if (read(fd, text, sizeof text - 1) > 0) last = std::atoi(text);
    close(fd);
  }
  return last;
}

// Everything the child needs, as C strings made before the clone.
struct ChildPlan {
  struct Step {
    MountKind kind;
    std::string source;  // under kOldRoot, or a link's target
    std::string target;
    std::vector<std::string> folders;  // to create first, outer ones first
  };
  std::vector<Step> steps;
  // The steps that lie on the private /tmp, by their index: passages, and the program folders
  // and files mounted there but for those inside another (which come along with it). The trees
  // taken up from the kept file system go in `inTmpTrees` (see enterKeptFileSystem).
  std::vector<std::size_t> inTmp;
  mutable std::vector<int> inTmpTrees;
  std::string tmpOptions;
  std::string workingFolder;
  std::vector<std::string> argvStrings;
  std::vector<char*> argv;
  std::vector<std::string> envStrings;
  std::vector<char*> env;
  Identity identity;
  int lastCap = CAP_LAST_CAP;
  // Set in the child by the launcher's go message: the idmap namespace (root only) and which
  // limits the cgroups took on.
  mutable int idmapFd = -1;
  int errorFd = -1;        // write end: why the box failed
  int goFd = -1;           // the child's end of the go socket: see waitForGo
  int outputFd = -1;       // write end of the log pipe, or -1 for /dev/null
  int outputReadFd = -1;   // the launcher's end, which the box must not hold open
  int statusFd = -1;       // write end: the player's wait status
  int launcherPidfd = -1;  // the launcher, readable once it has ended; -1 where the kernel has none
  std::vector<sock_filter> filter;
  mutable mode_t callerUmask = 022;
  // Pairs of (parent folder, parent's cgroup.procs) of the run's cgroups, from the go message.
  static constexpr int kMostCleanupFds = 8;
  mutable int cleanupFds[kMostCleanupFds] = {};
  mutable int cleanupCount = 0;
  // The tasks files of the run's groups (memory, pids, cpu, cpuacct), for a root caller's box to
  // move itself into them before it starts the player (see RunCgroups::openTasksFiles), from the
  // go message.
  static constexpr int kMostTasksFds = 4;
  static constexpr int kMostGoFds = kMostTasksFds + kMostCleanupFds;
  mutable int tasksFds[kMostTasksFds] = {};
  mutable int tasksCount = 0;
  // The name of the run's own control groups in each parent, from the go message.
  static constexpr std::size_t kGroupNameSize = 64;
  mutable char groupName[kGroupNameSize] = {};
  bool loopbackUp = false;  // the box is in the match's network namespace, whose loopback is up
  // The match's mount namespace, whose file system the box takes up (see MatchState), or -1 when
  // the box builds its own.
  int keptMountFd = -1;
  mutable bool memoryByCgroup = false;
  mutable bool processesByCgroup = false;
  SandboxLimits limits;
  sigset_t callerMask;
  // The processors the caller may run on, which the player gets back when the launcher has held
  // the box to its own processor (see holdToThisProcessor): before its exec, or just after it
  // where the box's first process can hold the player there through the exec (see
  // startPlayerHeld).
  cpu_set_t callerCpus;
  bool heldToOneProcessor = false;
  // Set by startPlayerHeld: whether the player is born real-time (the box's first process is then)
  // and the ordinary policy and priority it takes at once, the caller's but never a real-time one.
  mutable bool heldThroughExec = false;
  mutable bool playerBornRealTime = false;
  mutable int playerPolicy = SCHED_OTHER;
  mutable sched_param playerPriority{};
};

std::vector<std::string> parentFolders(const std::string& path) {
  std::vector<std::string> folders;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    folders.push_back(path.substr(0, slash));
  }
  return folders;
}

ChildPlan makeChildPlan(const BoxSetup& setup, const Identity& identity) {
  ChildPlan plan;
  for (const MountStep& step : setup.mounts) {
    ChildPlan::Step child{step.kind, step.source, step.target, parentFolders(step.target)};
    if (step.kind != MountKind::kSymlink && !step.source.empty()) {
      child.source = kOldRoot + step.source;
    }
    plan.steps.push_back(child);
  }
  plan.tmpOptions = "mode=1777,size=" + std::to_string(setup.limits.memoryBytes);
  std::string privateTmp;
  for (const MountStep& step : setup.mounts) {
    if (step.kind == MountKind::kPrivateTmp) privateTmp = step.target + "/";
  }
  std::vector<std::string> takenUp;
  for (std::size_t i = 0; i < setup.mounts.size() && !privateTmp.empty(); ++i) {
    const MountStep& step = setup.mounts[i];
    const bool program =
        step.kind == MountKind::kProgramFolder || step.kind == MountKind::kProgramFile;
    if ((!program && step.kind != MountKind::kPassage) || !step.target.starts_with(privateTmp)) {
      continue;
    }
    const bool inside = std::any_of(takenUp.begin(), takenUp.end(), [&](const std::string& outer) {
      return step.target.starts_with(outer + "/");
    });
    if (inside) continue;
    if (program) takenUp.push_back(step.target);
    plan.inTmp.push_back(i);
  }
  plan.inTmpTrees.assign(plan.inTmp.size(), -1);
  // The player starts in the working folder as the box shows it, wherever it lies outside.
  plan.workingFolder = kBoxFolder;
  plan.argvStrings = setup.command;
  for (std::string& word : plan.argvStrings) plan.argv.push_back(word.data());
  plan.argv.push_back(nullptr);
  plan.envStrings = setup.environment;
  for (std::string& variable : plan.envStrings) plan.env.push_back(variable.data());
  plan.env.push_back(nullptr);
  plan.identity = identity;
  plan.lastCap = lastCapability();
  plan.filter = playerSyscallFilter();
  plan.limits = setup.limits;
  return plan;
}

// ---- The child, between clone and exec ----

[[noreturn]] void failChild(const ChildPlan& plan, const char* what, const std::string& where) {
  const int error = errno;
  std::string message = std::string(what);
  if (!where.empty()) message += " '" + where + "'";
  message += ": ";
  message += std::strerror(error);
  writeAll(plan.errorFd, message.data(), message.size());
  _exit(kExitBoxFailed);
}

void makeFolders(const ChildPlan& plan, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      failChild(plan, "nelze vytvorit slozku", folder);
    }
  }
}

void setMountFlags(const ChildPlan& plan, const std::string& target, std::uint64_t flags,
                   bool recursive) {
  mount_attr attr{};
  attr.attr_set = flags;
  if (mount_setattr(AT_FDCWD, target.c_str(), recursive ? AT_RECURSIVE : 0, &attr, sizeof attr) !=
      0) {
    failChild(plan, "nelze nastavit pripojeni", target);
  }
}

// What a folder or a program file of the caller's is mounted on: the folders on the way, then an
// empty folder, or an empty file for a program file.
void makeMountPoint(const ChildPlan& plan, const ChildPlan::Step& step) {
  makeFolders(plan, step.folders);
  if (step.kind == MountKind::kProgramFile) {
    const int placeholder = open(step.target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
    if (placeholder < 0) failChild(plan, "nelze vytvorit", step.target);
    close(placeholder);
  } else {
    makeFolders(plan, {step.target});
  }
}

// A folder of the caller's, mapped to the player's ids when the caller is root.
void bindFolder(const ChildPlan& plan, const ChildPlan::Step& step, std::uint64_t flags) {
  makeMountPoint(plan, step);
  if (plan.idmapFd < 0) {
    // In a user namespace, mounts below the folder are locked to it: take them along.
    if (mount(step.source.c_str(), step.target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      failChild(plan, "nelze pripojit slozku", step.source.substr(sizeof kOldRoot - 1));
    }
    setMountFlags(plan, step.target, flags, true);
    return;
  }
  const int tree = static_cast<int>(
      open_tree(AT_FDCWD, step.source.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
  if (tree < 0) failChild(plan, "nelze pripojit slozku", step.source.substr(sizeof kOldRoot - 1));
  mount_attr attr{};
  attr.attr_set = flags | MOUNT_ATTR_IDMAP;
  attr.userns_fd = static_cast<std::uint64_t>(plan.idmapFd);
  if (mount_setattr(tree, "", AT_EMPTY_PATH, &attr, sizeof attr) != 0) {
    failChild(plan, "souborovy system nedovoli mapovat vlastnika slozky",
              step.source.substr(sizeof kOldRoot - 1));
  }
  if (move_mount(tree, "", AT_FDCWD, step.target.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
    failChild(plan, "nelze pripojit slozku", step.target);
  }
  close(tree);
}

void runStep(const ChildPlan& plan, const ChildPlan::Step& step) {
  constexpr std::uint64_t kReadOnly = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV;
  switch (step.kind) {
    case MountKind::kSystemFolder:
      makeFolders(plan, {step.target});
      if (mount(step.source.c_str(), step.target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) !=
          0) {
        failChild(plan, "nelze pripojit systemovou slozku", step.target);
      }
      setMountFlags(plan, step.target, kReadOnly, true);
      break;
    case MountKind::kSymlink:
      makeFolders(plan, step.folders);
      if (symlink(step.source.c_str(), step.target.c_str()) != 0) {
        failChild(plan, "nelze vytvorit odkaz", step.target);
      }
      break;
    case MountKind::kPrivateTmp:
      makeFolders(plan, {step.target});
      if (mount("tmpfs", step.target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                plan.tmpOptions.c_str()) != 0) {
        failChild(plan, "nelze pripojit", step.target);
      }
      break;
    case MountKind::kProc:
      makeFolders(plan, {step.target});
      if (mount("proc", step.target.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) !=
          0) {
        failChild(plan, "nelze pripojit vlastni", step.target);
      }
      break;
    case MountKind::kDevice: {
      makeFolders(plan, step.folders);
      struct stat device {};
      if (stat(step.source.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) {
        failChild(plan, "nelze najit zarizeni", step.target);
      }
      // A root caller makes the node itself, cheaper than a mount; in a user namespace only a
      // bind of the caller's node can give one.
      if (plan.identity.asRoot) {
        if (mknod(step.target.c_str(), S_IFCHR | 0666, device.st_rdev) != 0) {
          failChild(plan, "nelze vytvorit zarizeni", step.target);
        }
        break;
      }
      const int placeholder = open(step.target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (placeholder < 0) failChild(plan, "nelze vytvorit", step.target);
      close(placeholder);
      if (mount(step.source.c_str(), step.target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        failChild(plan, "nelze pripojit zarizeni", step.target);
      }
      setMountFlags(plan, step.target, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NOEXEC, false);
      break;
    }
    case MountKind::kPassage:
      // Best effort: inside a folder mounted later it exists already, or is of no use.
      for (const std::string& folder : step.folders) mkdir(folder.c_str(), 0755);
      mkdir(step.target.c_str(), 0755);
      break;
    case MountKind::kProgramFolder:
    case MountKind::kProgramFile:
      bindFolder(plan, step, kReadOnly);
      break;
    case MountKind::kWorkingFolder:
      bindFolder(plan, step, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV);
      break;
    case MountKind::kHiddenFile: {
      // An empty read-only file of the box's own over it: the name stays, the bytes do not.
      const int empty = open(kEmptyFile, O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
      if (empty < 0) failChild(plan, "nelze vytvorit", kEmptyFile);
      close(empty);
      if (mount(kEmptyFile, step.target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        failChild(plan, "nelze skryt soubor", step.target);
      }
      setMountFlags(plan, step.target, kReadOnly | MOUNT_ATTR_NOEXEC, false);
      break;
    }
    case MountKind::kProtectedFile:
      // Bound over itself: the file stays the judge's own, which the player may read; as a mount
      // point it can be neither renamed, removed nor replaced, and the mount is read-only.
      if (mount(step.target.c_str(), step.target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        failChild(plan, "nelze ochranit soubor", step.target);
      }
      setMountFlags(plan, step.target, kReadOnly | MOUNT_ATTR_NOEXEC, false);
      break;
  }
}

bool waitForGo(const ChildPlan& plan);
void dropBoundingSet(const ChildPlan& plan);

// The box's file system, built on a fresh tmpfs root. `forKeeping`: for the match to keep, built
// at once with the idmap namespace at hand, and without the turn's own /tmp and /proc, whose
// mount points stay empty folders.
void buildFileSystem(const ChildPlan& plan, bool forKeeping) {
  // Nothing mounted here may reach the caller's namespace, nor the other way round.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    failChild(plan, "nelze oddelit pripojeni", "/");
  }
  // The new root goes over /tmp only for the moment of pivot_root, which then uncovers the
  // caller's /tmp again below kOldRoot. It holds the device nodes, so it cannot be nodev; it is
  // read-only before the player starts, and the player could make no node anyway.
  if (mount("tmpfs", kBuildRoot, "tmpfs", MS_NOSUID, kRootOptions) != 0) {
    failChild(plan, "nelze pripojit koren prostoru", kBuildRoot);
  }
  if (mkdir(kBuildOldRoot, 0700) != 0) failChild(plan, "nelze vytvorit", kBuildOldRoot);
  if (syscall(SYS_pivot_root, kBuildRoot, kBuildOldRoot) != 0) {
    failChild(plan, "pivot_root selhal", kBuildRoot);
  }
  if (chdir("/") != 0) failChild(plan, "nelze prejit do", "/");
  bool waited = !plan.identity.asRoot || forKeeping;
  for (const ChildPlan::Step& step : plan.steps) {
    if (forKeeping && (step.kind == MountKind::kPrivateTmp || step.kind == MountKind::kProc)) {
      makeFolders(plan, {step.target});
      continue;
    }
    // The system part of the box is built while the launcher makes the cgroups and the idmap
    // namespace; the player's folders need the latter.
    if (!waited &&
        (step.kind == MountKind::kPassage || step.kind == MountKind::kProgramFolder ||
         step.kind == MountKind::kProgramFile || step.kind == MountKind::kWorkingFolder)) {
      // What needs no message from the launcher is done before waiting for one.
      if (!plan.loopbackUp) raiseLoopback();
      dropBoundingSet(plan);
      if (!waitForGo(plan)) _exit(kExitBoxFailed);
      waited = true;
    }
    runStep(plan, step);
  }
  if (!waited && !waitForGo(plan)) _exit(kExitBoxFailed);
  if (umount2(kOldRoot, MNT_DETACH) != 0) failChild(plan, "nelze odpojit", kOldRoot);
  rmdir(kOldRoot);
  mount_attr attr{};
  attr.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID;
  if (mount_setattr(AT_FDCWD, "/", 0, &attr, sizeof attr) != 0) {
    failChild(plan, "nelze nastavit koren jen ke cteni", "/");
  }
  if (!forKeeping && chdir(plan.workingFolder.c_str()) != 0) {
    failChild(plan, "nelze prejit do pracovni slozky", plan.workingFolder);
  }
}

// The match's file system, kept from its first turn: the box works in a copy of its mount
// namespace, so that nothing it mounts reaches the kept one, and adds its own /tmp and /proc.
//
// What the kept tree shows below /tmp (the folders of a program kept in a temporary folder, the
// empty passages to them) lay on the private /tmp in a box built afresh: it is taken up before the
// new /tmp covers it and put back on top, as a fresh box would have it.
void enterKeptFileSystem(const ChildPlan& plan) {
  if (setns(plan.keptMountFd, CLONE_NEWNS) != 0 || unshare(CLONE_NEWNS) != 0) {
    failChild(plan, "nelze vstoupit do souboroveho systemu zapasu", "");
  }
  close(plan.keptMountFd);
  for (std::size_t i = 0; i < plan.inTmp.size(); ++i) {
    const ChildPlan::Step& step = plan.steps[plan.inTmp[i]];
    if (step.kind == MountKind::kPassage) continue;
    plan.inTmpTrees[i] = static_cast<int>(open_tree(
        AT_FDCWD, step.target.c_str(), OPEN_TREE_CLONE | AT_RECURSIVE | OPEN_TREE_CLOEXEC));
    if (plan.inTmpTrees[i] < 0) failChild(plan, "nelze pripojit slozku", step.target);
  }
  for (const ChildPlan::Step& step : plan.steps) {
    if (step.kind == MountKind::kPrivateTmp || step.kind == MountKind::kProc) runStep(plan, step);
  }
  for (std::size_t i = 0; i < plan.inTmp.size(); ++i) {
    const ChildPlan::Step& step = plan.steps[plan.inTmp[i]];
    if (step.kind == MountKind::kPassage) {
      runStep(plan, step);
      continue;
    }
    makeMountPoint(plan, step);
    if (move_mount(plan.inTmpTrees[i], "", AT_FDCWD, step.target.c_str(),
                   MOVE_MOUNT_F_EMPTY_PATH) != 0) {
      failChild(plan, "nelze pripojit slozku", step.target);
    }
    close(plan.inTmpTrees[i]);
  }
  if (!plan.loopbackUp) raiseLoopback();
  dropBoundingSet(plan);
  if (chdir(plan.workingFolder.c_str()) != 0) {
    failChild(plan, "nelze prejit do pracovni slozky", plan.workingFolder);
  }
}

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

// The go message: the run's cgroups are ready (and, in a user namespace, the launcher has put
// this process in them and mapped its ids); its first byte says which limits the cgroups hold
// and how many of its descriptors are tasks files for this process to move itself in with, the
// rest names the run's own groups, and for a root caller the idmap namespace comes along in a
// message of its own. False when the launcher died first. Every message has the same size.
constexpr char kGoMemory = 1;
constexpr char kGoProcesses = 2;
constexpr char kGoIdmap = 4;
constexpr int kGoTasksShift = 4;

bool waitForGo(const ChildPlan& plan) {
  char body[1 + ChildPlan::kGroupNameSize] = {};
  char& byte = body[0];
  iovec data{body, sizeof body};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * ChildPlan::kMostGoFds)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  for (;;) {
    const ssize_t got = recvmsg(plan.goFd, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    if (got < 0 && errno == EINTR) continue;
    if (got != sizeof body) return false;
    break;
  }
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const unsigned char* fds = CMSG_DATA(header);
    // The first message brings the idmap namespace; the second the cgroups' parents.
    if (byte == kGoIdmap && count == 1) {
      std::memcpy(&plan.idmapFd, fds, sizeof(int));
      continue;
    }
    const std::size_t tasks = std::min<std::size_t>(
        count, std::min(ChildPlan::kMostTasksFds, (byte >> kGoTasksShift) & 7));
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, fds + i * sizeof(int), sizeof(int));
      if (i < tasks) {
        plan.tasksFds[plan.tasksCount++] = fd;
      } else if (plan.cleanupCount < ChildPlan::kMostCleanupFds) {
        plan.cleanupFds[plan.cleanupCount++] = fd;
      }
    }
  }
  if (byte != kGoIdmap) {
    plan.memoryByCgroup = (byte & kGoMemory) != 0;
    plan.processesByCgroup = (byte & kGoProcesses) != 0;
    std::memcpy(plan.groupName, body + 1, ChildPlan::kGroupNameSize);
    plan.groupName[ChildPlan::kGroupNameSize - 1] = '\0';
  }
  return true;
}

bool sendGo(int socket, char byte, const std::vector<int>& fds,
            const std::string& groupName = std::string()) {
  char body[1 + ChildPlan::kGroupNameSize] = {};
  body[0] = byte;
  groupName.copy(body + 1, ChildPlan::kGroupNameSize - 1);
  iovec data{body, sizeof body};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * ChildPlan::kMostGoFds)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (!fds.empty() && fds.size() <= static_cast<std::size_t>(ChildPlan::kMostGoFds)) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  for (;;) {
    const ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent == sizeof body;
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

// The box's first process: builds the box, starts the player and reaps whatever the player
// leaves orphaned until the player itself ends. Then it ends too, and with it, by the kernel's
// hand, every process still in the namespace. The player's wait status goes to the launcher.
[[noreturn]] void runChild(const ChildPlan& plan) {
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

// ---- The launcher ----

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
  const Identity identity = chooseIdentity(setup, idClaim);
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
    const std::string proc = "/proc/" + std::to_string(child);
    const std::string uid = std::to_string(identity.uid);
    const std::string gid = std::to_string(identity.gid);
    ready = writeFileText(proc + "/setgroups", "deny") &&
            writeFileText(proc + "/uid_map", uid + " " + uid + " 1\n") &&
            writeFileText(proc + "/gid_map", gid + " " + gid + " 1\n");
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
  // Each look counts too what the box's processes hold open or mapped of files no longer in the
  // folder: the folder's blocks without a name, which stay taken until the box ends.
  HeldFilesWatch held(setup.workingFolder, cgroups.processesFile(), child,
                      setup.limits.fileSizeBytes);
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
      std::int64_t heldBytes = 0;
      if (!folderFilled && (folderOverBounds(setup.workingFolder, folderBound, folderBytes) ||
                            held.overBound(folderBytes, folderBound, heldBytes))) {
        folderFilled = true;
        // Every writer at once: the box's first process may wait for its cpu group's next period
        // before it can end and take the others with it. Where no group counts the run's time,
        // that process is asked to end them instead (see BoxEnding).
        if (cgroups.countsCpuTime()) cgroups.killEveryProcess();
        ending.begin(monotonicNs());
      }
      freeRoom.rearm();
      freeRoomLoss =
          std::clamp(folderBound - folderBytes - heldBytes, kLeastFreeRoomLoss, kMostFreeRoomLoss);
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
