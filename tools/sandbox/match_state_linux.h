#pragma once

// The state a match's boxes keep from turn to turn (namespaces, file system, groups), and its
// lock.

#include <sys/types.h>

#include <string>

#include "common/unique_fd.h"

namespace tessor::sandbox {

// What the boxes of one match keep from turn to turn, so that a turn does not pay for making it
// again: the network namespace with its loopback interface, the IPC namespace (the player may not
// use System V IPC or message queues, so it stays empty), the user namespace of the idmapped
// folders, and the mount namespace of the box's file system but for /tmp and /proc, which every
// box adds to a copy of its own. None of it holds a process, a file or anything else a player
// could leave for a later turn: the player can change none of it (no capabilities, no sockets,
// and its own mounts are in its own copy).
//
// The namespaces are kept by bind mounts of their /proc files in /run/tessor-sandbox/PID-START/,
// named by the judge's pid and the time it started, which no later process shares. The first turn
// of a match makes the folder and removes those of matches whose judge has gone (their folders
// and their control groups). Only for a root caller: otherwise every turn makes its own.
//
// One box at a time uses a match's state: the folder is locked (flock) for as long as the launcher
// or the box's first process lives. A turn that finds it locked, or cannot have the state at all,
// makes everything afresh as before.
class MatchState {
 public:
  // Opens or makes the state of the match run by `judge`; usable() says whether it is there.
  explicit MatchState(pid_t judge);
  MatchState(const MatchState&) = delete;
  MatchState& operator=(const MatchState&) = delete;

  bool usable() const { return lock_.valid(); }
  // True when this turn made the folder: the match's first turn (or the first since a failure).
  bool madeNow() const { return madeNow_; }

  // Moves this process into the match's network namespace, made with its loopback interface up
  // when missing. False when that cannot be had (the box then makes its own).
  bool enterNetwork();
  // Moves this process into the match's IPC namespace, made when missing; false when that cannot
  // be had. Only for a box whose player may not use System V IPC or message queues, which then
  // can leave nothing in it.
  bool enterIpc();
  // The match's user namespace that maps `callerUid`/`callerGid` to the player's ids, open, made
  // when missing; none when that cannot be had.
  UniqueFd openIdmap(uid_t callerUid, gid_t callerGid, uid_t uid, gid_t gid);

  // The match's mount namespace, the box's file system without /tmp and /proc, open, when it
  // was made for the file system `key` describes; none otherwise.
  UniqueFd openMountNamespace(const std::string& key) const;
  // Keeps the mount namespace of the process `holder` (which must live until this returns) as the
  // match's, for the file system `key` describes, in place of any kept before.
  bool keepMountNamespace(pid_t holder, const std::string& key);

  // The name of the match's control groups, in each hierarchy.
  std::string groupName() const { return groupName_; }
  // A file of the match's state that says the match's pids and cpu groups have `limits` (the
  // text names them), once RunCgroups has made it; empty when the state is not usable.
  std::string limitsStamp(const std::string& limits) const;
  // Whether a control group or state folder of this name belongs to a match whose judge is gone.
  static bool isStaleName(const std::string& name);

 private:
  // Enters the namespace of `kind` kept as `name`, or makes one (then `prepare`s it) and keeps it.
  bool enterNamespace(const char* name, int kind, void (*prepare)());

  std::string folder_;
  std::string groupName_;
  UniqueFd lock_;
  bool madeNow_ = false;
};

// A new network namespace has only a loopback interface, and it starts down: brings it up.
void raiseLoopback();

// A user namespace whose only ids map the caller's to the player's, for an idmapped mount: in
// the working and program folders the caller's files then look like the player's own, with no
// change on disk, and what the player creates there belongs to the caller. Kept by a bind mount
// on `keepAt` unless that is empty. Returns it open (close-on-exec), or nothing.
UniqueFd makeIdmapNamespace(uid_t callerUid, gid_t callerGid, uid_t uid, gid_t gid,
                            const std::string& keepAt);

}  // namespace tessor::sandbox
