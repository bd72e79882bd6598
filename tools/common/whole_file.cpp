#include "tools/common/whole_file.h"

#ifdef _WIN32
#include <fstream>
#include <iterator>
#else
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/runtime_exception.h"

namespace tessor {
namespace fs = std::filesystem;

namespace {

fs::path partialPath(const fs::path& path) {
  fs::path partial = path;
  partial += ".part";
  return partial;
}

}  // namespace

#ifndef _WIN32

namespace {

// Read straight into a string of the file's size when it is a regular file (a record of 1000
// moves is 260 kB, and a tournament's --collect reads every record).
std::optional<std::string> readOpenFile(int fd, FileKind kind) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  if (kind == FileKind::kRegularNotLink && !S_ISREG(info.st_mode)) return std::nullopt;
  // One byte more than the size, so that the read which finds the end needs no more room.
  std::string bytes(S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : 0, '\0');
  std::size_t filled = 0;
  for (;;) {
    // A file that has grown since, or one of no known size (a pipe).
    if (filled == bytes.size()) bytes.resize(bytes.size() + 64 * 1024);
    const ssize_t got = read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::optional<std::string> readWholeFile(const fs::path& path, FileKind kind) {
  // The kind is checked on what was opened, not on the name, which may change in between.
  const int flags = kind == FileKind::kRegularNotLink ? O_NOFOLLOW | O_NONBLOCK : 0;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes = readOpenFile(fd, kind);
  close(fd);
  return bytes;
}

bool tryWriteFileAtomically(const fs::path& path, std::string_view bytes) {
  const fs::path partial = partialPath(path);
  unlink(partial.c_str());
  const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool written = true;
  for (std::size_t at = 0; written && at < bytes.size();) {
    const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
    if (put < 0 && errno == EINTR) continue;
    written = put > 0;
    if (written) at += static_cast<std::size_t>(put);
  }
  written = close(fd) == 0 && written;
  if (written && rename(partial.c_str(), path.c_str()) == 0) return true;
  unlink(partial.c_str());
  return false;
}

#else

std::optional<std::string> readWholeFile(const fs::path& path, FileKind kind) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || fs::is_directory(status)) return std::nullopt;
  if (kind == FileKind::kRegularNotLink && !fs::is_regular_file(status)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::string bytes;
  try {  // the iterators read the buffer itself, whose read errors are exceptions
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool tryWriteFileAtomically(const fs::path& path, std::string_view bytes) {
  const fs::path partial = partialPath(path);
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  bool written = out.is_open();
  if (written) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    written = !out.fail();
  }
  std::error_code error;
  if (written) {
    fs::rename(partial, path, error);
    std::error_code ignored;
    if (error && fs::is_regular_file(path, ignored)) {
      // Some versions of Windows refuse to rename over an existing file.
      fs::remove(path, error);
      fs::rename(partial, path, error);
    }
  }
  if (!written || error) {
    fs::remove(partial, error);
    return false;
  }
  return true;
}

#endif

std::string readFileBytes(const fs::path& path) {
  std::optional<std::string> bytes = readWholeFile(path);
  if (!bytes) throw RuntimeException("Nelze precist soubor '" + path.string() + "'!");
  return std::move(*bytes);
}

std::string readRegularFileBytes(const fs::path& path) {
  std::optional<std::string> bytes = readWholeFile(path, FileKind::kRegularNotLink);
  if (bytes) return std::move(*bytes);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (!error && fs::exists(status) && !fs::is_regular_file(status)) {
    throw RuntimeException("Soubor '" + path.string() +
                           "' neni obycejny soubor (je to odkaz, roura, slozka nebo zarizeni), "
                           "nelze ho cist!");
  }
  throw RuntimeException("Nelze precist soubor '" + path.string() + "'!");
}

void writeFileAtomically(const fs::path& path, std::string_view bytes) {
  if (!tryWriteFileAtomically(path, bytes)) {
    throw RuntimeException("Nelze zapsat soubor '" + path.string() + "'!");
  }
}

}  // namespace tessor
