#include "tools/sandbox/cgroup_files_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <charconv>

#include "common/unique_fd.h"

namespace tessor::sandbox {
namespace {

constexpr long kCgroup2Magic = 0x63677270;

}  // namespace

std::string readSmallFile(const std::string& path) {
  const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return "";
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(file.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

bool writeSmallFile(const std::string& path, const std::string& text) {
  const UniqueFd file(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  return file.valid() &&
         write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::int64_t keyedValue(const std::string& text, std::string_view key) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ' ') {
      line.remove_prefix(key.size() + 1);
      std::int64_t value = -1;
      std::from_chars(line.data(), line.data() + line.size(), value);
      return value;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return -1;
}

std::int64_t numberIn(const std::string& text) {
  std::int64_t value = -1;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string ownGroup(const std::string& text, const std::string& controllers) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first != std::string_view::npos && second != std::string_view::npos) {
      const std::string_view list = line.substr(first + 1, second - first - 1);
      // A v1 line may name several controllers mounted together ("cpu,cpuacct").
      std::string_view names = list;
      for (;;) {
        const std::size_t comma = names.find(',');
        if (names.substr(0, comma) == controllers) return std::string(line.substr(second + 1));
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return "";
}

bool isCgroup2(const std::string& path) {
  struct statfs info {};
  return statfs(path.c_str(), &info) == 0 && info.f_type == kCgroup2Magic;
}

std::string makeGroup(const std::string& parent, const std::string& name, bool existing,
                      bool* made) {
  const std::string folder = parent + (parent.ends_with('/') ? "" : "/") + name;
  const bool madeNow = mkdir(folder.c_str(), 0755) == 0;
  if (!madeNow && !(existing && errno == EEXIST)) return "";
  if (made != nullptr) *made = madeNow;
  return folder;
}

bool holdsProcesses(const std::string& folder) {
  return !readSmallFile(folder + "/cgroup.procs").empty();
}

}  // namespace tessor::sandbox
