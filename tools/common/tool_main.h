// What every tool's main does with an exception: one line on standard error, and an exit status.
#pragma once

#include <functional>
#include <string_view>

namespace tessor {

// Runs the tool's work and returns its exit status. A RuntimeException, which carries one of the
// tool's own messages, is shown as it is; any other exception as "TOOL: neocekavana chyba: WHAT"
// on one line. Either ends the tool with `failureStatus` instead of an abort.
int runTool(std::string_view tool, int failureStatus, const std::function<int()>& work);

}  // namespace tessor
