#pragma once

// Running the player's command for one turn, timed and with nothing left behind.

#include <cstdint>
#include <functional>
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
  // Whole milliseconds from just before the command processor started until it ended (truncated),
  // less the time the command spent stopped by job control from the judge's terminal.
  std::int64_t elapsedMs = 0;
  // The command was still running after limits.stopAfterMs and the judge stopped it.
  bool stoppedByJudge = false;
};

// Called first thing by the judge, before it opens any file:
// - a standard descriptor (0, 1, 2) that the caller left closed is opened on the null device, so
//   that no file the judge opens later can take its number and reach the player as its standard
//   input, output or error;
// - a write beyond the file size limit fails with an error instead of ending the judge by
//   SIGXFSZ, so that the match can end with its message (the command still gets the caller's
//   disposition);
// - the judge is made not dumpable, so that no process of the same user can read or change its
//   memory.
void prepareJudgeProcess();

// Runs the command line through the platform's command processor, unchanged, and waits until it
// and every process it started have gone.
//
// - The command runs in a process group of its own, so a player started by the shell is reached
//   along with the shell.
// - A command still running after limits.stopAfterMs is sent SIGTERM, then SIGKILL after
//   limits.terminateGraceMs, and reaped; the result says so.
// - SIGINT received by the judge while the command runs is passed on to the command's group; the
//   turn then goes on as for any command that ended.
// - SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ, or any other signal
//   whose default action ends a process (SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS,
//   SIGSTKFLT, the real-time signals), received while the command runs is passed on to the group;
//   once every process of the command has gone the judge ends by that same signal, so this
//   function does not return then. Only the signals of the judge's own faults are left alone.
// - Nothing a player started outlives its turn: the caller is made the child subreaper, so every
//   orphan of the command becomes its child, and once the command's group has been dealt with,
//   every child of the calling process that is still alive is stopped (SIGSTOP, then SIGTERM and
//   SIGCONT, SIGKILL after the grace) and reaped, wherever it went. The calling process must
//   therefore have no children of its own while it runs commands.
// - Where the judge can make a cgroup v2 group in its own, the command runs in one kept for the
//   calling process (CommandCgroup), so that what it leaves behind is frozen at once and stopped
//   from the group's list, however many processes it left and wherever they went.
// - When the judge runs in the foreground of its terminal, the command's group gets the terminal
//   for its turn, as under a shell, and the judge takes it back afterwards. If the command's group
//   is stopped from the keyboard (Ctrl-Z), the judge stops itself too and continues the command
//   when it is continued; that time is not counted in elapsedMs.
//
// onEnded, if given, is called once with the result before runCommand returns: when the command
// processor ended in time, as soon as its end is seen, before anything the command left behind is
// looked for, stopped or signalled, so that what it reads (the answer) is what the command left
// and not what a helper wrote while the judge dealt with the rest; otherwise once the command has
// gone. It must not throw.
using CommandEnded = std::function<void(const CommandResult&)>;
CommandResult runCommand(const std::string& commandLine, const CommandLimits& limits = {},
                         const CommandEnded& onEnded = {});

}  // namespace tessor
