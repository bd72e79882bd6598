#pragma once

// The box's file system: built afresh on a tmpfs root from the plan's mounts, or taken up from the
// match's kept one.

#include "tools/sandbox/box_child_plan_linux.h"

namespace tessor::sandbox {

// The box's file system, built on a fresh tmpfs root. `forKeeping`: for the match to keep, built
// at once with the idmap namespace at hand, and without the turn's own /tmp and /proc, whose
// mount points stay empty folders.
void buildFileSystem(const ChildPlan& plan, bool forKeeping);

// The match's file system, kept from its first turn (see the definition).
void enterKeptFileSystem(const ChildPlan& plan);

}  // namespace tessor::sandbox
