#pragma once

// The plan of one run of the box: its mounts, command, environment and limits, prepared before any
// process is started.

#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/sandbox/mount_plan.h"
#include "tools/sandbox/options.h"

namespace tessor::sandbox {

// Everything one run of the box needs, prepared before any process is started.
struct BoxSetup {
  std::vector<MountStep> mounts;
  std::string workingFolder;
  std::vector<std::string> command;
  std::vector<std::string> environment;  // NAME=VALUE, the player's whole environment
  SandboxLimits limits;
  UserIdRange userIds;  // the player's ids, for a root caller (see BoxIdClaim)
  // Names of the working folder that nothing the box leaves may keep once it has ended (files it
  // might have made in place of protected ones that did not exist yet).
  std::vector<std::string> namesToClear;
  // Names of the working folder that are never removed: the protected files that exist.
  std::vector<std::string> keptNames;
  // Pidfds of the parent and of every process above it up to the judge (JudgeSight::watched): if
  // one ends, the run does.
  std::vector<int> watchedProcesses;
  // The judge, whose match the run belongs to (see MatchState).
  pid_t judge = 0;
  int logFd = -1;  // open for appending, or -1 to drop the output
  // In a keeper: its launcher's connection, whose messages are the judge's signals to stop the
  // turn (a signalfd_siginfo each; its end stops the turn too). -1: this process's own signals.
  int stopFd = -1;
  // In a keeper: the processors its launcher may run on, which the player gets. Unset: this
  // process's own.
  std::optional<cpu_set_t> callerCpus;
  // In a keeper: its launcher's processor time limit (a wrapper's `prlimit --cpu`, `ulimit -t`),
  // set in the player alone, where it counts the player's time and not the keeper's. Unset: this
  // process's own, which the box inherits.
  std::optional<rlimit> callerCpuLimit;
  // In a keeper: its launcher, held by a pidfd, which the box's first process watches as well as
  // the keeper: a stopped or stuck keeper cannot keep the box past its launcher. -1: none.
  int callerPidfd = -1;
  std::int64_t logSizeBytes = 0;
};

}  // namespace tessor::sandbox
