#pragma once

// What the box's first process is given to build the box and start the player: everything made
// before the clone, so that between clone and exec the box only makes system calls on it.

#include <linux/capability.h>
#include <linux/filter.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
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

// Everything the box's first process needs, as C strings made before the clone. The launcher
// fills it in before the clone and the child only reads it: what the child learns on its way
// (the go message among it) is its own ChildState.
struct ChildPlan {
  struct Step {
    MountKind kind;
    std::string source;  // under kOldRoot, or a link's target
    std::string target;
    std::vector<std::string> folders;  // to create first, outer ones first
  };
  std::vector<Step> steps;
  // The steps that lie on the private /tmp, by their index: passages, and the program folders
  // and files mounted there but for those inside another (which come along with it): see
  // enterKeptFileSystem.
  std::vector<std::size_t> inTmp;
  std::string tmpOptions;
  std::string workingFolder;
  std::vector<std::string> argvStrings;
  std::vector<char*> argv;
  std::vector<std::string> envStrings;
  std::vector<char*> env;
  Identity identity;
  int lastCap = CAP_LAST_CAP;
  // The child's ends of what the launcher opened for it, borrowed: the launcher's BoxChannels own
  // them, and the child, which never returns, closes those it must not hold on its way.
  int errorFd = -1;        // write end: why the box failed
  int goFd = -1;           // the child's end of the go socket: see receiveGo
  int outputFd = -1;       // write end of the log pipe, or -1 for /dev/null
  int outputReadFd = -1;   // the launcher's end, which the box must not hold open
  int statusFd = -1;       // write end: the player's wait status
  int launcherPidfd = -1;  // the launcher, readable once it has ended; -1 where the kernel has none
  // In a keeper: the launcher it runs the turn for, readable once that has ended; -1 otherwise.
  int callerPidfd = -1;
  std::vector<sock_filter> filter;
  bool loopbackUp = false;  // the box is in the match's network namespace, whose loopback is up
  // The match's mount namespace, whose file system the box takes up (see MatchState), or -1 when
  // the box builds its own.
  int keptMountFd = -1;
  SandboxLimits limits;
  bool setsCpuLimit = false;  // the caller's processor time limit for the player (a keeper's)
  rlimit cpuLimit{};
  sigset_t callerMask;
  // The processors the caller may run on, which the player gets back when the launcher has held
  // the box to its own processor (see holdToThisProcessor): before its exec, or just after it
  // where the box's first process can hold the player there through the exec (see
  // startPlayerHeld).
  cpu_set_t callerCpus;
  bool heldToOneProcessor = false;
};

ChildPlan makeChildPlan(const BoxSetup& setup, const Identity& identity);

}  // namespace tessor::sandbox
