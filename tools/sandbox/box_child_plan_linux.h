#pragma once

// What the box's first process is given to build the box and start the player: everything made
// before the clone, so that between clone and exec the box only makes system calls on it.

#include <linux/capability.h>
#include <linux/filter.h>
#include <sched.h>
#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tools/sandbox/box_identity_linux.h"
#include "tools/sandbox/box_setup.h"
#include "tools/sandbox/mount_plan.h"

namespace tessor::sandbox {

// Where the caller's file system stays reachable while the box is built, inside the new root.
inline constexpr char kOldRoot[] = "/.oldroot";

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

ChildPlan makeChildPlan(const BoxSetup& setup, const Identity& identity);

}  // namespace tessor::sandbox
