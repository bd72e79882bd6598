#pragma once

// The go message: what the launcher tells the box's first process once the run's cgroups (and
// for a root caller the idmap namespace) are ready.

#include <string>
#include <vector>

#include "tools/sandbox/box_child_plan_linux.h"

namespace tessor::sandbox {

inline constexpr char kGoMemory = 1;
inline constexpr char kGoProcesses = 2;
inline constexpr char kGoIdmap = 4;
inline constexpr int kGoTasksShift = 4;

bool waitForGo(const ChildPlan& plan);
bool sendGo(int socket, char byte, const std::vector<int>& fds,
            const std::string& groupName = std::string());

}  // namespace tessor::sandbox
