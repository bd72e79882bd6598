#pragma once

// The box's first process, between clone and exec: it builds the box, starts the player with its
// limits and without privileges, and reaps until the player ends.

#include <signal.h>

#include "tools/sandbox/box_child_plan_linux.h"
#include "tools/sandbox/box_child_state_linux.h"

namespace tessor::sandbox {

// The launcher's request to the box's first process to end the run (see BoxEnding).
inline constexpr int kEndRunSignal = SIGUSR1;

// The box's first process: builds the box, starts the player and reaps whatever the player
// leaves orphaned until the player itself ends. Then it ends too, and with it, by the kernel's
// hand, every process still in the namespace. The player's wait status goes to the launcher.
// `state` is the child's own, made by the launcher before the clone (makeChildState).
[[noreturn]] void runChild(const ChildPlan& plan, ChildState& state);

}  // namespace tessor::sandbox
