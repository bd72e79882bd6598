#pragma once

// The bounds on the match's working folder that every run of the box must keep: what the judge or
// the tournament would trust by its name is cleared, and a folder grown past its bounds in bytes or
// entries loses what the run made or changed, while the player runs and after it.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessor::sandbox {

// A run may leave at most this many entries (files, folders, links) in the working folder: the
// file size limit bounds bytes, not inodes, and a file system out of inodes fails like a full one.
constexpr std::int64_t kMostEntries = 1024;

// What the box may have left in the working folder that the judge or the tournament would trust
// by its name: links, FIFOs, sockets and devices (a FIFO named vystup.txt would hang the judge,
// a link named vstup.txt would point its next write anywhere), and anything under a protected
// name that did not exist before the run.
void clearWorkingFolder(const std::string& folder, const std::vector<std::string>& namesToClear);

// What a run left in the working folder, links not followed. A folder the launcher cannot look
// into, even once its owner's rights are given back (or nested too deep to walk), is `blocked`:
// what it holds is not counted, so the folder is taken to be over its bounds.
struct FolderContents {
  std::int64_t bytes = 0;    // on the disk: blocks held, and at least each file's size
  std::int64_t entries = 0;  // everything below the folder
  bool blocked = false;
  // The entries changed since the run started (a change time the player cannot set back), but
  // for the protected files, which it could not change and the judge may just have written.
  struct Entry {
    std::string path;  // from the working folder, "a/b/c": never handed to the kernel whole
    bool regular = false;
    std::int64_t size = 0;  // on the disk, as `bytes` counts it
    std::int64_t changedNs = 0;
    bool blocked = false;
    std::int64_t order = 0;  // in the walk, which goes down each folder once, depth first
  };
  std::vector<Entry> recent;
};

// What an entry takes on the disk: the blocks it holds, folders' and links' too, and for a file at
// least its size.
std::int64_t diskBytes(const struct stat& info);

// Now on the monotonic clock, the clock of every `runStartNs` below.
std::int64_t monotonicNs();

// `runStartNs` is on the monotonic clock; `keptNames` are names at the top of the folder.
FolderContents lookAtFolder(const std::string& folder, std::int64_t runStartNs,
                            const std::vector<std::string>& keptNames);

// A folder grown past its bounds loses what the run made or changed: for too many entries, the
// oldest first (what a flood made first), for too many bytes the largest files first, until it is
// within the bounds again; a blocked folder goes first, as far as it can. Whether it was past them.
bool enforceFolderBounds(const std::string& folder, std::int64_t runStartNs,
                         const std::vector<std::string>& keptNames, std::int64_t mostBytes);

// Whether the working folder takes more than `mostBytes` on the disk or holds more than
// kMostEntries entries, or has a blocked folder: a walk that stops as soon as it knows, so that a
// flood costs no more than the bound.
bool folderOverBounds(const std::string& folder, std::int64_t mostBytes);
// The same, with what the walk counted on the disk, up to where it stopped.
bool folderOverBounds(const std::string& folder, std::int64_t mostBytes, std::int64_t& bytesSeen);

// The free room of the working folder's file system, read far more often than the folder is
// walked: an fstatfs costs a microsecond whatever the folder holds, and the folder cannot grow
// without the file system losing free room. A loss may be another program's (another match's),
// so it calls for a walk, never for more.
class FreeRoomWatch {
 public:
  explicit FreeRoomWatch(const std::string& folder);
  ~FreeRoomWatch();
  FreeRoomWatch(const FreeRoomWatch&) = delete;
  FreeRoomWatch& operator=(const FreeRoomWatch&) = delete;

  // Whether the file system has lost more than `bytes` of free room since the last rearm (or the
  // start). Never, where the folder's file system cannot be looked at.
  bool lostMoreThan(std::int64_t bytes) const;
  // From now on, losses count from the free room there is now.
  void rearm();

 private:
  std::int64_t freeBytes() const;  // -1 when unknown
  int fd_ = -1;
  std::int64_t baseline_ = -1;
};

}  // namespace tessor::sandbox
