#pragma once

// The box's file system: built afresh on a tmpfs root from the plan's mounts, or taken up from the
// match's kept one.

#include "tools/sandbox/box_child_plan_linux.h"
#include "tools/sandbox/box_child_state_linux.h"

namespace tessor::sandbox {

// A step of the box's first process that the file system waits for.
using ChildStep = void (*)(const ChildPlan& plan, ChildState& state);

// The box's file system, built on a fresh tmpfs root. The system part is built first;
// `beforePlayersFolders`, unless null, runs before the player's folders, which may need what it
// brings (a root caller's idmap namespace). `forKeeping`: for the match to keep, built at once
// with the idmap namespace at hand, and without the turn's own /tmp and /proc, whose mount points
// stay empty folders.
void buildFileSystem(const ChildPlan& plan, ChildState& state, bool forKeeping,
                     ChildStep beforePlayersFolders);

// The match's file system, kept from its first turn (see the definition).
void enterKeptFileSystem(const ChildPlan& plan, ChildState& state);

}  // namespace tessor::sandbox
