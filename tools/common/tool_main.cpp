#include "tools/common/tool_main.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>

#include "common/runtime_exception.h"

namespace tessor {

int runTool(std::string_view tool, int failureStatus, const std::function<int()>& work) {
  try {
    return work();
  } catch (const RuntimeException& error) {
    std::cerr << error.what() << std::endl;
  } catch (const std::exception& error) {
    std::string reason = error.what();
    std::replace_if(
        reason.begin(), reason.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
    std::cerr << tool << ": neocekavana chyba: " << reason << std::endl;
  } catch (...) {
    std::cerr << tool << ": neocekavana chyba neznameho druhu" << std::endl;
  }
  return failureStatus;
}

}  // namespace tessor
