#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/unique_fd.h"
#include "tools/sandbox/options.h"

namespace tessor::sandbox {

// The user id (and the group id of the same number) that a root caller's player runs as, claimed
// from a range that no account uses for as long as the box lives. Two boxes that run at once never
// share one, and so share nothing the kernel counts per user: processes (RLIMIT_NPROC), pipe
// buffers, inotify instances, queued signals, nor the right to signal or trace each other's
// processes. A box that shared `nobody` with every other box, and with whatever else runs as
// nobody, could be kept from starting a process, or from growing a pipe, by any of them.
//
// Each id has a lock file in a folder of root's alone; the claim is an flock on it, held by the
// launcher and the box's first process, which inherits the descriptor (close-on-exec, so that the
// player does not) and ends only when every process of the box has been reaped. An id is used only
// if no account or group has its number, and, the first time a lock file is made for it (once per
// boot, /run being a tmpfs), if no running process has it.
class BoxIdClaim {
 public:
  // Claims a free id of the range, looking first at the one `preference` leads to: the judge's pid,
  // so that the turns of a match find the same id (and the match's kept file system, made for it)
  // unless another box holds it at that moment.
  BoxIdClaim(const UserIdRange& range, std::uint64_t preference);

  bool claimed() const { return lock_.valid(); }
  // The id claimed, for the player's user and group.
  uid_t id() const { return id_; }
  // Why no id could be claimed.
  const std::string& error() const { return error_; }

 private:
  UniqueFd lock_;
  uid_t id_ = 0;
  std::string error_;
};

// Where the lock files lie.
inline constexpr char kBoxIdLockFolder[] = "/run/tessor-sandbox-ids";

// The ids the player runs as, and how the box is owned.
struct Identity {
  bool asRoot = false;  // the caller is root: no user namespace, the player becomes `uid`
  uid_t callerUid = 0;
  gid_t callerGid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The player's ids. A root caller's player takes an id of its own for the box's life (see
// BoxIdClaim), from `userIds`, held in `claim`; otherwise it keeps the caller's, mapped to
// themselves in a user namespace of its own. `judge`: the judge's pid, or 0.
Identity chooseIdentity(const UserIdRange& userIds, pid_t judge, std::optional<BoxIdClaim>& claim);

// Maps the ids of a caller that is not root to themselves in the user namespace of the process
// `box`, and denies it setgroups. False, with errno, on failure.
bool mapOwnIds(pid_t box, const Identity& identity);

}  // namespace tessor::sandbox
