#pragma once

// Helpers for the end-to-end tests that play hostile players against the judge: a runner that
// controls what the judge starts with (its environment, closed or extra descriptors, a file size
// limit) and watches its standard output until end of file, and a way to find every process a
// player left behind, wherever it went, by a marker in its environment.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "tests/support/run_program.h"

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

using Result = testing_support::RunResult;

// Runs argv (a path first) in workDir with standard input on /dev/null and standard output and
// error on pipes; onStarted gets the pid. The judge's environment is the test's without the
// variables of earlier hostile runs, with the marker, the extra variables and the judge's own pid
// (in kJudgePidVariable) added. Waits for the program to exit and then for end of file on both
// pipes, for at most options.eofBound.
inline Result run(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                  const Options& options, std::function<void(pid_t)> onStarted = {}) {
  testing_support::RunOptions o;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "HOSTILE_", 8) != 0) environment.emplace_back(*entry);
  }
  if (!options.marker.empty()) {
    environment.push_back(std::string(kMarkerVariable) + "=" + options.marker);
  }
  for (const std::string& extra : options.extraEnv) environment.push_back(extra);
  o.environment = std::move(environment);
  o.ownPidVariable = kJudgePidVariable;
  o.closedDescriptors = options.closed;
  o.devNullDescriptors = options.passed;
  o.fileSizeLimit = options.fileSizeLimit;
  o.timeout = options.timeout;
  o.eofBound = options.eofBound;
  o.onStarted = std::move(onStarted);
  return testing_support::run(argv, workDir, o);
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
