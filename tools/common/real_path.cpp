/*
 * Finds a path's real location. On Linux it opens the path and reads the kernel's name for that
 * descriptor from /proc; elsewhere, or when that name is unusable, std::filesystem::canonical does
 * the work.
 */
#include "tools/common/real_path.h"

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#endif

namespace tessor {

namespace fs = std::filesystem;

fs::path realPath(const fs::path& path, std::error_code& error) {
#if defined(__linux__)
  // O_PATH only locates the file, so no read permission on it is needed.
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return {};
  }
  char buffer[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), buffer, PATH_MAX);
  close(fd);
  const std::string found = length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : "";
  // Without /proc, or for a file removed meanwhile, the long way.
  if (found.starts_with('/') && !found.ends_with(" (deleted)")) {
    error.clear();
    return found;
  }
#endif
  return fs::canonical(path, error);
}

}  // namespace tessor
