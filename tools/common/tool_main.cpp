/*
 * Runs a tool's work and turns an escaping exception into a line on standard error and
 * failureStatus; otherwise the work's own status is returned.
 */
#include "tools/common/tool_main.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "common/runtime_exception.h"

namespace tessor {

int runTool(std::string_view tool, int failureStatus, const std::function<int()>& work) {
  try {
    return work();
  } catch (const RuntimeException& error) {
    std::fprintf(stderr, "%s\n", error.what());
  } catch (const std::exception& error) {
    // Line breaks inside the text become spaces, so the report stays on one line.
    std::string reason = error.what();
    std::replace_if(
        reason.begin(), reason.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
    std::fprintf(stderr, "%.*s: neocekavana chyba: %s\n", static_cast<int>(tool.size()),
                 tool.data(), reason.c_str());
  } catch (...) {
    std::fprintf(stderr, "%.*s: neocekavana chyba neznameho druhu\n", static_cast<int>(tool.size()),
                 tool.data());
  }
  return failureStatus;
}

}  // namespace tessor
