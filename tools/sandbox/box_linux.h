#pragma once

// One run of the box: the plan of a turn (its mounts, command, environment and limits) and the
// launcher that builds the box from it, starts the player, watches it and reports its figures.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/sandbox_run_file.h"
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
  std::int64_t logSizeBytes = 0;
};

struct BoxOutcome {
  // False when the box could not be built or the command not started; `error` says why.
  bool ran = false;
  std::string error;
  SandboxRun run;
  // The launcher itself got this signal (the judge stopping the turn); 0 otherwise.
  int stopSignal = 0;
};

// Runs the command once in a box of new PID, mount, network, IPC, UTS and cgroup namespaces (and
// a user namespace when the caller is not root), with the limits, and waits until everything it
// started has gone. For a root caller the network namespace is the match's, made in its first
// turn and kept for the others (see MatchState); every other namespace is the turn's own.
BoxOutcome runBox(const BoxSetup& setup);

// What --check prints, one line per fact, and whether a box can be had here at all.
struct CheckReport {
  std::vector<std::string> lines;
  bool usable = false;
};
CheckReport checkMachine(const UserIdRange& userIds);

}  // namespace tessor::sandbox
