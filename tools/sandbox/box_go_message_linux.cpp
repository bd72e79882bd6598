#include "tools/sandbox/box_go_message_linux.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace tessor::sandbox {
namespace {

// Every message has the same size: a first byte that says which message it is (the idmap
// namespace's, or which limits the groups hold and how many of its descriptors are tasks files),
// then the groups' name.
constexpr char kGoMemory = 1;
constexpr char kGoProcesses = 2;
constexpr char kGoIdmap = 4;
constexpr int kGoTasksShift = 4;
constexpr int kMostGoFds = kMostTasksFds + kMostCleanupFds;
constexpr std::size_t kBodySize = 1 + kGroupNameSize;

bool sendGo(int socket, char byte, const std::vector<int>& fds, const std::string& groupName) {
  char body[kBodySize] = {};
  body[0] = byte;
  groupName.copy(body + 1, kGroupNameSize - 1);
  iovec data{body, sizeof body};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostGoFds)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (!fds.empty() && fds.size() <= static_cast<std::size_t>(kMostGoFds)) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  for (;;) {
    const ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent == sizeof body;
  }
}

}  // namespace

bool sendIdmap(int socket, int idmapFd) { return sendGo(socket, kGoIdmap, {idmapFd}, ""); }

bool sendGroupsReady(int socket, bool memoryByCgroup, bool processesByCgroup,
                     const std::vector<int>& fds, std::size_t tasksCount,
                     const std::string& groupName) {
  const char byte =
      static_cast<char>((memoryByCgroup ? kGoMemory : 0) | (processesByCgroup ? kGoProcesses : 0) |
                        (tasksCount << kGoTasksShift));
  return sendGo(socket, byte, fds, groupName);
}

std::optional<GoMessage> receiveGo(int socket) {
  char body[kBodySize] = {};
  const char& byte = body[0];
  iovec data{body, sizeof body};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostGoFds)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  for (;;) {
    const ssize_t got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    if (got < 0 && errno == EINTR) continue;
    if (got != sizeof body) return std::nullopt;
    break;
  }
  GoMessage go;
  go.isIdmap = byte == kGoIdmap;
  GroupsReady& groups = go.groups;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const unsigned char* fds = CMSG_DATA(header);
    if (go.isIdmap) {
      if (count == 1) std::memcpy(&go.idmapFd, fds, sizeof(int));
      continue;
    }
    const std::size_t tasks =
        std::min<std::size_t>(count, std::min(kMostTasksFds, (byte >> kGoTasksShift) & 7));
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, fds + i * sizeof(int), sizeof(int));
      if (i < tasks) {
        groups.tasksFds[groups.tasksCount++] = fd;
      } else if (groups.cleanupCount < kMostCleanupFds) {
        groups.cleanupFds[groups.cleanupCount++] = fd;
      }
    }
  }
  if (!go.isIdmap) {
    groups.memoryByCgroup = (byte & kGoMemory) != 0;
    groups.processesByCgroup = (byte & kGoProcesses) != 0;
    std::memcpy(groups.groupName, body + 1, kGroupNameSize);
    groups.groupName[kGroupNameSize - 1] = '\0';
  }
  return go;
}

}  // namespace tessor::sandbox
