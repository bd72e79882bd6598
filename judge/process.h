#pragma once

#include <cstdint>
#include <string>

#include "common/constants.h"

namespace tessor {

// How long a command may run before the judge stops it. The defaults are the judge's own; tests
// pass shorter ones.
struct CommandLimits {
  std::int64_t stopAfterMs = kStopCommandAfterMs;
  std::int64_t terminateGraceMs = kTerminateGraceMs;
};

struct CommandResult {
  // Whole milliseconds from just before the command processor started until it ended (truncated).
  std::int64_t elapsedMs = 0;
  // The command was still running after limits.stopAfterMs and the judge stopped it.
  bool stoppedByJudge = false;
};

// Runs the command line through the platform's command processor, unchanged, and waits until it
// and every process it started in its group have gone.
//
// - The command runs in a process group of its own, so a player started by the shell is reached
//   along with the shell.
// - A command still running after limits.stopAfterMs is sent SIGTERM, then SIGKILL after
//   limits.terminateGraceMs, and reaped; the result says so.
// - SIGINT received by the judge while the command runs is passed on to the command's group; the
//   turn then goes on as for any command that ended.
// - SIGTERM or SIGHUP received while the command runs is passed on to the group; once the group
//   has gone the judge ends by that same signal, so this function does not return then.
// - Processes of the group still alive after the command processor ended are stopped as well:
//   nothing a player started outlives its turn.
CommandResult runCommand(const std::string& commandLine, const CommandLimits& limits = {});

}  // namespace tessor
