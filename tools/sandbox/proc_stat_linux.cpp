#include "tools/sandbox/proc_stat_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace tessor::sandbox {

namespace {

// The fields of /proc/PID/stat after the command's name (which may hold spaces and parentheses),
// the state first; empty when the process is gone.
std::vector<std::string> statFields(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {};
  char buffer[1024];
  const ssize_t got = read(fd.get(), buffer, sizeof buffer - 1);
  if (got <= 0) return {};
  const std::string text(buffer, static_cast<std::size_t>(got));
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::vector<std::string> fields;
  std::size_t at = close + 1;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t end = text.find(' ', at);
    fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end;
  }
  return fields;
}

std::int64_t statNumber(pid_t pid, std::size_t fieldAfterName) {
  const std::vector<std::string> fields = statFields(pid);
  if (fields.size() <= fieldAfterName) return -1;
  try {
    return std::stoll(fields[fieldAfterName]);
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace

// Field 22 of the line is the 20th after the name (the state is field 3).
std::int64_t processStartTime(pid_t pid) { return statNumber(pid, 19); }

pid_t parentProcess(pid_t pid) { return static_cast<pid_t>(statNumber(pid, 1)); }

}  // namespace tessor::sandbox
