#include "tools/sandbox/folder_bounds_linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string_view>
#include <utility>

// Every walk of the working folder goes by descriptors: a folder is opened relative to its parent's
// descriptor, never followed through a link, and every entry is looked at and removed relative to
// its folder's. The player made what is in there and may still be changing it (the look taken
// while it runs): the kernel refuses a path longer than PATH_MAX, and a folder swapped for a link
// between two calls on one path would lead the launcher out of the working folder.

namespace tessor::sandbox {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A walk holds a descriptor for each folder above the one it is in, so it goes no deeper than
// this. No honest player nests its folders so deep: the looks count a deeper folder as over the
// bound, and a removal moves what lies below it up to the working folder (see RemovalRun) rather
// than go further down.
constexpr int kDeepestWalk = 200;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The names in an open folder, but "." and "..", read a batch at a time as the walk goes.
class FolderReader {
 public:
  explicit FolderReader(int fd) : fd_(fd) {}
  // The next name, or nullptr at the end (or when the folder cannot be read).
  const char* next() {
    for (;;) {
      if (at_ >= size_) {
        const ssize_t got = getdents64(fd_, buffer_, sizeof buffer_);
        if (got <= 0) return nullptr;
        size_ = static_cast<std::size_t>(got);
        at_ = 0;
      }
      const auto* entry = reinterpret_cast<const dirent64*>(buffer_ + at_);
      at_ += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      return name;
    }
  }

 private:
  int fd_;
  alignas(dirent64) char buffer_[4096];
  std::size_t size_ = 0;
  std::size_t at_ = 0;
};

// The entry is gone, or is no longer a folder: the player changed it while the launcher looked.
bool changedMeanwhile(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// Opens the folder `name` of `parent` (which `seen` describes) for a walk that may look at and
// remove what it holds. A folder the player took the caller's rights to away (mode 000, or no
// search or write right) is the caller's own, made through the box: its owner's rights are given
// back, on the descriptor when it could be opened, else by name without following a link. -1 with
// errno when it cannot be opened.
int openFolder(int parent, const char* name, mode_t seenMode) {
  int fd = openat(parent, name, kFolderFlags);
  if (fd < 0 && errno == EACCES &&
      fchmodat(parent, name, (seenMode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) {
    fd = openat(parent, name, kFolderFlags);
  }
  if (fd < 0) return -1;
  // Root needs no rights on a folder to search it or remove what it holds.
  const uid_t caller = geteuid();
  struct stat info {};
  if (caller != 0 && fstat(fd, &info) == 0 && info.st_uid == caller &&
      (info.st_mode & S_IRWXU) != S_IRWXU) {
    fchmod(fd, (info.st_mode & 07777) | S_IRWXU);
  }
  return fd;
}

// The working folder itself, which the player may have made unreadable too (the path is the
// caller's, and the box cannot move the folder it is mounted on).
int openTop(const std::string& folder) {
  struct stat info {};
  const int fd = open(folder.c_str(), kFolderFlags);
  if (fd >= 0) {
    if (geteuid() == 0 || fstat(fd, &info) != 0 || info.st_uid != geteuid() ||
        (info.st_mode & S_IRWXU) == S_IRWXU) {
      return fd;
    }
    close(fd);
  } else if (errno != EACCES) {
    return -1;
  }
  if (fstatat(AT_FDCWD, folder.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  return openFolder(AT_FDCWD, folder.c_str(), info.st_mode);
}

// What a walk meets: each entry of the working folder with what fstatat says of it, by its path
// from the working folder ("a/b/c", for the removal and not for the kernel); and each folder it
// could not enter.
struct Met {
  const std::string& path;
  bool atTop;
  const char* name;
  const struct stat& info;
  bool blocked;  // a folder that could not be opened, or lies too deep
};

// Calls `visit` for everything below `folder` (an open descriptor), depth first, until it returns
// false; false then.
template <typename Visit>
bool walkFolder(int folder, std::string& path, int depth, Visit& visit) {
  FolderReader reader(folder);
  const std::size_t pathSize = path.size();
  while (const char* name = reader.next()) {
    struct stat info {};
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (depth > 0) path += '/';
    path += name;
    bool blocked = false;
    int inner = -1;
    if (S_ISDIR(info.st_mode)) {
      inner = depth < kDeepestWalk ? openFolder(folder, name, info.st_mode) : -1;
      blocked = inner < 0 && (depth >= kDeepestWalk || !changedMeanwhile(errno));
    }
    const Descriptor innerFolder(inner);
    bool goOn = visit(Met{path, depth == 0, name, info, blocked});
    if (goOn && inner >= 0) goOn = walkFolder(inner, path, depth + 1, visit);
    path.resize(pathSize);
    if (!goOn) return false;
  }
  return true;
}

std::int64_t changeTimeNs(const struct stat& info) {
  return std::int64_t{info.st_ctim.tv_sec} * 1'000'000'000 + info.st_ctim.tv_nsec;
}

// Removes entries of the working folder, folders with all they hold, and counts what went.
class RemovalRun {
 public:
  explicit RemovalRun(int top) : top_(top) {}
  RemovalRun(const RemovalRun&) = delete;
  RemovalRun& operator=(const RemovalRun&) = delete;
  ~RemovalRun() { keepFolders(0); }

  // Removes the entry at `path` (from the working folder; a plain file only when `onlyFile`);
  // what was there is gone when it returns, as far as it could be removed.
  void removePath(const std::string& path, bool onlyFile) {
    // The folders on the way are opened one after the other from the working folder; those that
    // the last removal went through are still open (a flood lies in few folders, however deep).
    std::size_t start = 0;
    std::size_t level = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos;
         start = slash + 1, ++level) {
      const std::string_view name(path.data() + start, slash - start);
      if (level < openNames_.size() && openNames_[level] == name) continue;
      keepFolders(level);
      const int parent = level == 0 ? top_ : openFds_.back();
      const std::string named(name);
      struct stat info {};
      const int next =
          fstatat(parent, named.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)
              ? openFolder(parent, named.c_str(), info.st_mode)
              : -1;
      if (next < 0) return;
      openNames_.push_back(named);
      openFds_.push_back(next);
      foldersOpened += 1;
    }
    // A folder removed now may be one the last removal went through.
    keepFolders(level);
    removeEntry(level == 0 ? top_ : openFds_.back(), path.c_str() + start, onlyFile, 0);
    // What lay too deep was moved up to the working folder on the way: it goes too.
    while (!hoisted_.empty()) {
      const std::string name = std::move(hoisted_.back());
      hoisted_.pop_back();
      removeEntry(top_, name.c_str(), false, 0);
    }
  }

  std::int64_t entriesRemoved = 0;
  std::int64_t bytesRemoved = 0;
  std::int64_t foldersOpened = 0;  // on the way to the entries removed

 private:
  void removeEntry(int parent, const char* name, bool onlyFile, int depth) {
    struct stat info {};
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(info.st_mode)) {
      if (onlyFile && !S_ISREG(info.st_mode)) return;
      if (unlinkat(parent, name, 0) != 0) return;
      entriesRemoved += 1;
      bytesRemoved += diskBytes(info);
      return;
    }
    if (onlyFile) return;
    const int fd = openFolder(parent, name, info.st_mode);
    if (fd >= 0) {
      const Descriptor folder(fd);
      // All the names first: a folder read while it loses entries may skip some.
      std::vector<std::string> names;
      FolderReader reader(fd);
      while (const char* inner = reader.next()) names.emplace_back(inner);
      for (const std::string& inner : names) {
        struct stat innerInfo {};
        if (depth + 1 >= kDeepestWalk &&
            fstatat(fd, inner.c_str(), &innerInfo, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(innerInfo.st_mode)) {
          hoist(fd, inner.c_str());
        } else {
          removeEntry(fd, inner.c_str(), false, depth + 1);
        }
      }
    }
    if (unlinkat(parent, name, AT_REMOVEDIR) == 0) {
      entriesRemoved += 1;
      bytesRemoved += diskBytes(info);
    }
  }

  // Moves a folder that lies too deep to the working folder, under a name of its own, to be
  // removed from there.
  void hoist(int parent, const char* name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string fresh = ".tessor-removed-" + std::to_string(nextHoisted_++);
      if (renameat2(parent, name, top_, fresh.c_str(), RENAME_NOREPLACE) == 0) {
        hoisted_.push_back(fresh);
        return;
      }
      if (errno != EEXIST) return;
    }
  }

  // Closes the open folders below the first `levels`.
  void keepFolders(std::size_t levels) {
    while (openFds_.size() > levels) {
      close(openFds_.back());
      openFds_.pop_back();
      openNames_.pop_back();
    }
  }

  int top_;
  std::vector<std::string> openNames_;
  std::vector<int> openFds_;
  std::vector<std::string> hoisted_;
  int nextHoisted_ = 0;
};

bool isNamed(const std::vector<std::string>& names, const char* name) {
  return std::find(names.begin(), names.end(), std::string_view(name)) != names.end();
}

}  // namespace

// A file can hold blocks past its end, and a sparse one fewer than its size, which writes into
// the hole then fill; a folder keeps the blocks its names once took after they have gone. Each
// name of a file with several counts it whole: never less than the disk holds.
std::int64_t diskBytes(const struct stat& info) {
  const std::int64_t held = std::int64_t{info.st_blocks} * 512;
  return S_ISREG(info.st_mode) ? std::max<std::int64_t>(held, info.st_size) : held;
}

std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void clearWorkingFolder(const std::string& folder, const std::vector<std::string>& namesToClear) {
  const Descriptor top(openTop(folder));
  if (top.get() < 0) return;
  std::vector<std::string> doomed;
  FolderReader reader(top.get());
  while (const char* name = reader.next()) {
    struct stat info {};
    if (fstatat(top.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool plain = S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
    if (!plain || isNamed(namesToClear, name)) doomed.emplace_back(name);
  }
  // A link goes itself, never what it points to.
  RemovalRun removal(top.get());
  for (const std::string& name : doomed) removal.removePath(name, false);
}

FolderContents lookAtFolder(const std::string& folder, std::int64_t runStartNs,
                            const std::vector<std::string>& keptNames) {
  // File times come from a clock that lags by up to a tick: a file written just after the start
  // may look a little older.
  constexpr std::int64_t kTickNs = 20'000'000;
  FolderContents contents;
  const Descriptor top(openTop(folder));
  if (top.get() < 0) {
    contents.blocked = !changedMeanwhile(errno);
    return contents;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t wallNow = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  const std::int64_t runAge = monotonicNs() - runStartNs + kTickNs;
  std::string path;
  auto visit = [&](const Met& met) {
    contents.entries += 1;
    contents.bytes += diskBytes(met.info);
    if (met.blocked) contents.blocked = true;
    if (met.atTop && isNamed(keptNames, met.name)) return true;
    // The change time is wall-clock time, the run's start a monotonic one: compare ages.
    const std::int64_t changed = changeTimeNs(met.info);
    if (wallNow - changed > runAge) return true;
    contents.recent.push_back({met.path, S_ISREG(met.info.st_mode), diskBytes(met.info), changed,
                               met.blocked, contents.entries});
    return true;
  };
  walkFolder(top.get(), path, 0, visit);
  return contents;
}

bool enforceFolderBounds(const std::string& folder, std::int64_t runStartNs,
                         const std::vector<std::string>& keptNames, std::int64_t mostBytes) {
  FolderContents contents = lookAtFolder(folder, runStartNs, keptNames);
  const bool tooManyEntries = contents.entries > kMostEntries;
  const bool tooManyBytes = contents.bytes > mostBytes;
  if (!tooManyEntries && !tooManyBytes && !contents.blocked) return false;
  const Descriptor top(openTop(folder));
  if (top.get() < 0) return true;
  RemovalRun removal(top.get());
  auto& recent = contents.recent;
  // A removal counts what went with a folder; what it could not remove stays counted.
  const auto remove = [&](const FolderContents::Entry& entry, bool onlyFile) {
    removal.entriesRemoved = 0;
    removal.bytesRemoved = 0;
    removal.removePath(entry.path, onlyFile);
    contents.entries -= removal.entriesRemoved;
    contents.bytes -= removal.bytesRemoved;
  };
  // The order of age or size may lead each removal down another deep path: past a budget of
  // folders opened on the way, what is left goes in the order of the walk, which goes down each
  // path once.
  constexpr std::int64_t kFoldersToOpen = 16 * kMostEntries;
  const auto removeUntil = [&](auto withinBounds, bool onlyFiles) {
    removal.foldersOpened = 0;
    for (auto entry = recent.begin(); entry != recent.end() && !withinBounds(); ++entry) {
      if (removal.foldersOpened > kFoldersToOpen) {
        std::sort(entry, recent.end(),
                  [](const auto& a, const auto& b) { return a.order < b.order; });
        removal.foldersOpened = std::numeric_limits<std::int64_t>::min();
      }
      if (!onlyFiles || entry->regular) remove(*entry, onlyFiles);
    }
  };
  // What could not be looked into cannot be known to be within the bounds: it goes first.
  for (const auto& entry : recent) {
    if (entry.blocked) remove(entry, false);
  }
  std::sort(recent.begin(), recent.end(),
            [](const auto& a, const auto& b) { return a.changedNs < b.changedNs; });
  removeUntil([&] { return contents.entries <= kMostEntries; }, false);
  std::sort(recent.begin(), recent.end(),
            [](const auto& a, const auto& b) { return a.size > b.size; });
  removeUntil([&] { return contents.bytes <= mostBytes; }, true);
  // Folders grown large by names made and removed again go with what they hold.
  removeUntil([&] { return contents.bytes <= mostBytes; }, false);
  return tooManyBytes || tooManyEntries || contents.blocked;
}

bool folderOverBounds(const std::string& folder, std::int64_t mostBytes) {
  std::int64_t bytesSeen = 0;
  return folderOverBounds(folder, mostBytes, bytesSeen);
}

bool folderOverBounds(const std::string& folder, std::int64_t mostBytes, std::int64_t& bytesSeen) {
  std::int64_t& bytes = bytesSeen;
  bytes = 0;
  const Descriptor top(openTop(folder));
  if (top.get() < 0) return !changedMeanwhile(errno);
  std::int64_t entries = 0;
  bool over = false;
  std::string path;
  auto visit = [&](const Met& met) {
    bytes += diskBytes(met.info);
    over = ++entries > kMostEntries || bytes > mostBytes || met.blocked;
    return !over;
  };
  walkFolder(top.get(), path, 0, visit);
  return over;
}

FreeRoomWatch::FreeRoomWatch(const std::string& folder)
    : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  rearm();
}

FreeRoomWatch::~FreeRoomWatch() {
  if (fd_ >= 0) close(fd_);
}

std::int64_t FreeRoomWatch::freeBytes() const {
  struct statfs info {};
  if (fd_ < 0 || fstatfs(fd_, &info) != 0) return -1;
  return static_cast<std::int64_t>(info.f_bfree) * static_cast<std::int64_t>(info.f_bsize);
}

bool FreeRoomWatch::lostMoreThan(std::int64_t bytes) const {
  const std::int64_t now = freeBytes();
  return baseline_ >= 0 && now >= 0 && baseline_ - now > bytes;
}

void FreeRoomWatch::rearm() { baseline_ = freeBytes(); }

}  // namespace tessor::sandbox
