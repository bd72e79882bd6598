#pragma once

// What the box's first process learns on its way from clone to exec, beside the plan it was given,
// and how it reports a failure.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tools/sandbox/box_child_plan_linux.h"
#include "tools/sandbox/box_go_message_linux.h"

namespace tessor::sandbox {

// The box's exit status when it failed before the exec; why is on its error pipe.
inline constexpr int kExitBoxFailed = 125;

// The child's own state. The launcher makes it before the clone (so that the child allocates
// nothing), the child fills it in; its descriptors are close-on-exec and go with the process.
struct ChildState {
  // Where a failure is reported: the box's error pipe, or the kept file system's helper's own.
  int errorFd = -1;
  // The idmap namespace, for a root caller's player's folders (see bindFolder): from the go
  // message, or for the kept file system's helper from the launcher itself.
  int idmapFd = -1;
  // From the go message that says the run's groups are ready.
  GroupsReady groups;
  // The trees the kept file system shows below /tmp, one per step of ChildPlan::inTmp, taken up
  // before the box's own /tmp covers them (see enterKeptFileSystem).
  std::vector<int> inTmpTrees;
  // The caller's mask, which the player gets back; the box's own nodes and folders get exactly
  // the modes asked for.
  mode_t callerUmask = 022;
};

ChildState makeChildState(const ChildPlan& plan, int errorFd);

// Takes up a go message: the idmap namespace, or the groups.
void takeGo(ChildState& state, const GoMessage& go);

bool writeAll(int fd, const char* data, std::size_t size);

// Reports why the box failed, with errno's text, on the state's error pipe, and ends the process.
[[noreturn]] void failChild(const ChildState& state, const char* what, const std::string& where);

}  // namespace tessor::sandbox
