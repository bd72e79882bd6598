#include "tools/tournament/sandbox_keepers.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

extern char** environ;

#ifdef __linux__
#include <sys/prctl.h>

#include "tools/sandbox/keeper_messages_linux.h"
#endif

namespace tessor::tournament {
namespace {

// How long a keeper may take to listen: a keeper that is not ready by then is not used.
constexpr int kReadyTimeoutMs = 5000;
// How long the runner waits for a keeper to tear down the last turn of the slot's job before: a
// player may leave much to tear down (a /tmp of 400 000 files takes a second). A keeper that is
// not idle by then (stuck, or still serving a turn) gets no job: its launchers run alone.
constexpr int kIdleTimeoutMs = 5000;
// How long a keeper may take to end once its runner is done with it.
constexpr int kEndTimeoutMs = 10000;

}  // namespace

std::vector<std::string> jobEnvironment(const std::string& keeperName) {
  std::vector<std::string> variables;
#ifdef __linux__
  const std::string prefix = std::string(tessor::sandbox::kKeeperVariable) + "=";
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!std::string_view(*variable).starts_with(prefix)) variables.emplace_back(*variable);
  }
  if (!keeperName.empty()) variables.push_back(prefix + keeperName);
#else
  for (char** variable = environ; *variable != nullptr; ++variable)
    variables.emplace_back(*variable);
  (void)keeperName;
#endif
  return variables;
}

SandboxKeepers::SandboxKeepers(const std::filesystem::path& sandbox, int slots) {
#ifdef __linux__
  if (sandbox.empty() || geteuid() != 0 || slots <= 0) return;
  sandbox_ = sandbox;
  keepers_.resize(static_cast<std::size_t>(slots));
#else
  (void)sandbox;
  (void)slots;
#endif
}

SandboxKeepers::~SandboxKeepers() {
  for (Keeper& keeper : keepers_) stop(keeper);
}

void SandboxKeepers::stop(Keeper& keeper) {
  if (keeper.control >= 0) close(keeper.control);
  keeper.control = -1;
  if (keeper.pid > 0) {
    // It ends once its standard input has ended; a turn it still serves ends with its launcher.
    // One that does not (stopped, or stuck) would hold the runner's end for ever: it is killed.
    bool ended = false;
    for (int waited = 0; !ended && waited < kEndTimeoutMs; waited += 10) {
      const pid_t got = waitpid(keeper.pid, nullptr, WNOHANG);
      ended = got == keeper.pid || (got < 0 && errno != EINTR);
      if (!ended) usleep(10 * 1000);
    }
    if (!ended) {
      kill(keeper.pid, SIGKILL);
      while (waitpid(keeper.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  keeper = {};
}

std::string SandboxKeepers::keeperFor(int slot) {
#ifdef __linux__
  if (slot < 0 || static_cast<std::size_t>(slot) >= keepers_.size()) return "";
  Keeper& keeper = keepers_[static_cast<std::size_t>(slot)];
  // One that has ended (killed, or its death signal came with the thread that started it) is
  // reaped here and replaced.
  if (keeper.pid > 0 && waitpid(keeper.pid, nullptr, WNOHANG) == 0) {
    return awaitIdle(keeper) ? keeper.name : "";
  }
  if (keeper.pid > 0) reaped(keeper.pid);
  int ends[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return "";
  const pid_t runner = getpid();
  const std::string program = sandbox_.string();
  const pid_t pid = fork();
  if (pid == 0) {
    // Out of the runner's process group: a Ctrl-C at the terminal is the runner's to handle.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (getppid() != runner) _exit(125);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (dup2(ends[1], STDIN_FILENO) < 0 || quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0 ||
        dup2(quiet, STDERR_FILENO) < 0) {
      _exit(125);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execl(program.c_str(), "tessor_sandbox", "--keeper", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return "";
  }
  keeper.pid = pid;
  keeper.control = ends[0];
  // Its first line is its socket's name, once it listens.
  std::string line;
  for (;;) {
    pollfd ready{keeper.control, POLLIN, 0};
    if (poll(&ready, 1, kReadyTimeoutMs) <= 0) break;
    char c = 0;
    if (read(keeper.control, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  if (!tessor::sandbox::isKeeperName(line)) {
    kill(pid, SIGKILL);
    stop(keeper);
    return "";
  }
  keeper.name = line;
  return keeper.name;
#else
  (void)slot;
  return "";
#endif
}

bool SandboxKeepers::awaitIdle(Keeper& keeper) {
  std::string line;
  while (keeper.idleUnanswered > 0) {
    pollfd ready{keeper.control, POLLIN, 0};
    const int got = poll(&ready, 1, kIdleTimeoutMs);
    if (got < 0 && errno == EINTR) continue;
    char c = 0;
    if (got <= 0 || read(keeper.control, &c, 1) != 1) return false;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line == "idle") keeper.idleUnanswered -= 1;
    line.clear();
  }
  return true;
}

void SandboxKeepers::tell(Keeper& keeper, const std::string& line) {
  if (keeper.control < 0) return;
  if (send(keeper.control, line.data(), line.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(line.size())) {
    kill(keeper.pid, SIGKILL);
  }
}

void SandboxKeepers::jobStarted(int slot, pid_t shell) {
#ifdef __linux__
  if (slot < 0 || static_cast<std::size_t>(slot) >= keepers_.size()) return;
  Keeper& keeper = keepers_[static_cast<std::size_t>(slot)];
  // The shell has not been reaped, so its pid is still its own.
  if (keeper.pid > 0) {
    tell(keeper, "job " + std::to_string(shell) + " " +
                     std::to_string(tessor::sandbox::processStartTime(shell)) + "\n");
  }
#else
  (void)slot;
  (void)shell;
#endif
}

void SandboxKeepers::jobEnded(int slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= keepers_.size()) return;
  Keeper& keeper = keepers_[static_cast<std::size_t>(slot)];
  if (keeper.pid > 0) {
    tell(keeper, "idle\n");
    keeper.idleUnanswered += 1;
  }
}

pid_t SandboxKeepers::keeperPid(int slot) const {
  if (slot < 0 || static_cast<std::size_t>(slot) >= keepers_.size()) return -1;
  return keepers_[static_cast<std::size_t>(slot)].pid;
}

bool SandboxKeepers::reaped(pid_t pid) {
  for (Keeper& keeper : keepers_) {
    if (keeper.pid != pid) continue;
    if (keeper.control >= 0) close(keeper.control);
    keeper = {};
    return true;
  }
  return false;
}

}  // namespace tessor::tournament
