#include "tools/sandbox/box_watch_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tools/sandbox/box_child_linux.h"
#include "tools/sandbox/folder_bounds_linux.h"
#include "tools/sandbox/held_files_linux.h"

namespace tessor::sandbox {
namespace {

// Ends a box whose player has not ended. Where no control group counts the run's processor time,
// the box's first process is asked to: it kills and reaps everything in the box, so that every
// process's time counts in its own, and sends the player's status as ever. Killed, it would leave
// the rest of its namespace to the kernel, which reaps it unseen. One that has not ended by the
// next look (stopped, say) is killed all the same.
class BoxEnding {
 public:
  BoxEnding(pid_t box, bool askFirst) : box_(box), askFirst_(askFirst) {}

  void begin(std::int64_t nowNs) {
    if (begunNs_ != 0) return;
    begunNs_ = nowNs;
    killed_ = !askFirst_ || kill(box_, kEndRunSignal) != 0;
    if (killed_) kill(box_, SIGKILL);
  }

  void killIfLate(std::int64_t nowNs, std::int64_t graceNs) {
    if (begunNs_ == 0 || killed_ || nowNs - begunNs_ < graceNs) return;
    kill(box_, SIGKILL);
    killed_ = true;
  }

 private:
  pid_t box_;
  bool askFirst_;
  std::int64_t begunNs_ = 0;
  bool killed_ = false;
};

}  // namespace

LogCopier::LogCopier(int logFd, std::int64_t bound) : logFd_(logFd) {
  struct stat info {};
  const std::int64_t size = fstat(logFd, &info) == 0 ? info.st_size : 0;
  room_ = std::max<std::int64_t>(0, bound - size);
}

bool LogCopier::copy(int pipeFd) {
  char buffer[65536];
  const ssize_t got = read(pipeFd, buffer, sizeof buffer);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  const std::int64_t kept = std::min<std::int64_t>(got, room_);
  if (kept > 0 && writeAll(logFd_, buffer, static_cast<std::size_t>(kept))) room_ -= kept;
  dropped_ += got - kept;
  return dropped_ < kMostDroppedBytes;
}

// The judge may be an ancestor further up than the parent (behind wrappers): if it or any
// process between goes, nothing of the turn may stay.
WatchEnd watchBox(const WatchedBox& watched, const RunCgroups& cgroups) {
  // The working folder is looked at every kFolderCheckNs while the player runs, not only after:
  // within one turn a player could otherwise fill the disk, bytes or inodes, as fast as it
  // writes. An honest turn is over before the first look.
  constexpr std::int64_t kFolderCheckNs = 25'000'000;
  std::int64_t nextCheck = watched.startNs + kFolderCheckNs;
  // Between the looks the file system's free room is read every kFreeRoomCheckNs: a loss of more
  // than the room the last look left the folder (at most kMostFreeRoomLoss, and that before the
  // first look) brings the next one forward. Written as fast as 16 processes could, 850 MiB
  // reached the disk in the 25 ms before the first look.
  constexpr std::int64_t kFreeRoomCheckNs = 5'000'000;
  constexpr std::int64_t kMostFreeRoomLoss = std::int64_t{16} << 20;
  constexpr std::int64_t kLeastFreeRoomLoss = std::int64_t{64} << 10;
  std::int64_t freeRoomLoss = kMostFreeRoomLoss;
  FreeRoomWatch freeRoom(watched.workingFolder);
  // Each look counts too what the box's processes hold open or mapped of files no longer in the
  // folder: the folder's blocks without a name, which stay taken until the box ends.
  HeldFilesWatch held(watched.workingFolder, cgroups.processesFile(), watched.box,
                      watched.fileSizeBytes);
  std::int64_t nextFreeRoomCheck = watched.startNs + kFreeRoomCheckNs;
  WatchEnd seen;
  BoxEnding ending(watched.box, !cgroups.countsCpuTime());
  // The box's first process sends the player's wait status once every other process of the box
  // has ended and been reaped: from then on nothing of the player's can change the working folder
  // or the figures, which are taken while that process and its namespaces are still going away.
  bool statusOpen = true;
  // A keeper's launcher that goes away stops the turn as the judge would.
  bool signalsOpen = true;
  const std::vector<int>& ancestors = *watched.ancestors;
  UniqueFd& output = *watched.output;
  for (;;) {
    std::vector<pollfd> polled = {{watched.pidfd, POLLIN, 0},
                                  {signalsOpen ? watched.signals : -1, POLLIN, 0}};
    for (const int fd : ancestors) polled.push_back({fd, POLLIN, 0});
    const std::size_t statusAt = polled.size();
    if (statusOpen) polled.push_back({watched.statusFd, POLLIN, 0});
    if (output.valid()) polled.push_back({output.get(), POLLIN, 0});
    const std::int64_t wake =
        seen.folderFilled ? nextCheck : std::min(nextCheck, nextFreeRoomCheck);
    const int timeoutMs =
        static_cast<int>(std::max<std::int64_t>(0, wake - monotonicNs()) / 1'000'000 + 1);
    const int ready = poll(polled.data(), polled.size(), timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!seen.folderFilled && monotonicNs() >= nextFreeRoomCheck) {
      if (freeRoom.lostMoreThan(freeRoomLoss)) nextCheck = 0;
      nextFreeRoomCheck = monotonicNs() + kFreeRoomCheckNs;
    }
    if (monotonicNs() >= nextCheck) {
      ending.killIfLate(monotonicNs(), kFolderCheckNs);
      std::int64_t folderBytes = 0;
      std::int64_t heldBytes = 0;
      if (!seen.folderFilled &&
          (folderOverBounds(watched.workingFolder, watched.folderBound, folderBytes) ||
           held.overBound(folderBytes, watched.folderBound, heldBytes))) {
        seen.folderFilled = true;
        // Every writer at once: the box's first process may wait for its cpu group's next period
        // before it can end and take the others with it. Where no group counts the run's time,
        // that process is asked to end them instead (see BoxEnding).
        if (cgroups.countsCpuTime()) cgroups.killEveryProcess();
        ending.begin(monotonicNs());
      }
      freeRoom.rearm();
      freeRoomLoss = std::clamp(watched.folderBound - folderBytes - heldBytes, kLeastFreeRoomLoss,
                                kMostFreeRoomLoss);
      // A box whose memory ran out ends there: what the kernel killed is gone, and what is left
      // may be stuck in the kernel until it gets some room (see loosenMemoryLimit).
      if (!seen.memoryFilled && cgroups.memoryLimitReached()) {
        seen.memoryFilled = true;
        cgroups.killEveryProcess();
        kill(watched.box, SIGKILL);
        cgroups.loosenMemoryLimit();
      }
      nextCheck = monotonicNs() + kFolderCheckNs;
    }
    if (ready == 0) continue;
    int stop = 0;
    if ((polled[1].revents & (POLLIN | POLLHUP)) != 0) {
      signalfd_siginfo info{};
      const ssize_t got = read(watched.signals, &info, sizeof info);
      if (got == sizeof info) {
        stop = static_cast<int>(info.ssi_signo);
      } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        stop = SIGHUP;
        signalsOpen = false;
      }
    }
    for (std::size_t i = 0; i < ancestors.size(); ++i) {
      if ((polled[2 + i].revents & POLLIN) != 0) stop = SIGHUP;
    }
    if (stop != 0 && seen.stopSignal == 0) {
      seen.stopSignal = stop;
      ending.begin(monotonicNs());
    }
    if (output.valid() && (polled.back().revents & (POLLIN | POLLHUP)) != 0) {
      if (!watched.log->copy(output.get())) output.reset();
    }
    if (statusOpen && (polled[statusAt].revents & (POLLIN | POLLHUP)) != 0) {
      // Anything but a whole status is a box that ended without one (killed, or failed).
      ssize_t got = 0;
      while ((got = read(watched.statusFd, &seen.playerStatus, sizeof seen.playerStatus)) < 0 &&
             errno == EINTR) {
      }
      seen.playerEnded = got == sizeof seen.playerStatus;
      statusOpen = false;
      if (seen.playerEnded) break;
    }
    if ((polled[0].revents & POLLIN) != 0) break;
  }
  return seen;
}

void drainOutput(int pipeFd, LogCopier& log) {
  fcntl(pipeFd, F_SETFL, O_NONBLOCK);
  while (log.copy(pipeFd)) {
    pollfd more{pipeFd, POLLIN, 0};
    if (poll(&more, 1, 0) <= 0) break;
  }
}

}  // namespace tessor::sandbox
