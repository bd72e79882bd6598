#include "judge/child_processes_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/unique_fd.h"

namespace tessor {
namespace {

// The kernel's list of the calling thread's children, kept open from the judge's start so that a
// helper that lowers the judge's limit of open files cannot blind the sweep. A forked copy of the
// process, or another thread, opens its own.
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

// The children of the calling thread, which, with one thread, are all the process has: an orphan
// goes to the first live thread of its subreaper. A process that died a moment ago may still be
// among them; signalling its zombie does no harm.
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

void openChildrenList() { childrenListDescriptor(); }

// True while the process has any child, dead or alive. One call, so a turn that leaves nothing
// behind costs nothing more.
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

std::vector<pid_t> listChildren() {
  const int fd = childrenListDescriptor();
  return fd < 0 ? std::vector<pid_t>{} : readPidList(fd);
}

// The children of any process, from each of its threads' lists. Sets complete to false when they
// could not be read for want of a descriptor (a helper can lower the judge's limit of open files);
// a process that has gone has none.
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
