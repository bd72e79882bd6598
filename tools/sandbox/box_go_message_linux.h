#pragma once

// The go message: what the launcher tells the box's first process once the run's cgroups (and for
// a root caller the idmap namespace) are ready, over a socket of the two.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tessor::sandbox {

// The run's groups: memory, pids, cpu and cpuacct at most, each with a tasks file and a parent.
inline constexpr int kMostTasksFds = 4;
inline constexpr int kMostCleanupFds = 2 * kMostTasksFds;
inline constexpr std::size_t kGroupNameSize = 64;

// The run's cgroups are ready (and, in a user namespace, the launcher has put the box's first
// process in them and mapped its ids). The descriptors are the receiver's, close-on-exec.
struct GroupsReady {
  bool memoryByCgroup = false;     // a group limits memory: no RLIMIT_AS
  bool processesByCgroup = false;  // a group limits processes: no RLIMIT_NPROC
  // The tasks files of the run's groups, for a root caller's box to move itself into them before
  // it starts the player (see RunCgroups::openTasksFiles).
  int tasksFds[kMostTasksFds] = {};
  int tasksCount = 0;
  // Pairs of (parent folder, parent's cgroup.procs) of the run's groups, for the box to leave and
  // remove them should the launcher die (see RunCgroups::openParents).
  int cleanupFds[kMostCleanupFds] = {};
  int cleanupCount = 0;
  // The name of the run's own groups in each parent.
  char groupName[kGroupNameSize] = {};
};

// One message as it came: the idmap namespace, which a root caller's box needs for the player's
// folders when it builds its file system afresh, or else the groups.
struct GoMessage {
  bool isIdmap = false;
  int idmapFd = -1;
  GroupsReady groups;
};

// The launcher's side; the descriptors stay the caller's. False when the box has gone.
bool sendIdmap(int socket, int idmapFd);
// `fds`: the tasks files first, `tasksCount` of them, then the parents' pairs.
bool sendGroupsReady(int socket, bool memoryByCgroup, bool processesByCgroup,
                     const std::vector<int>& fds, std::size_t tasksCount,
                     const std::string& groupName);

// The box's side: the next message, or nothing when the launcher died first. Makes no allocation:
// the box calls it between clone and exec.
std::optional<GoMessage> receiveGo(int socket);

}  // namespace tessor::sandbox
