#include "tools/common/input_file.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "common/runtime_exception.h"

namespace tessor {
namespace fs = std::filesystem;

namespace {

std::string kindOf(const fs::file_status& status) {
  if (fs::is_fifo(status)) return "roura (FIFO)";
  if (fs::is_character_file(status) || fs::is_block_file(status)) return "zarizeni";
  if (fs::is_socket(status)) return "soket";
  return "neobvykly soubor";
}

[[noreturn]] void refuseKind(const fs::path& path, const fs::file_status& status) {
  throw RuntimeException("Soubor '" + path.string() + "' neni obycejny soubor, je to " +
                         kindOf(status) + "!");
}

[[noreturn]] void refuseSize(const fs::path& path, std::size_t mostBytes) {
  throw RuntimeException("Soubor '" + path.string() + "' ma pres " +
                         std::to_string(mostBytes / (1024 * 1024)) +
                         " MiB; tak velky vstup nastroj necte!");
}

#ifndef _WIN32
fs::file_status statusOf(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return fs::file_status(fs::file_type::directory);
  if (S_ISFIFO(info.st_mode)) return fs::file_status(fs::file_type::fifo);
  if (S_ISCHR(info.st_mode)) return fs::file_status(fs::file_type::character);
  if (S_ISBLK(info.st_mode)) return fs::file_status(fs::file_type::block);
  if (S_ISSOCK(info.st_mode)) return fs::file_status(fs::file_type::socket);
  return fs::file_status(fs::file_type::unknown);
}
#endif

}  // namespace

#ifndef _WIN32

std::string readInputFile(const fs::path& path, std::size_t mostBytes,
                          const std::string& cannotOpenMessage, FinalLink finalLink) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK |
                                        (finalLink == FinalLink::kRefuse ? O_NOFOLLOW : 0));
  if (fd < 0) throw RuntimeException(cannotOpenMessage);
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    throw RuntimeException(cannotOpenMessage);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    refuseKind(path, statusOf(info));
  }
  if (static_cast<std::uint64_t>(info.st_size) > mostBytes) {
    close(fd);
    refuseSize(path, mostBytes);
  }
  // One byte over the bound tells a file that grew past it since the fstat.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t filled = 0;
  bool failed = false;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > mostBytes) break;
      bytes.resize(std::min(bytes.size() + 64 * 1024, mostBytes + 1));
    }
    const ssize_t got = read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failed = got < 0;
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  close(fd);
  if (failed) throw RuntimeException(cannotOpenMessage);
  if (filled > mostBytes) refuseSize(path, mostBytes);
  bytes.resize(filled);
  return bytes;
}

#else

std::string readInputFile(const fs::path& path, std::size_t mostBytes,
                          const std::string& cannotOpenMessage, FinalLink finalLink) {
  std::error_code error;
  if (finalLink == FinalLink::kRefuse && fs::is_symlink(fs::symlink_status(path, error))) {
    throw RuntimeException(cannotOpenMessage);
  }
  const fs::file_status status = fs::status(path, error);
  if (error || fs::is_directory(status)) throw RuntimeException(cannotOpenMessage);
  if (!fs::is_regular_file(status)) refuseKind(path, status);
  if (fs::file_size(path, error) > mostBytes) refuseSize(path, mostBytes);
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw RuntimeException(cannotOpenMessage);
  std::string bytes(std::min<std::size_t>(mostBytes + 1, std::size_t{1} << 20), '\0');
  std::string whole;
  while (in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) || in.gcount() > 0) {
    whole.append(bytes.data(), static_cast<std::size_t>(in.gcount()));
    if (whole.size() > mostBytes) refuseSize(path, mostBytes);
  }
  if (in.bad()) throw RuntimeException(cannotOpenMessage);
  return whole;
}

#endif

const NamedInput* inputAt(const fs::path& output, const std::vector<NamedInput>& inputs) {
  std::error_code error;
  const bool exists = fs::exists(output, error);
  const fs::path resolved = fs::weakly_canonical(fs::absolute(output, error), error);
  for (const NamedInput& input : inputs) {
    std::error_code inputError;
    if (exists && fs::exists(input.path, inputError)) {
      if (fs::equivalent(output, input.path, inputError) && !inputError) return &input;
      continue;
    }
    const fs::path inputResolved =
        fs::weakly_canonical(fs::absolute(input.path, inputError), inputError);
    if (!inputError && !error && resolved == inputResolved) return &input;
  }
  return nullptr;
}

void refuseOutputOverInput(const fs::path& output, const std::string& option,
                           const std::vector<NamedInput>& inputs) {
  if (const NamedInput* input = inputAt(output, inputs)) {
    throw RuntimeException("Vystup '" + output.string() + "' (volba " + option + ") je " +
                           input->what + " '" + input->path.string() +
                           "': zapis by ho prepsal; zvolte jiny vystup!");
  }
}

}  // namespace tessor
