#pragma once

// One run of the box: the launcher that builds the box from the turn's plan (BoxSetup), starts the
// player, watches it and reports its figures.

#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "files/sandbox_run_file.h"
#include "tools/sandbox/box_setup.h"
#include "tools/sandbox/options.h"

namespace tessor::sandbox {

struct BoxOutcome {
  // False when the box could not be built or the command not started; `error` says why.
  bool ran = false;
  std::string error;
  SandboxRun run;
  // The launcher itself got this signal (the judge stopping the turn); 0 otherwise.
  int stopSignal = 0;
};

// The judge's signals to stop the turn (SIGTERM, SIGINT, SIGHUP) blocked, `callerMask` getting
// the mask before, and taken through the signalfd returned.
UniqueFd takeStopSignals(sigset_t& callerMask);

// Runs the command once in a box of new PID, mount, network, IPC, UTS and cgroup namespaces (and
// a user namespace when the caller is not root), with the limits, and waits until everything it
// started has gone. For a root caller the network namespace is the match's, made in its first
// turn and kept for the others (see MatchState); every other namespace is the turn's own.
//
// A keeper (keeper_linux.h) runs the turn for a launcher and passes `hooks`: it hears of the box
// once it is cloned, and has the outcome as soon as the player's processes have been reaped and
// the figures read, before the box's first process is reaped and the run's groups removed, which
// runBox then does before it returns (off the judge's clock, before the slot's next turn).
struct TurnHooks {
  std::function<void(int boxPidfd)> boxStarted;
  std::function<void(const BoxOutcome& outcome)> answered;
};
BoxOutcome runBox(const BoxSetup& setup, const TurnHooks* hooks = nullptr);

// What --check prints, one line per fact, and whether a box can be had here at all.
struct CheckReport {
  std::vector<std::string> lines;
  bool usable = false;
};
CheckReport checkMachine(const UserIdRange& userIds);

}  // namespace tessor::sandbox
