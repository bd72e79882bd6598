#include "tools/common/remove_tree.h"

#ifndef _WIN32
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>
#endif

namespace tessor {
namespace fs = std::filesystem;

#ifndef _WIN32

namespace {

// A folder's entries, read through its own descriptor, which stays open.
std::vector<std::string> entriesOf(int folder) {
  std::vector<std::string> names;
  const int listed = dup(folder);
  if (listed < 0) return names;
  DIR* dir = fdopendir(listed);
  if (dir == nullptr) {
    close(listed);
    return names;
  }
  rewinddir(dir);  // the copy shares its position with the folder's own descriptor
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

bool isFolder(int parent, const std::string& name) {
  struct stat info {};
  return fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// Its owner may open a folder the player closed again (only a folder: chmod would follow a link,
// and the folder is looked at first; nothing of the player's runs any more to swap it).
void openUp(int parent, const std::string& name) {
  if (isFolder(parent, name)) fchmodat(parent, name.c_str(), S_IRWXU, 0);
}

int openFolder(int parent, const std::string& name) {
  openUp(parent, name);
  return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

// Moves the entries of the folder name (in top) up into top under fresh names, so that it can go.
bool liftEntries(int top, const std::string& name, unsigned long& nextName) {
  const int folder = openFolder(top, name);
  if (folder < 0) return false;
  bool moved = true;
  for (const std::string& entry : entriesOf(folder)) {
    std::string fresh;
    struct stat info {};
    do {
      fresh = ".lifted-" + std::to_string(nextName++);
    } while (fstatat(top, fresh.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0);
    openUp(folder, entry);  // a folder that moves must be writable: its ".." changes
    moved = renameat(folder, entry.c_str(), top, fresh.c_str()) == 0 && moved;
  }
  close(folder);
  return moved;
}

// Empties the open folder top; what cannot be removed after a bounded amount of work is left.
bool emptyFolder(int top) {
  // Far more entries than a match folder holds; a tree that needs more is left as it is.
  constexpr unsigned long kMostSteps = 10'000'000;
  unsigned long steps = 0;
  unsigned long nextName = 0;
  for (;;) {
    const std::vector<std::string> names = entriesOf(top);
    if (names.empty()) return true;
    bool progress = false;
    for (const std::string& name : names) {
      if (++steps > kMostSteps) return false;
      if (!isFolder(top, name)) {
        progress = unlinkat(top, name.c_str(), 0) == 0 || progress;
        continue;
      }
      if (unlinkat(top, name.c_str(), AT_REMOVEDIR) == 0) {
        progress = true;
        continue;
      }
      progress = liftEntries(top, name, nextName) || progress;
    }
    if (!progress) return false;
  }
}

}  // namespace

bool removeTree(const fs::path& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  chmod(path.c_str(), S_IRWXU);
  const int top = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (top < 0) return false;
  const bool emptied = emptyFolder(top);
  close(top);
  return emptied && rmdir(path.c_str()) == 0;
}

#else

bool removeTree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  return !error;
}

#endif

}  // namespace tessor
