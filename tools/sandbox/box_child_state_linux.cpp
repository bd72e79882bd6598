#include "tools/sandbox/box_child_state_linux.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace tessor::sandbox {

ChildState makeChildState(const ChildPlan& plan, int errorFd) {
  ChildState state;
  state.errorFd = errorFd;
  state.inTmpTrees.assign(plan.inTmp.size(), -1);
  return state;
}

void takeGo(ChildState& state, const GoMessage& go) {
  if (go.isIdmap) {
    state.idmapFd = go.idmapFd;
  } else {
    state.groups = go.groups;
  }
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void failChild(const ChildState& state, const char* what, const std::string& where) {
  const int error = errno;
  std::string message = std::string(what);
  if (!where.empty()) message += " '" + where + "'";
  message += ": ";
  message += std::strerror(error);
  writeAll(state.errorFd, message.data(), message.size());
  _exit(kExitBoxFailed);
}

}  // namespace tessor::sandbox
