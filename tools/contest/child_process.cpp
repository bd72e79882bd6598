#include "tools/contest/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/posix_signals.h"

namespace tessor::contest {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
  return set;
}

sigset_t watchedSignals() {
  sigset_t set = stopSignals();
  sigaddset(&set, SIGCHLD);
  return set;
}

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void becomeChild(const std::vector<std::string>& argv, const std::string& workDir,
                              const std::string& outputFile) {
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out =
      open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || chdir(workDir.c_str()) != 0) _exit(126);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(out, STDERR_FILENO);
  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  execv(words[0], words.data());
  _exit(127);
}

}  // namespace

void blockWorkerSignals() {
  const sigset_t set = watchedSignals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

bool stopRequested() {
  const sigset_t set = stopSignals();
  return posix::takePendingSignal(set) > 0;
}

ChildOutcome runChild(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                      const std::filesystem::path& outputFile, std::chrono::seconds limit) {
  ChildOutcome outcome;
  const pid_t pid = fork();
  if (pid < 0) return outcome;
  if (pid == 0) becomeChild(argv, workDir.string(), outputFile.string());
  setpgid(pid, pid);
  outcome.started = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const sigset_t watched = watchedSignals();
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
      // What the child left in its group goes with it.
      kill(-pid, SIGKILL);
      return outcome;
    }
    const int signal = posix::waitForSignal(watched, deadline);
    if (signal == posix::kDeadlinePassed || (signal > 0 && signal != SIGCHLD)) {
      outcome.timedOut = signal == posix::kDeadlinePassed;
      outcome.stopSignal = !outcome.timedOut;
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return outcome;
    }
  }
}

}  // namespace tessor::contest
