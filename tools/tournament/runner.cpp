#include "tools/tournament/runner.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "common/runtime_exception.h"
#include "tools/tournament/match_result.h"
#include "tools/tournament/preflight.h"
#include "tools/tournament/progress.h"
#include "tools/tournament/sandbox_wrap.h"
#include "tools/tournament/tournament_folder.h"

namespace tessor::tournament {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A judge that got SIGTERM stops its player within its own grace time and ends; one that has not
// ended after this is stuck, and SIGKILL ends it.
constexpr auto kStopTimeout = std::chrono::seconds(20);

struct RunningMatch {
  pid_t pid = -1;
  MatchRef match;
  fs::path dir;
  bool stopped = false;  // sent SIGTERM by the interrupt
};

bool inheritedIgnored(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// SIGCHLD to see judges end, and the signals that stop the tournament. A signal that was ignored
// when the tool started (nohup, a background job of a script) stays ignored.
sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  sigaddset(&set, SIGTERM);
  for (const int signal : {SIGINT, SIGHUP}) {
    if (!inheritedIgnored(signal)) sigaddset(&set, signal);
  }
  return set;
}

std::string matchName(const Plan& plan, MatchRef match) {
  return plan.players[match.player].name + " na plose " + plan.boards[match.board].name;
}

// Returns the judge's pid, or -1 when no process could be started.
pid_t startJudge(const fs::path& dir, const fs::path& judgeDir,
                 const std::vector<std::string>& argv, const sigset_t& callerMask) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) {
    // Set from both sides, so the group exists before either goes on.
    if (pid > 0) setpgid(pid, pid);
    return pid;
  }
  setpgid(0, 0);
  if (chdir(judgeDir.c_str()) != 0) _exit(126);
  const int in = open("/dev/null", O_RDONLY);
  const int out = open((dir / folder::kReportPartFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open((dir / folder::kStderrFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  for (const int fd : {in, out, err}) {
    if (fd > STDERR_FILENO) close(fd);
  }
  sigprocmask(SIG_SETMASK, &callerMask, nullptr);
  execv(args[0], args.data());
  _exit(127);
}

class Runner {
 public:
  Runner(const fs::path& root, const Plan& plan, const fs::path& judge, bool compressRecords,
         ProgressDisplay& progress)
      : root_(root),
        plan_(plan),
        judge_(judge),
        compressRecords_(compressRecords),
        progress_(progress) {}

  void start(MatchRef match, const sigset_t& callerMask) {
    RunningMatch running;
    running.match = match;
    running.dir = matchFolder(root_, plan_, match);
    std::error_code error;
    // A folder without a result is what an earlier run left of an unfinished match.
    fs::remove_all(running.dir, error);
    fs::create_directories(running.dir, error);
    const fs::path judgeDir = judgeFolder(root_, plan_, match);
    if (!error && judgeDir != running.dir) prepareJudgeFolder(running.dir, judgeDir, error);
    const std::vector<std::string> argv = {
        judge_.string(), boardPath(root_, plan_.boards[match.board]).string(),
        std::to_string(plan_.moves), plan_.players[match.player].command};
    running.pid = error ? -1 : startJudge(running.dir, judgeDir, argv, callerMask);
    if (running.pid < 0) {
      summary_.failed += 1;
      progress_.withoutResult("Zapas " + matchName(plan_, match) + " nelze spustit ve slozce '" +
                              running.dir.string() + "'!");
      return;
    }
    running_.push_back(running);
  }

  void reapEnded() {
    for (;;) {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid <= 0) return;
      for (std::size_t i = 0; i < running_.size(); ++i) {
        if (running_[i].pid != pid) continue;
        finish(running_[i], status);
        running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }

  void stopAll(int signal) {
    for (RunningMatch& running : running_) {
      kill(running.pid, signal);
      running.stopped = true;
    }
  }

  bool idle() const { return running_.empty(); }
  std::size_t runningCount() const { return running_.size(); }
  RunSummary& summary() { return summary_; }

 private:
  void finish(const RunningMatch& running, int status) {
    const bool exitedNormally = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::error_code error;
    std::optional<JudgeReport> report;
    if (exitedNormally) {
      try {
        report = parseJudgeReport(readFileBytes(running.dir / folder::kReportPartFile));
      } catch (const std::exception&) {
        report.reset();
      }
    }
    if (report) {
      // Before the report: a folder with a report is finished and nobody touches it again.
      if (compressRecords_) {
        keepRecordOutOfTheBox(running.dir, judgeFolder(root_, plan_, running.match));
        compressKeptRecord(running.dir);
      }
      fs::rename(running.dir / folder::kReportPartFile, running.dir / folder::kReportFile, error);
    }
    if (report && !error) {
      summary_.finished += 1;
      const Ending ending = classifyEndMessage(report->endMessage);
      progress_.result(
          matchName(plan_, running.match) + ": body " + std::to_string(report->points) + ", tahy " +
              std::to_string(report->movesPlayed) + ", " + std::string(endingCode(ending)),
          isError(ending));
      warnOfMissingCommand(running, ending);
      return;
    }
    if (running.stopped) {
      summary_.discarded += 1;
      fs::remove_all(running.dir, error);
      return;
    }
    summary_.failed += 1;
    std::string message = "Zapas " + matchName(plan_, running.match) + " nema vysledek: rozhodci ";
    if (WIFSIGNALED(status)) {
      message += "skoncil signalem " + std::to_string(WTERMSIG(status));
    } else if (!exitedNormally) {
      message += "skoncil s kodem " + std::to_string(WEXITSTATUS(status));
    } else {
      message += "nevypsal zpravu o vysledku";
    }
    progress_.withoutResult(message + " (slozka '" + running.dir.string() +
                            "'); dalsi spusteni ho odehraje znovu.");
  }

  void warnOfMissingCommand(const RunningMatch& running, Ending ending) {
    const std::string stderrText =
        ending == Ending::kNoAnswer ? readStartOf(running.dir / folder::kStderrFile) : "";
    const auto warning =
        missingCommands_.noteMatch(plan_.players[running.match.player].name, ending, stderrText);
    if (warning) std::cout << *warning << std::endl;
  }

  MissingCommandWatch missingCommands_;
  const fs::path& root_;
  const Plan& plan_;
  const fs::path& judge_;
  const bool compressRecords_;
  ProgressDisplay& progress_;
  std::vector<RunningMatch> running_;
  RunSummary summary_;
};

// The next watched signal, or 0 once the deadline (if any) has passed.
int nextSignal(const sigset_t& watched, std::optional<Clock::time_point> deadline) {
  for (;;) {
    siginfo_t info;
    int signal = -1;
    if (!deadline) {
      signal = sigwaitinfo(&watched, &info);
    } else {
      const auto left =
          std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return 0;
      timespec timeout{};
      timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
      signal = sigtimedwait(&watched, &info, &timeout);
      if (signal < 0 && errno == EAGAIN) return 0;
    }
    if (signal > 0) return signal;
  }
}

}  // namespace

void lockTournamentFolder(const fs::path& root) {
  const fs::path lockFile = root / folder::kLockFile;
  // Kept open, and so locked, until the process ends; the judges do not inherit it.
  const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw RuntimeException("Nelze otevrit soubor '" + lockFile.string() + "'!");
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    throw RuntimeException("Ve slozce '" + root.string() +
                           "' uz hraje jiny tessor_tournament; pockejte na jeho konec!");
  }
}

RunSummary runMatches(const fs::path& root, const Plan& plan, const std::vector<MatchRef>& matches,
                      const fs::path& judge, int jobs, bool compressRecords) {
  const sigset_t watched = watchedSignals();
  sigset_t callerMask;
  sigprocmask(SIG_BLOCK, &watched, &callerMask);

  const bool terminal = isatty(STDOUT_FILENO) == 1;
  winsize size{};
  const std::size_t width =
      terminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  ProgressDisplay progress(matches.size(), terminal, std::cout, std::cerr, width);
  Runner runner(root, plan, judge, compressRecords, progress);
  std::size_t next = 0;
  int stopSignal = 0;
  std::optional<Clock::time_point> stopDeadline;
  bool killed = false;
  for (;;) {
    while (stopSignal == 0 && runner.runningCount() < static_cast<std::size_t>(jobs) &&
           next < matches.size()) {
      runner.start(matches[next++], callerMask);
    }
    if (runner.idle()) break;
    const int signal = nextSignal(watched, stopDeadline);
    if (signal == SIGCHLD) {
      runner.reapEnded();
    } else if (signal == 0 && !killed) {
      runner.stopAll(SIGKILL);
      killed = true;
      stopDeadline.reset();
    } else if (signal != 0 && stopSignal == 0) {
      stopSignal = signal;
      progress.message("Preruseno: zastavuji " + std::to_string(runner.runningCount()) +
                       " rozehranych zapasu...");
      runner.stopAll(SIGTERM);
      stopDeadline = Clock::now() + kStopTimeout;
    }
    // A further interrupt while the judges stop changes nothing: they are on their way out.
  }

  progress.finish();
  RunSummary summary = runner.summary();
  summary.stopSignal = stopSignal;
  if (stopSignal == 0) sigprocmask(SIG_SETMASK, &callerMask, nullptr);
  return summary;
}

}  // namespace tessor::tournament
