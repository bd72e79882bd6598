#pragma once

// The box's first process, between clone and exec: it builds the box, starts the player with its
// limits and without privileges, and reaps until the player ends.

#include <signal.h>

#include <cstddef>
#include <string>

#include "tools/sandbox/box_child_plan_linux.h"

namespace tessor::sandbox {

// The box's exit status when it failed before the exec; why is on the plan's error pipe.
inline constexpr int kExitBoxFailed = 125;
// The launcher's request to the box's first process to end the run (see BoxEnding).
inline constexpr int kEndRunSignal = SIGUSR1;

bool writeAll(int fd, const char* data, std::size_t size);

// Reports why the box failed, with errno's text, on the plan's error pipe, and ends the process.
[[noreturn]] void failChild(const ChildPlan& plan, const char* what, const std::string& where);

// The bounding set of capabilities, emptied (see the definition).
void dropBoundingSet(const ChildPlan& plan);

// The box's first process: builds the box, starts the player and reaps whatever the player
// leaves orphaned until the player itself ends. The player's wait status goes to the launcher.
[[noreturn]] void runChild(const ChildPlan& plan);

}  // namespace tessor::sandbox
