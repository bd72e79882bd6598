#include "judge/child_processes_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/unique_fd.h"

namespace tessor {
namespace {

// The pids a children list holds.
std::vector<pid_t> readPidList(int fd) {
  std::vector<pid_t> children;
  std::string text;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = pread(fd, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  const char* at = text.c_str();
  char* end = nullptr;
  for (long pid = std::strtol(at, &end, 10); end != at; pid = std::strtol(at, &end, 10)) {
    children.push_back(static_cast<pid_t>(pid));
    at = end;
  }
  return children;
}

}  // namespace

bool haveChildren() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT | __WALL) ==
             0 ||
         errno != ECHILD;
}

void reapDeadChildren() {
  while (waitpid(-1, nullptr, WNOHANG | __WALL) > 0) {
  }
}

int childrenListDescriptor() {
  static int fd = -1;
  static pid_t owner = 0;
  const pid_t thread = gettid();
  if (fd < 0 || owner != thread) {
    if (fd >= 0) close(fd);
    const std::string name = "/proc/self/task/" + std::to_string(thread) + "/children";
    fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    owner = thread;
  }
  return fd;
}

std::vector<pid_t> listChildren() {
  const int fd = childrenListDescriptor();
  return fd < 0 ? std::vector<pid_t>{} : readPidList(fd);
}

std::vector<pid_t> childrenOf(pid_t pid, bool& complete) {
  std::vector<pid_t> children;
  const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(taskDir.c_str());
  if (tasks == nullptr) {
    if (errno == EMFILE || errno == ENFILE) complete = false;
    return children;
  }
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    const UniqueFd list(
        open((taskDir + "/" + task->d_name + "/children").c_str(), O_RDONLY | O_CLOEXEC));
    if (!list.valid()) {
      if (errno == EMFILE || errno == ENFILE) complete = false;
      continue;
    }
    const std::vector<pid_t> some = readPidList(list.get());
    children.insert(children.end(), some.begin(), some.end());
  }
  closedir(tasks);
  return children;
}

bool childExited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0 ||
         info.si_pid == pid;
}

}  // namespace tessor
