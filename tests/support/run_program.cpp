#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#ifdef __linux__
#include "tests/support/test_keeper.h"
#endif

extern char** environ;

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the strings' own buffers, so the strings must outlive them and the vector
// must not grow afterwards. exec finds the end of the list by the closing null.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::chrono::milliseconds msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from);
}

// The sandbox's keeper of the tests (test_keeper.h), on Linux where there is one.
std::vector<std::string> keeperEnvironment(std::vector<std::string> environment) {
#ifdef __linux__
  return withTestKeeper(std::move(environment));
#else
  return environment;
#endif
}

void keeperJobStarted([[maybe_unused]] pid_t pid) {
#ifdef __linux__
  testKeeperJobStarted(pid);
#endif
}

void keeperJobEnded([[maybe_unused]] pid_t pid) {
#ifdef __linux__
  testKeeperJobEnded(pid);
#endif
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
              const RunOptions& options) {
  // Everything the child needs is made before fork: the test may have threads running, and the
  // child may only call what is safe after fork.
  std::vector<std::string> envStrings;
  if (options.environment) {
    envStrings = *options.environment;
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry) envStrings.emplace_back(*entry);
  }
  envStrings = keeperEnvironment(std::move(envStrings));
  // The pid is only known in the child: it writes the digits into this slot.
  char* pidSlot = nullptr;
  if (!options.ownPidVariable.empty()) {
    envStrings.push_back(options.ownPidVariable + "=" + std::string(20, '\0'));
  }
  std::vector<char*> envp = pointersTo(envStrings);
  if (!options.ownPidVariable.empty()) {
    pidSlot = envStrings.back().data() + options.ownPidVariable.size() + 1;
  }
  std::vector<std::string> argStrings = argv;
  std::vector<char*> args = pointersTo(argStrings);
  const std::string dir = workDir.string();

  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    throw std::runtime_error("pipe failed");
  }
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    for (const int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    if (pidSlot != nullptr) {
      char digits[20];
      int n = 0;
      for (pid_t self = getpid(); self > 0; self /= 10) {
        digits[n++] = static_cast<char>('0' + self % 10);
      }
      for (int i = 0; i < n; ++i) pidSlot[i] = digits[n - 1 - i];
    }
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    bool keep = devNull <= 2;
    for (const int fd : options.devNullDescriptors) {
      if (fd == devNull) {
        keep = true;
      } else {
        dup2(devNull, fd);  // dup2 leaves the copy inheritable
      }
    }
    if (!keep) close(devNull);
    for (const int fd : options.closedDescriptors) close(fd);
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
  keeperJobStarted(pid);
  if (options.onStarted) options.onStarted(pid);

  RunResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  std::optional<Clock::time_point> exitedAt;
  int status = 0;
  const auto deadline = start + options.timeout;
  for (;;) {
    if (!exitedAt && waitpid(pid, &status, WNOHANG) == pid) exitedAt = Clock::now();
    const auto now = Clock::now();
    if (!exitedAt && now > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      exitedAt = Clock::now();
      result.timedOut = true;
    }
    if (open == 0 && exitedAt) break;
    if (exitedAt) {
      const auto eofDeadline = options.eofBound ? *exitedAt + *options.eofBound : deadline;
      if (now > eofDeadline) {
        result.outputHeldOpen = true;
        break;
      }
    }
    // Short waits: the program's exit is seen by waitpid, not by the pipes, which what it left
    // behind may hold open.
    if (open == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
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
  keeperJobEnded(pid);
  result.wallTime = msBetween(start, *exitedAt);
  result.eofAfterExit = msBetween(*exitedAt, Clock::now());
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

RunResult runProgram(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                     std::chrono::seconds timeout, std::function<void(pid_t)> onStarted) {
  RunOptions options;
  options.timeout = timeout;
  options.onStarted = std::move(onStarted);
  RunResult result = run(argv, workDir, options);
  if (result.timedOut || result.outputHeldOpen) {
    throw std::runtime_error("program timed out: " + argv[0]);
  }
  return result;
}

pid_t startInBackground(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                        const std::filesystem::path& out, const std::filesystem::path& err,
                        bool ownProcessGroup) {
  std::vector<std::string> argStrings = argv;
  std::vector<char*> args = pointersTo(argStrings);
  std::vector<std::string> envStrings;
  for (char** entry = environ; *entry != nullptr; ++entry) envStrings.emplace_back(*entry);
  envStrings = keeperEnvironment(std::move(envStrings));
  std::vector<char*> envp = pointersTo(envStrings);
  const std::string dir = workDir.string();
  const std::string outName = out.string();
  const std::string errName = err.string();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (ownProcessGroup) setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    const int outFd = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || outFd < 0 || errFd < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // Both sides set the group, so that it exists before either goes on.
  if (ownProcessGroup) setpgid(pid, pid);
  keeperJobStarted(pid);
  return pid;
}

std::optional<int> waitForChild(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      keeperJobEnded(pid);
      return status;
    }
    if (Clock::now() > deadline) {
      kill(getpgid(pid) == pid ? -pid : pid, SIGKILL);
      waitpid(pid, &status, 0);
      keeperJobEnded(pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string shellQuoted(const std::string& word) {
  std::string quoted = "'";
  // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote added
  // and the word reopened: it's becomes 'it'\''s'. An empty word becomes ''.
  for (const char ch : word) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

}  // namespace testing_support
