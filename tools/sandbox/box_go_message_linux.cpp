#include "tools/sandbox/box_go_message_linux.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace tessor::sandbox {

// The go message: the run's cgroups are ready (and, in a user namespace, the launcher has put
// this process in them and mapped its ids); its first byte says which limits the cgroups hold
// and how many of its descriptors are tasks files for this process to move itself in with, the
// rest names the run's own groups, and for a root caller the idmap namespace comes along in a
// message of its own. False when the launcher died first. Every message has the same size.

bool waitForGo(const ChildPlan& plan) {
  char body[1 + ChildPlan::kGroupNameSize] = {};
  char& byte = body[0];
  iovec data{body, sizeof body};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * ChildPlan::kMostGoFds)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  for (;;) {
    const ssize_t got = recvmsg(plan.goFd, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    if (got < 0 && errno == EINTR) continue;
    if (got != sizeof body) return false;
    break;
  }
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const unsigned char* fds = CMSG_DATA(header);
    // The first message brings the idmap namespace; the second the cgroups' parents.
    if (byte == kGoIdmap && count == 1) {
      std::memcpy(&plan.idmapFd, fds, sizeof(int));
      continue;
    }
    const std::size_t tasks = std::min<std::size_t>(
        count, std::min(ChildPlan::kMostTasksFds, (byte >> kGoTasksShift) & 7));
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, fds + i * sizeof(int), sizeof(int));
      if (i < tasks) {
        plan.tasksFds[plan.tasksCount++] = fd;
      } else if (plan.cleanupCount < ChildPlan::kMostCleanupFds) {
        plan.cleanupFds[plan.cleanupCount++] = fd;
      }
    }
  }
  if (byte != kGoIdmap) {
    plan.memoryByCgroup = (byte & kGoMemory) != 0;
    plan.processesByCgroup = (byte & kGoProcesses) != 0;
    std::memcpy(plan.groupName, body + 1, ChildPlan::kGroupNameSize);
    plan.groupName[ChildPlan::kGroupNameSize - 1] = '\0';
  }
  return true;
}

bool sendGo(int socket, char byte, const std::vector<int>& fds, const std::string& groupName) {
  char body[1 + ChildPlan::kGroupNameSize] = {};
  body[0] = byte;
  groupName.copy(body + 1, ChildPlan::kGroupNameSize - 1);
  iovec data{body, sizeof body};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * ChildPlan::kMostGoFds)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (!fds.empty() && fds.size() <= static_cast<std::size_t>(ChildPlan::kMostGoFds)) {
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

}  // namespace tessor::sandbox
