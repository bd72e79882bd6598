#include "tools/tournament/runner.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "common/posix_signals.h"
#include "common/runtime_exception.h"
#include "tools/common/remove_tree.h"
#include "tools/tournament/job_list.h"
#include "tools/tournament/match_result.h"
#include "tools/tournament/preflight.h"
#include "tools/tournament/progress.h"
#include "tools/tournament/sandbox_keepers.h"
#include "tools/tournament/tournament_folder.h"

namespace tessor::tournament {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A judge that got SIGTERM stops its player within its own grace time and ends; one that has not
// ended after this is stuck, and SIGKILL ends it.
constexpr auto kStopTimeout = std::chrono::seconds(20);

// How often a job whose shell has gone is looked at until the rest of its group has gone too.
// Only an interrupted job waits so (its judge outlives the shell while it stops its player), and
// the judge's end normally wakes the runner by itself (see runMatches).
constexpr auto kGroupPollInterval = std::chrono::milliseconds(50);

// One match's job line running under /bin/sh -c, in a process group of its own whose id is the
// shell's pid.
struct RunningJob {
  pid_t group = -1;
  int slot = 0;  // which of the `jobs` places it plays in (its keeper's, see SandboxKeepers)
  MatchRef match;
  fs::path dir;
  bool shellEnded = false;
  int shellStatus = 0;
  bool stopped = false;  // sent SIGTERM by the interrupt
  bool killed = false;   // sent SIGKILL
  std::optional<Clock::time_point> killAt;
};

// SIGCHLD to see jobs end, and the signals that stop the tournament. A signal that was ignored
// when the tool started (nohup, a background job of a script) stays ignored.
sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  sigaddset(&set, SIGTERM);
  for (const int signal : {SIGINT, SIGHUP}) {
    if (!posix::isIgnored(signal)) sigaddset(&set, signal);
  }
  return set;
}

std::string matchName(const Plan& plan, MatchRef match) {
  return plan.players[match.player].name + " na plose " + plan.boards[match.board].name;
}

// Runs the line by /bin/sh -c in a new process group, with nothing on standard input and the
// shell's own output (a failing rm or mkdir) discarded: the line sends the judge's output to the
// match folder itself. Returns the shell's pid, or -1 when no process could be started.
pid_t startJob(const std::string& line, const sigset_t& callerMask,
               const std::vector<std::string>& environment) {
  std::vector<char*> envp;
  for (const std::string& variable : environment)
    envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
  const pid_t pid = fork();
  if (pid != 0) {
    // Set from both sides, so the group exists before either goes on.
    if (pid > 0) setpgid(pid, pid);
    return pid;
  }
  setpgid(0, 0);
  const int in = open("/dev/null", O_RDONLY);
  const int out = open("/dev/null", O_WRONLY);
  if (in < 0 || out < 0) _exit(126);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(out, STDERR_FILENO);
  for (const int fd : {in, out}) {
    if (fd > STDERR_FILENO) close(fd);
  }
  sigprocmask(SIG_SETMASK, &callerMask, nullptr);
  execve("/bin/sh", const_cast<char* const*>(argv), envp.data());
  _exit(127);
}

bool groupIsGone(pid_t group) { return kill(-group, 0) != 0 && errno == ESRCH; }

// Why a judge left no result, from the end of its job line's shell. The line passes the judge's
// end on: a shell reports a command ended by signal N as the status 128 + N, and the judge
// (tessor_judge ends with 0 or 1) never exits with such a code of its own.
std::string whyNoResult(int shellStatus, bool unreadableReport) {
  if (unreadableReport) return "nevypsal zpravu o vysledku";
  if (WIFSIGNALED(shellStatus)) return "skoncil signalem " + std::to_string(WTERMSIG(shellStatus));
  const int code = WEXITSTATUS(shellStatus);
  if (code > 128) return "skoncil signalem " + std::to_string(code - 128);
  if (code != 0) return "skoncil s kodem " + std::to_string(code);
  return "nevypsal zpravu o vysledku";
}

class Runner {
 public:
  Runner(const fs::path& root, const Plan& plan, const fs::path& judge, bool compressRecords,
         bool keepPlayerFiles, ProgressDisplay& progress, SandboxKeepers& keepers)
      : keepers_(keepers),
        root_(root),
        plan_(plan),
        judge_(judge),
        compressRecords_(compressRecords),
        keepPlayerFiles_(keepPlayerFiles),
        progress_(progress) {}

  void start(MatchRef match, const sigset_t& callerMask) {
    RunningJob job;
    job.match = match;
    job.dir = matchFolder(root_, plan_, match);
    job.slot = freeSlot();
    const std::string keeper = keepers_.keeperFor(job.slot);
    // The line empties the folder first: what an earlier run left of an unfinished match goes.
    job.group = startJob(jobLine(root_, plan_, match, judge_, compressRecords_, keepPlayerFiles_),
                         callerMask, jobEnvironment(keeper));
    if (job.group > 0) keepers_.jobStarted(job.slot, job.group);
    if (job.group < 0) {
      summary_.failed += 1;
      progress_.withoutResult(cannotStart(job));
      return;
    }
    running_.push_back(job);
  }

  // Reaps every child that ended: the jobs' shells, and judges whose shell ended before them
  // (they come to this process, see runMatches). Then finishes the jobs that are over.
  void reapEnded() {
    for (;;) {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid <= 0) break;
      if (keepers_.reaped(pid)) continue;
      for (RunningJob& job : running_) {
        if (job.group != pid) continue;
        job.shellEnded = true;
        job.shellStatus = status;
        // A shell ended by a signal may leave its judge stopping its player.
        if (WIFSIGNALED(status) && !job.killAt) job.killAt = Clock::now() + kStopTimeout;
        break;
      }
    }
    finishEnded();
  }

  void stopAll() {
    for (RunningJob& job : running_) {
      // The whole group: a shell that ends leaves its judge running, and the judge must stop its
      // player.
      kill(-job.group, SIGTERM);
      job.stopped = true;
      job.killAt = Clock::now() + kStopTimeout;
    }
  }

  // SIGKILL for the groups whose time to stop has run out.
  void killOverdue() {
    const auto now = Clock::now();
    for (RunningJob& job : running_) {
      if (job.killed || !job.killAt || *job.killAt > now) continue;
      kill(-job.group, SIGKILL);
      job.killed = true;
    }
    finishEnded();
  }

  // When to look again without a signal: the next SIGKILL, or soon while a job's group outlives
  // its shell.
  std::optional<Clock::time_point> nextDeadline() const {
    std::optional<Clock::time_point> deadline;
    const auto consider = [&deadline](Clock::time_point when) {
      if (!deadline || when < *deadline) deadline = when;
    };
    for (const RunningJob& job : running_) {
      if (job.killAt && !job.killed) consider(*job.killAt);
      if (job.shellEnded) consider(Clock::now() + kGroupPollInterval);
    }
    return deadline;
  }

  bool idle() const { return running_.empty(); }
  std::size_t runningCount() const { return running_.size(); }
  RunSummary& summary() { return summary_; }

 private:
  // The lowest place that no running job plays in.
  int freeSlot() const {
    for (int slot = 0;; ++slot) {
      const bool taken = std::any_of(running_.begin(), running_.end(),
                                     [slot](const RunningJob& job) { return job.slot == slot; });
      if (!taken) return slot;
    }
  }

  std::string cannotStart(const RunningJob& job) const {
    return "Zapas " + matchName(plan_, job.match) + " nelze spustit ve slozce '" +
           job.dir.string() + "'!";
  }

  // A job is over when its shell has ended and nothing of its group is left to touch the folder:
  // a shell that exited has waited for its judge; one ended by a signal may have left the judge.
  void finishEnded() {
    for (std::size_t i = 0; i < running_.size();) {
      const RunningJob& job = running_[i];
      const bool over =
          job.shellEnded && (WIFEXITED(job.shellStatus) || job.killed || groupIsGone(job.group));
      if (!over) {
        ++i;
        continue;
      }
      const RunningJob ended = job;
      running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
      keepers_.jobEnded(ended.slot);
      finish(ended);
    }
  }

  void finish(const RunningJob& job) {
    std::error_code error;
    const fs::path reportFile = job.dir / folder::kReportFile;
    std::optional<JudgeReport> report;
    bool unreadableReport = false;
    if (hasResult(root_, plan_, job.match)) {
      try {
        report = parseJudgeReport(readRegularFileBytes(reportFile));
      } catch (const std::exception&) {
        report.reset();
      }
      // The judge ended normally without a report the tables could read: the folder must not
      // count as finished, or every --collect would stop at it.
      unreadableReport = !report;
      if (unreadableReport) fs::rename(reportFile, job.dir / folder::kReportPartFile, error);
    }
    if (report) {
      summary_.finished += 1;
      const EndingClass ending = classifyEndMessage(report->endMessage);
      progress_.result(matchName(plan_, job.match) + ": body " + std::to_string(report->points) +
                           ", tahy " + std::to_string(report->movesPlayed) + ", " +
                           std::string(csvCodeOf(ending)),
                       isPlayersError(ending));
      warnOfMissingCommand(job, ending);
      return;
    }
    if (job.stopped) {
      summary_.discarded += 1;
      removeTree(job.dir);
      return;
    }
    summary_.failed += 1;
    // The line makes report.part for the judge's output as it starts the judge: without it the
    // folder could not be emptied or made.
    const bool started = unreadableReport || WIFSIGNALED(job.shellStatus) ||
                         fs::exists(job.dir / folder::kReportPartFile, error);
    if (!started) {
      progress_.withoutResult(cannotStart(job));
      return;
    }
    progress_.withoutResult("Zapas " + matchName(plan_, job.match) + " nema vysledek: rozhodci " +
                            whyNoResult(job.shellStatus, unreadableReport) + " (slozka '" +
                            job.dir.string() + "'); dalsi spusteni ho odehraje znovu.");
  }

  void warnOfMissingCommand(const RunningJob& job, EndingClass ending) {
    const std::string stderrText =
        ending == EndingClass::kNoAnswer ? readStartOf(job.dir / folder::kStderrFile) : "";
    const auto warning =
        missingCommands_.noteMatch(plan_.players[job.match.player].name, ending, stderrText);
    if (warning) progress_.notice(*warning);
  }

  MissingCommandWatch missingCommands_;
  SandboxKeepers& keepers_;
  const fs::path& root_;
  const Plan& plan_;
  const fs::path& judge_;
  const bool compressRecords_;
  const bool keepPlayerFiles_;
  ProgressDisplay& progress_;
  std::vector<RunningJob> running_;
  RunSummary summary_;
};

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
                      const fs::path& judge, int jobs, bool compressRecords, bool keepPlayerFiles) {
  const sigset_t watched = watchedSignals();
  sigset_t callerMask;
  sigprocmask(SIG_BLOCK, &watched, &callerMask);
#ifdef __linux__
  // A judge whose shell was stopped before it comes to this process, which then sees it end
  // (SIGCHLD) and reaps it, whatever the system's first process does with orphans.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif

  const bool terminal = isatty(STDOUT_FILENO) == 1;
  winsize size{};
  const std::size_t width =
      terminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  ProgressDisplay progress(matches.size(), terminal, std::cout, std::cerr, width);
  // Made before the runner and gone after it: the keepers outlive every job of the run.
  SandboxKeepers keepers(plan.sandbox, jobs);
  Runner runner(root, plan, judge, compressRecords, keepPlayerFiles, progress, keepers);
  std::size_t next = 0;
  int stopSignal = 0;
  for (;;) {
    while (stopSignal == 0 && runner.runningCount() < static_cast<std::size_t>(jobs) &&
           next < matches.size()) {
      runner.start(matches[next++], callerMask);
    }
    if (runner.idle()) break;
    const int signal = posix::waitForSignal(watched, runner.nextDeadline());
    if (signal == SIGCHLD) {
      runner.reapEnded();
    } else if (signal == posix::kDeadlinePassed) {
      runner.killOverdue();
    } else if (signal > 0 && stopSignal == 0) {
      stopSignal = signal;
      progress.message("Preruseno: zastavuji " + std::to_string(runner.runningCount()) +
                       " rozehranych zapasu...");
      runner.stopAll();
    }
    // A further interrupt while the judges stop changes nothing: they are on their way out.
  }

#ifdef __linux__
  prctl(PR_SET_CHILD_SUBREAPER, 0);
#endif
  progress.finish();
  RunSummary summary = runner.summary();
  summary.stopSignal = stopSignal;
  if (stopSignal == 0) sigprocmask(SIG_SETMASK, &callerMask, nullptr);
  return summary;
}

}  // namespace tessor::tournament
