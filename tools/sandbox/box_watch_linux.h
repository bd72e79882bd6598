#pragma once

// The launcher's loop: watching a running box until it ends, copying its output into the log,
// keeping the working folder and the memory within their bounds, and ending the box when the
// judge stops the turn.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "tools/sandbox/cgroup_linux.h"

namespace tessor::sandbox {

// Copies the player's output into the log while the log is below its bound, then reads and drops
// a little more, so that a player that prints a few lines past the bound goes on as before. Past
// that the pipe is closed, and writing to it fails (EPIPE, SIGPIPE) at the player's cost: read
// and dropped without end, a player's output cost the launcher more CPU time than it cost the
// player (1.5 to 2.8 s for three seconds of write or vmsplice), none of it counted as the player's.
class LogCopier {
 public:
  // What a run may write past the log's bound before its output is closed: at most a couple of
  // milliseconds of the launcher's time to read.
  static constexpr std::int64_t kMostDroppedBytes = std::int64_t{4} << 20;

  LogCopier(int logFd, std::int64_t bound);

  // False at the end of the output, or once the run has written kMostDroppedBytes past the bound:
  // the pipe is to be closed then.
  bool copy(int pipeFd);

 private:
  int logFd_;
  std::int64_t room_ = 0;
  std::int64_t dropped_ = 0;
};

// What the launcher watches, all of it open for as long as the box runs.
struct WatchedBox {
  pid_t box = 0;     // the box's first process
  int pidfd = -1;    // of it, readable once it has ended
  int signals = -1;  // the signalfd of the judge's signals to stop the turn
  // Pidfds of the parent and of every process above it up to the judge: if one ends, the run does.
  const std::vector<int>* ancestors = nullptr;
  int statusFd = -1;  // read end: the player's wait status, once everything else has gone
  // Read end of the player's output, closed here once the log has had enough; its copier.
  UniqueFd* output = nullptr;
  LogCopier* log = nullptr;
  // The working folder, looked at while the box runs, with its bound.
  std::string workingFolder;
  std::int64_t folderBound = 0;
  // The most a file may grow to: what a removed file that the box only maps is taken to hold
  // where the kernel does not show the launcher the file itself (see HeldFilesScope).
  std::int64_t fileSizeBytes = 0;
  std::int64_t startNs = 0;  // when the run started (monotonicNs)
};

// What the launcher saw while the box ran.
struct WatchEnd {
  // The launcher itself got this signal (the judge stopping the turn, or SIGHUP for an ancestor
  // that ended); 0 otherwise.
  int stopSignal = 0;
  // The box's first process sent the player's wait status: every other process of the box had
  // ended and been reaped by then.
  bool playerEnded = false;
  int playerStatus = 0;
  bool folderFilled = false;  // the folder went over its bound while the box ran
  bool memoryFilled = false;  // the memory group ran out, and the box was ended for it
};

// Watches the box until its first process has sent the player's status or has ended.
WatchEnd watchBox(const WatchedBox& watched, const RunCgroups& cgroups);

// Copies what is left of the output once every process of the box has gone.
void drainOutput(int pipeFd, LogCopier& log);

}  // namespace tessor::sandbox
