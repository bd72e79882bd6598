#include "tools/contest/fault_points.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tools/common/whole_file.h"

namespace tessor::contest {

void pauseAtFaultPoint(std::string_view point) {
  const char* wanted = std::getenv("TESSOR_CONTEST_PAUSE");
  if (wanted == nullptr) return;
  const std::string_view setting(wanted);
  const std::size_t colon = setting.find(':');
  if (colon == std::string_view::npos || setting.substr(0, colon) != point) return;
  writeFileAtomically(std::string(setting.substr(colon + 1)), std::to_string(getpid()));
  // The worker keeps its stop signals blocked, so only SIGKILL ends this: a crash, not a stop.
  for (;;) pause();
}

}  // namespace tessor::contest
