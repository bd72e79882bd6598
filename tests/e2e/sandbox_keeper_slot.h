#pragma once

// A match slot's keeper of tessor_sandbox as the keeper's red team starts it, apart from the
// runner's own code (tools/tournament/sandbox_keepers.h): `tessor_sandbox --keeper` with a socket
// of the test's on its standard input, told which job line the slot runs now, or anything else a
// runner could write there. A launcher below a program whose environment names it
// (TESSOR_SANDBOX_KEEPER) hands its turn over to it. As the runner does, a match of the slot
// starts only once the keeper has answered the "idle" after the match before (awaitIdle).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace e2e {

inline constexpr char kKeeperVariable[] = "TESSOR_SANDBOX_KEEPER";

// The start time of a process (field 22 of /proc/PID/stat), or -1.
inline long long processStartTime(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // The state after the name is field 3.
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    if (number == 22) return std::atoll(field.c_str());
  }
  return -1;
}

class KeeperSlot {
 public:
  // Starts the keeper and waits (up to 5 s) until it listens; not started() when it cannot be.
  explicit KeeperSlot(const std::filesystem::path& sandbox) {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    const std::string program = sandbox.string();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      // Out of the test's process group, as the runner starts it.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
      if (getppid() != parent) _exit(125);
      const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (dup2(ends[1], STDIN_FILENO) < 0 || dup2(quiet, STDOUT_FILENO) < 0 ||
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
      return;
    }
    pid_ = pid;
    control_ = ends[0];
    std::string line;
    for (;;) {
      pollfd ready{control_, POLLIN, 0};
      if (poll(&ready, 1, 5000) <= 0) break;
      char c = 0;
      if (read(control_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    if (!line.empty() && line.find('/') == std::string::npos) name_ = line;
  }
  // Ends its standard input and waits for it to end (it ends after the turn it serves).
  ~KeeperSlot() {
    if (control_ >= 0) close(control_);
    if (pid_ > 0) {
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  KeeperSlot(const KeeperSlot&) = delete;
  KeeperSlot& operator=(const KeeperSlot&) = delete;

  bool started() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }
  // "TESSOR_SANDBOX_KEEPER=NAME", for a program's environment.
  std::string variable() const { return std::string(kKeeperVariable) + "=" + name_; }
  // The raw line, as a runner writes one.
  void tell(const std::string& line) {
    if (control_ >= 0) send(control_, line.data(), line.size(), MSG_NOSIGNAL);
  }
  // The job line whose launchers it serves from now on (a process not reaped yet), or none.
  void announceJob(pid_t shell) {
    tell("job " + std::to_string(shell) + " " + std::to_string(processStartTime(shell)) + "\n");
  }
  void announceIdle() {
    tell("idle\n");
    idleUnanswered_ += 1;
  }
  // Waits (up to 60 s) until the keeper has answered every "idle": its last turn's teardown is
  // over, and the runner may start the slot's next job.
  void awaitIdle() {
    std::string line;
    while (idleUnanswered_ > 0) {
      pollfd ready{control_, POLLIN, 0};
      char c = 0;
      if (poll(&ready, 1, 60'000) <= 0 || read(control_, &c, 1) != 1) return;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line == "idle") idleUnanswered_ -= 1;
      line.clear();
    }
  }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  std::string name_;
  int idleUnanswered_ = 0;
};

}  // namespace e2e
