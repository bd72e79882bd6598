#pragma once

// The keeper of one match slot: `tessor_sandbox --keeper`, started by the tournament's runner
// (the contest server's workers run matches through it too), which runs the turns of its slot's
// launchers one at a time, so that a turn does not pay for a launcher that builds the whole run
// itself, and the box's teardown (its namespaces, its groups) happens after the answer, off the
// judge's clock, and is over before the slot's next turn. How a launcher finds it and what a
// request holds: keeper_messages_linux.h.
//
// Its standard input is a socket of the runner's: the keeper writes its socket's name there once
// it listens, and reads "job PID START" (the job line's shell that the slot runs now, with its
// start time) and "idle" (none), which it answers with "idle" once its last turn's teardown is
// over: the runner starts the slot's next job only then. A launcher is served only while it is
// root's and descends from that shell; any other is refused. It ends when the runner closes the
// socket, or dies (its parent's death signal): its box then dies with it (the box's first process
// watches it), and its launcher reports the turn as the box's failure.

#include <sched.h>
#include <sys/types.h>

#include "tools/sandbox/judge_process_linux.h"
#include "tools/sandbox/keeper_messages_linux.h"

namespace tessor::sandbox {

class BusyRefusal;

// The launcher a turn is run for.
struct KeeperClient {
  pid_t pid = 0;
  int pidfd = -1;       // holds the launcher while the turn runs
  int connection = -1;  // where the answer goes, and its stop signals come from
  // The keeper's own processors, as it started: once it has answered, it leaves the one the
  // launcher held it to (see playTurnInKeeper) for the others, so that the box's teardown does
  // not keep the judge waiting for that processor.
  const cpu_set_t* keeperProcessors = nullptr;
  // What the keeper keeps from turn to turn of its slot's match, dropped when the runner names
  // the slot's next job.
  BoardsAbove* boardsAbove = nullptr;
  // Told just before the answer goes (see BusyRefusal).
  const BusyRefusal* refusal = nullptr;
};

// For ServeTurn: the turn is answered now; any other launcher that asks waits for the keeper
// from here on rather than being refused.
void turnAnswered(const KeeperClient& client);

// Moves this process off the processor it runs on, to the others of `processors` (none: it
// stays).
void leaveThisProcessor(const cpu_set_t& processors);

// Runs one turn for a launcher and sends its answer.
using ServeTurn = void (*)(const KeeperRequest& request, const KeeperClient& client);

// The keeper's life. Returns its exit status: 0 once the runner has gone, 125 when it cannot keep
// (not root, its folder not root's alone, no socket).
int runKeeper(ServeTurn serve);

}  // namespace tessor::sandbox
