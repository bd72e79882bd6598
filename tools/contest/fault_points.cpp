#include "tools/contest/fault_points.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tools/common/whole_file.h"

namespace tessor::contest {

void pauseAtFaultPoint(std::string_view point) {
  const char* wanted = std::getenv("TESSOR_CONTEST_PAUSE");
  if (wanted == nullptr) return;
  const std::string_view setting(wanted);
  const std::size_t colon = setting.find(':');
  if (colon == std::string_view::npos || setting.substr(0, colon) != point) return;
  const std::filesystem::path file(setting.substr(colon + 1));
  writeFileAtomically(file, std::to_string(getpid()));
  // The worker keeps its stop signals blocked, so only SIGKILL ends this: a crash, not a stop.
  std::error_code error;
  while (std::filesystem::exists(file, error)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tessor::contest
