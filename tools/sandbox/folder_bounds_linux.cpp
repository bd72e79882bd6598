#include "tools/sandbox/folder_bounds_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tessor::sandbox {
namespace {

namespace fs = std::filesystem;

std::int64_t nowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

// What the box may have left in the working folder that the judge or the tournament would trust
// by its name: links, FIFOs, sockets and devices (a FIFO named vystup.txt would hang the judge,
// a link named vstup.txt would point its next write anywhere), and anything under a protected
// name that did not exist before the run.
void clearWorkingFolder(const std::string& folder, const std::vector<std::string>& namesToClear) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  std::vector<std::string> doomed;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool plain = S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
    const bool cleared =
        std::find(namesToClear.begin(), namesToClear.end(), name) != namesToClear.end();
    if (!plain || cleared) doomed.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : doomed) {
    std::error_code ignored;
    // remove_all takes a link itself away, never what it points to.
    fs::remove_all(fs::path(folder) / name, ignored);
  }
}

FolderContents lookAtFolder(const std::string& folder, std::int64_t runStartNs,
                            const std::vector<std::string>& keptNames) {
  // File times come from a clock that lags by up to a tick: a file written just after the start
  // may look a little older.
  constexpr std::int64_t kTickNs = 20'000'000;
  FolderContents contents;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t wallNow = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  const std::int64_t runAge = nowNs() - runStartNs + kTickNs;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat info {};
    if (lstat(it->path().c_str(), &info) != 0) continue;
    contents.entries += 1;
    if (S_ISREG(info.st_mode)) contents.bytes += info.st_size;
    if (it->path().parent_path() == fs::path(folder) &&
        std::find(keptNames.begin(), keptNames.end(), it->path().filename().string()) !=
            keptNames.end()) {
      continue;
    }
    // The change time is wall-clock time, the run's start a monotonic one: compare ages.
    const std::int64_t changed =
        std::int64_t{info.st_ctim.tv_sec} * 1'000'000'000 + info.st_ctim.tv_nsec;
    if (wallNow - changed > runAge) continue;
    contents.recent.push_back({it->path().string(), S_ISREG(info.st_mode), info.st_size, changed});
  }
  return contents;
}

// A folder grown past its bounds loses what the run made or changed: for too many entries, the
// oldest first (what a flood made first), for too many bytes the largest files first, until it is
// within the bounds again.
bool enforceFolderBounds(const std::string& folder, std::int64_t runStartNs,
                         const std::vector<std::string>& keptNames, std::int64_t mostBytes) {
  FolderContents contents = lookAtFolder(folder, runStartNs, keptNames);
  const bool tooManyEntries = contents.entries > kMostEntries;
  const bool tooManyBytes = contents.bytes > mostBytes;
  std::error_code error;
  auto& recent = contents.recent;
  if (tooManyEntries) {
    std::sort(recent.begin(), recent.end(),
              [](const auto& a, const auto& b) { return a.changedNs < b.changedNs; });
    for (const auto& entry : recent) {
      if (contents.entries <= kMostEntries) break;
      const std::uintmax_t removed = fs::remove_all(entry.path, error);
      if (error || removed == static_cast<std::uintmax_t>(-1)) continue;
      contents.entries -= static_cast<std::int64_t>(removed);
      if (entry.regular) contents.bytes -= entry.size;
    }
  }
  if (contents.bytes > mostBytes) {
    std::sort(recent.begin(), recent.end(),
              [](const auto& a, const auto& b) { return a.size > b.size; });
    for (const auto& entry : recent) {
      if (contents.bytes <= mostBytes) break;
      if (entry.regular && fs::remove(entry.path, error)) contents.bytes -= entry.size;
    }
  }
  return tooManyBytes || tooManyEntries;
}

// Whether the working folder holds more than `mostBytes` in its files or more than kMostEntries
// entries: a walk that stops as soon as it knows, so that a flood costs no more than the bound.
bool folderOverBounds(const std::string& folder, std::int64_t mostBytes) {
  std::int64_t bytes = 0;
  std::int64_t entries = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (++entries > kMostEntries) return true;
    struct stat info {};
    if (lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) bytes += info.st_size;
    if (bytes > mostBytes) return true;
  }
  return false;
}

}  // namespace tessor::sandbox
