#pragma once

// Helpers for the end-to-end tests that play hostile players against the judge: a runner that
// controls what the judge starts with (its environment, closed or extra descriptors, a file size
// limit) and watches its standard output until end of file, and a way to find every process a
// player left behind, wherever it went, by a marker in its environment.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

extern char** environ;

namespace hostile {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A marker no other run can share: every process a hostile player starts inherits it in its
// environment, so the processes left behind can be found however they left the judge.
inline std::string newMarker() {
  static std::atomic<int> counter{0};
  return "run-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(Clock::now().time_since_epoch().count());
}

inline constexpr const char* kMarkerVariable = "HOSTILE_MARK";
inline constexpr const char* kJudgePidVariable = "HOSTILE_JUDGE_PID";

// The whole of a file under /proc, or what could be read of it: a process that ends while it is
// read makes the read fail (a stream would throw).
inline std::string readProcFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

// The live processes (zombies aside) whose environment holds the marker.
inline std::vector<pid_t> markedProcesses(const std::string& marker) {
  const std::string wanted = std::string(kMarkerVariable) + "=" + marker;
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) throw std::runtime_error("cannot list /proc");
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    const std::string stat = readProcFile(base + "/stat");
    const auto state = stat.rfind(") ");
    if (state == std::string::npos || stat[state + 2] == 'Z' || stat[state + 2] == 'X') continue;
    const std::string environment = readProcFile(base + "/environ");
    for (std::size_t at = 0; at < environment.size();) {
      const std::size_t next = environment.find('\0', at);
      const std::size_t length = (next == std::string::npos ? environment.size() : next) - at;
      if (environment.compare(at, length, wanted) == 0) {
        found.push_back(static_cast<pid_t>(pid));
        break;
      }
      if (next == std::string::npos) break;
      at = next + 1;
    }
  }
  closedir(proc);
  return found;
}

// What a failed test leaves must not spoil the next one: stops and kills every marked process,
// and reaps those that ended up as children of the test itself.
inline void killMarked(const std::string& marker) {
  for (int round = 0; round < 300; ++round) {
    const std::vector<pid_t> left = markedProcesses(marker);
    if (left.empty()) return;
    for (const pid_t pid : left) kill(pid, SIGSTOP);
    for (const pid_t pid : left) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, WNOHANG);
    }
    std::this_thread::sleep_for(10ms);
  }
}

// Zombies of processes that escaped into the test process (their parent is then the test).
inline void reapStrayChildren() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

struct Options {
  std::string marker;                   // put into the judge's environment
  std::vector<std::string> extraEnv;    // NAME=value, put into the judge's environment
  std::vector<int> closed;              // descriptors the judge starts without (0, 1, 2)
  std::vector<int> passed;              // descriptors the judge inherits, open on /dev/null
  std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE in bytes
  std::chrono::seconds timeout = 60s;   // the judge is killed after this and the run fails
  // How long the judge's standard output may stay open after the judge has exited.
  std::chrono::milliseconds eofBound = 3000ms;
};

struct Result {
  int exitStatus = -1;
  int termSignal = 0;
  std::string out;
  std::string err;
  bool timedOut = false;
  // End of file on the judge's standard output did not come within eofBound after it exited:
  // something the player left holds it open.
  bool outputHeldOpen = false;
  std::chrono::milliseconds wallTime{0};
  std::chrono::milliseconds eofAfterExit{0};
};

// Runs argv (a path first) in workDir with standard input on /dev/null and standard output and
// error on pipes; onStarted gets the pid. Waits for the program to exit, reaping it as soon as it
// does (a leftover that waits for the judge's end must see it), and then for end of file on both
// pipes, for at most options.eofBound.
template <typename OnStarted>
Result run(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
           const Options& options, OnStarted onStarted) {
  // Everything the child needs is made before fork: the test may have threads running.
  std::vector<std::string> envStrings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "HOSTILE_", 8) != 0) envStrings.emplace_back(*entry);
  }
  if (!options.marker.empty()) {
    envStrings.push_back(std::string(kMarkerVariable) + "=" + options.marker);
  }
  for (const std::string& extra : options.extraEnv) envStrings.push_back(extra);
  // The judge's pid is only known in the child: it writes the digits into this slot.
  envStrings.push_back(std::string(kJudgePidVariable) + "=" + std::string(20, '\0'));
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* pidSlot = envStrings.back().data() + std::strlen(kJudgePidVariable) + 1;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::string dir = workDir.string();

  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    char digits[20];
    int n = 0;
    for (pid_t self = getpid(); self > 0; self /= 10)
      digits[n++] = static_cast<char>('0' + self % 10);
    for (int i = 0; i < n; ++i) pidSlot[i] = digits[n - 1 - i];
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    bool keep = devNull <= 2;
    for (const int fd : options.passed) {
      if (fd == devNull)
        keep = true;
      else
        dup2(devNull, fd);  // dup2 leaves the copy inheritable
    }
    if (!keep) close(devNull);
    for (const int fd : options.closed) close(fd);
    if (options.fileSizeLimit) {
      const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  onStarted(pid);

  Result result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  std::optional<Clock::time_point> exitedAt;
  int status = 0;
  for (;;) {
    if (!exitedAt) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) exitedAt = Clock::now();
    }
    const auto now = Clock::now();
    if (!exitedAt && now - start > options.timeout) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      exitedAt = Clock::now();
      result.timedOut = true;
    }
    if (open == 0 && exitedAt) break;
    if (exitedAt && now - *exitedAt > options.eofBound) {
      result.outputHeldOpen = true;
      break;
    }
    if (poll(fds, 2, 20) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  const auto end = Clock::now();
  result.wallTime = std::chrono::duration_cast<std::chrono::milliseconds>(*exitedAt - start);
  result.eofAfterExit = std::chrono::duration_cast<std::chrono::milliseconds>(end - *exitedAt);
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

inline Result run(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                  const Options& options) {
  return run(argv, workDir, options, [](pid_t) {});
}

// Waits until a file exists, for at most the given time; true if it does.
inline bool waitForFile(const std::filesystem::path& path, std::chrono::milliseconds atMost) {
  const auto deadline = Clock::now() + atMost;
  while (!std::filesystem::exists(path)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace hostile
