#pragma once

// What the box's processes hold on the working folder's file system that no walk of the folder
// sees: files removed (or made by O_TMPFILE) while a process keeps them open, mapped or running.
// Their blocks stay taken until the last process lets go, and a turn lasts as long as the player
// likes, so they count against the folder's bound as the folder's own entries do.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tessor::sandbox {

struct HeldFiles {
  std::int64_t bytes = 0;  // on the disk, counted as the folder counts a file
  std::int64_t files = 0;  // distinct files
  // A process whose descriptors or mappings could not be looked at: what it holds is unknown,
  // so the box is taken to be over its bound.
  bool blocked = false;
  std::int64_t looked = 0;  // descriptors, programs and mappings looked at
};

// The processes of one box and the file system of its working folder.
struct HeldFilesScope {
  dev_t device = 0;           // of the working folder
  std::string processesFile;  // a cgroup.procs that lists every process of the box, or empty
  pid_t boxPid = 0;           // the box's first process: without the list, its descendants
  // What a removed file that is only mapped is taken to hold where the kernel will not show the
  // launcher the file itself (a caller that is not root): the most a file may grow to.
  std::int64_t unknownFileBytes = 0;
};

// The scope of a box whose working folder is `folder`; a device of 0 when it cannot be looked at.
HeldFilesScope heldFilesScope(const std::string& folder, const std::string& processesFile,
                              pid_t boxPid, std::int64_t unknownFileBytes);

// Every file that the processes of `scope` hold by a descriptor (of any of their threads), as
// their program or by a mapping, that lies on the working folder's file system and has no name
// left there, each counted once. The cost is bounded by the box's limits: at most its processes
// and threads times the descriptors each may open, and 8192 mappings of each process (one with
// more is `blocked`).
HeldFiles lookAtHeldFiles(const HeldFilesScope& scope);

// The looks at what a box holds, taken with the looks at its folder while the player runs. A whole
// look costs up to half a second where the box has every descriptor and mapping its limits allow
// (56 ms for 64 processes of 256 descriptors, 7 ms for a process of 8000 mappings), far more
// than the folder's look, so between two whole looks what the box holds is reckoned from
// the file system's free room: the room it lost since the last whole look that the folder's
// growth does not account for. A whole look is taken at the first look, whenever the reckoning
// says the bound may be passed, and at least every kLooksBetweenWholeLooks looks: room that
// another program freed meanwhile (a match beside this one) would hide as much from the
// reckoning, never for longer. Those regular looks come no sooner than kWholeLookShare times the
// last whole look's time after its end: a box that only waits with every process, descriptor
// and mapping its limits allow then costs the launcher a twentieth of a processor, where a look
// every 40 looks cost it a fifth (60 processes of 8000 mappings and 200 descriptors each: a look
// of 250 ms, 0.7 s of the launcher's in 4 s), and the room another program freed hides held files
// for as long (5 s there; an honest box, looked at in well under a millisecond, sees no change).
class HeldFilesWatch {
 public:
  static constexpr int kLooksBetweenWholeLooks = 40;
  static constexpr std::int64_t kWholeLookShare = 20;

  HeldFilesWatch(const std::string& folder, const std::string& processesFile, pid_t boxPid,
                 std::int64_t unknownFileBytes);
  ~HeldFilesWatch();
  HeldFilesWatch(const HeldFilesWatch&) = delete;
  HeldFilesWatch& operator=(const HeldFilesWatch&) = delete;

  // Whether what the box holds, with the `folderBytes` the folder's look found, takes more than
  // `mostBytes`, or cannot all be looked at; `heldBytes` is what it holds, looked at or reckoned.
  bool overBound(std::int64_t folderBytes, std::int64_t mostBytes, std::int64_t& heldBytes);

  std::int64_t wholeLooks = 0;

 private:
  std::int64_t freeBytes() const;  // -1 when unknown

  std::string folder_;
  std::string processesFile_;
  pid_t boxPid_ = 0;
  std::int64_t unknownFileBytes_ = 0;
  HeldFilesScope scope_;
  int folderFd_ = -1;
  int looksSinceWholeLook_ = -1;     // -1: none yet
  std::int64_t wholeLookDueNs_ = 0;  // monotonic: not before, unless the reckoning calls for one
  std::int64_t heldAtWholeLook_ = 0;
  std::int64_t folderAtWholeLook_ = 0;
  std::int64_t freeAtWholeLook_ = -1;
};

}  // namespace tessor::sandbox
