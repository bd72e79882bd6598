#include "tools/contest/worker.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <iostream>

#include "common/posix_signals.h"
#include "common/runtime_exception.h"
#include "tools/contest/child_process.h"
#include "tools/contest/clock.h"
#include "tools/contest/cluster_final.h"
#include "tools/contest/cluster_play.h"
#include "tools/contest/config.h"
#include "tools/contest/fault_points.h"
#include "tools/contest/job_queue.h"
#include "tools/contest/judging.h"
#include "tools/contest/player_kit.h"
#include "tools/contest/schema.h"
#include "tools/tournament/folder_layout.h"
#include "tools/tournament/match_figures.h"
#include "tools/tournament/preflight.h"
#include "tools/tournament/programs.h"
#include "tools/tournament/replay_pages.h"
#include "tools/tournament/runner.h"
#include "tools/tournament/sandbox_wrap.h"
#include "tools/tournament/tournament_folder.h"

namespace tessor::contest {
namespace fs = std::filesystem;
using namespace tessor::tournament;

namespace {

// How often an idle worker looks at the queue.
constexpr auto kIdlePoll = std::chrono::milliseconds(250);
// The part of a build's or a player's output that a contestant is shown and the database keeps.
constexpr std::int64_t kLogLimitBytes = 64 * 1024;
// How often a worker tries again to store a job's failure that it could not write.
constexpr auto kFailureRetry = std::chrono::seconds(1);
// A match the judge or the launcher failed is played once more before the job fails.
constexpr int kMatchTries = 2;

// What a job's judging came to.
enum class Outcome { kFinished, kStopped, kTakenBack };

class JobRun {
 public:
  JobRun(Database& db, const fs::path& contest, const ContestConfig& config,
         const JudgingPrograms& programs, const ClaimedJob& job)
      : db_(db), contest_(contest), config_(config), programs_(programs), job_(job) {
    dir_ = contest / kJobsFolder /
           ("job-" + std::to_string(job.jobId) + "-" + std::to_string(job.attempt));
    source_ = dir_ / "src" / (job.language == "cpp" ? "player.cpp" : "player.py");
  }

  Outcome judge() {
    pauseAtFaultPoint(fault_point::kJobClaimed);
    prepareFolder();
    const std::optional<Outcome> built = build();
    if (built) return *built;
    const Plan plan = matchPlan();
    const std::optional<Outcome> tried = preflight(plan);
    if (tried) return *tried;
    return play(plan);
  }

 private:
  std::string relative(const fs::path& path) const {
    return path.lexically_relative(contest_).string();
  }

  void prepareFolder() {
    std::error_code error;
    fs::remove_all(dir_, error);
    fs::create_directories(dir_ / "src");
    fs::create_directories(dir_ / "build");
    writeFileAtomically(source_, readFileBytes(contest_ / job_.sourceFile));
  }

  bool finish(std::string_view jobState, std::string_view message, const fs::path& log,
              const std::vector<BoardResult>& results = {}) {
    return finishJob(db_, job_, jobState, message, log.empty() ? "" : relative(log), results,
                     secondsNow());
  }

  Outcome finished(bool ours) const { return ours ? Outcome::kFinished : Outcome::kTakenBack; }

  // The build (or the Python check) in the sandbox with the build's own limits; its output goes
  // to build-log.txt, outside the box's working folder.
  std::optional<Outcome> build() {
    const fs::path log = dir_ / "build-log.txt";
    std::vector<std::string> argv{programs_.sandbox.string()};
    for (const std::string& path : buildShownPaths(contest_, source_)) {
      argv.insert(argv.end(), {"--program", path});
    }
    argv.insert(argv.end(), config_.sandboxLimits.begin(), config_.sandboxLimits.end());
    argv.insert(argv.end(), {"--memory", config_.buildMemory, "--log", log.string(), "--log-size",
                             std::to_string(kLogLimitBytes), "--"});
    for (const std::string& word : buildCommand(contest_, job_.language, source_, dir_ / "build")) {
      argv.push_back(word);
    }
    const ChildOutcome outcome = runChild(argv, dir_ / "build", dir_ / "build-sandbox.txt",
                                          std::chrono::seconds(config_.buildSeconds));
    if (outcome.stopSignal) return Outcome::kStopped;
    std::error_code error;
    const bool built = outcome.exitCode == 0 && (job_.language != "cpp" ||
                                                 fs::is_regular_file(dir_ / "build/player", error));
    if (built) return std::nullopt;
    std::string message = job_.language == "cpp" ? "Preklad selhal" : "Kontrola Pythonu selhala";
    if (outcome.timedOut) {
      message += ": trval dele nez " + std::to_string(config_.buildSeconds) + " s.";
    } else if (outcome.exitCode == 125 || !outcome.started) {
      // The sandbox's own words name the server's folders: they go to the worker's log, for the
      // organiser, not to the contestant.
      std::cerr << "Uloha " << job_.jobId
                << ": sandbox prekladu nejde spustit: " << readStartOf(dir_ / "build-sandbox.txt")
                << std::endl;
      return finished(
          finish(state::kFailed, "Preklad nelze spustit v sandboxu (chyba serveru).", ""));
    } else {
      message += ".";
    }
    return finished(finish(state::kBuildError, message, log));
  }

  Plan matchPlan() const {
    const PlayerProgram program = playerProgram(contest_, job_.language, source_, dir_ / "build");
    SandboxSettings settings{programs_.sandbox, config_.memory, config_.sandboxLimits};
    Plan plan;
    plan.moves = config_.moves;
    plan.boards =
        job_.kind == kFinalJob ? secretBoards(config_, contest_) : publicBoards(config_, contest_);
    plan.players.push_back({"reseni-" + std::to_string(job_.submissionId),
                            sandboxedCommand(program.command, settings, program.shownPaths),
                            "odevzdane reseni"});
    plan.judgeFolder = folder::kSandboxJudgeFolder;
    plan.sandbox = programs_.sandbox.string();
    return plan;
  }

  // One turn on the first board that offers a move, as the tournament's pre-flight plays it, but
  // through the runner, so that the player's own output is kept (the sandbox's log).
  std::optional<Outcome> preflight(const Plan& plan) {
    if (!updateJob(db_, job_, state::kPreflight, 0, 0)) return Outcome::kTakenBack;
    const Board* board = preflightBoard(plan);
    if (board == nullptr) return std::nullopt;
    Plan tryPlan = plan;
    tryPlan.moves = 1;
    tryPlan.boards = {*board};
    const fs::path root = dir_ / "preflight";
    prepareTournamentFolder(root, tryPlan);
    const std::optional<Outcome> played = playMatch(root, tryPlan, {0, 0}, "Zkusebni tah");
    if (played) return *played;
    const fs::path match = matchFolder(root, tryPlan, {0, 0});
    std::error_code error;
    const std::string report = fs::exists(match / folder::kReportFile, error)
                                   ? readFileBytes(match / folder::kReportFile)
                                   : "";
    const fs::path log = match / folder::kPlayerLogFile;
    // Quoted as the tournament quotes it: the log's last lines, where a traceback says why. The
    // judge's standard error holds the sandbox's own words, which name the server's folders.
    const std::optional<std::string> why = preflightReason(report, "", readEndOf(log).value_or(""));
    if (!why) return std::nullopt;
    return finished(finish(state::kRefused, "Hrac neodpovedel ve zkusebnim tahu: " + *why, log));
  }

  // Plays one match, and once more when the judge or the launcher failed it. None when the match
  // has its result, else how the job ends: stopped, or failed as the server's fault, never as
  // the player's. `what` names the match without naming its board, which may be secret.
  std::optional<Outcome> playMatch(const fs::path& root, const Plan& plan, MatchRef match,
                                   const std::string& what) {
    for (int attempt = 1;; ++attempt) {
      const RunSummary summary = runMatches(root, plan, {match}, programs_.judge, 1);
      if (summary.stopSignal != 0) return Outcome::kStopped;
      if (!failedBySystem(root, plan, match)) return std::nullopt;
      std::cerr << "Uloha " << job_.jobId << ": " << what << " na plose "
                << plan.boards[match.board].name << ": rozhodci nebo sandbox selhal (pokus "
                << attempt << " z " << kMatchTries << ")." << std::endl;
      if (attempt < kMatchTries) {
        // A match with a report is never played again: the next try starts from nothing.
        std::error_code error;
        fs::remove_all(matchFolder(root, plan, match), error);
      } else {
        return finished(finish(state::kFailed,
                               what + " nelze odehrat: rozhodci nebo sandbox selhal i napodruhe "
                                      "(chyba serveru, ne reseni); zkuste hodnoceni znovu.",
                               ""));
      }
    }
  }

  Outcome play(const Plan& plan) {
    const fs::path root = dir_ / "play";
    prepareTournamentFolder(root, plan);
    const std::vector<MatchRef> matches = playingOrder(plan);
    const auto total = static_cast<std::int64_t>(matches.size());
    const std::optional<Outcome> played =
        config_.queueRun == PlayedOn::kSlurm ? playOnSlurm(root, plan) : playHere(root, plan);
    if (played) return *played;
    if (!updateJob(db_, job_, state::kPlaying, total, total)) return Outcome::kTakenBack;
    std::vector<MatchResult> results = collectResults(root, plan);
    // Its pages are served at /reseni/ID/zapas/BOARD: they link back to the contest's leaderboard,
    // the final run's for a job of the final.
    makeReplayPages(root, plan, results, programs_.replay, 1,
                    job_.kind == kFinalJob ? "/vysledky" : "/poradi");
    std::vector<BoardResult> rows;
    for (const MatchResult& result : results) {
      rows.push_back(boardResultOf(contest_, root, plan, 0, result));
    }
    if (rows.size() != matches.size()) {
      return finished(finish(state::kFailed,
                             "Nektery zapas skoncil bez vysledku (chyba serveru); zkuste "
                             "hodnoceni znovu.",
                             ""));
    }
    pauseAtFaultPoint(fault_point::kResultFiles);
    return finished(finish(state::kDone, "", "", rows));
  }

  std::optional<Outcome> playHere(const fs::path& root, const Plan& plan) {
    const std::vector<MatchRef> matches = playingOrder(plan);
    const auto total = static_cast<std::int64_t>(matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i) {
      if (!updateJob(db_, job_, state::kPlaying, static_cast<std::int64_t>(i), total)) {
        return Outcome::kTakenBack;
      }
      const std::optional<Outcome> played = playMatch(
          root, plan, matches[i], "Zapas " + std::to_string(i + 1) + " z " + std::to_string(total));
      if (played) return *played;
    }
    return std::nullopt;
  }

  // The submission's matches as one Slurm array job, followed here while the other workers go
  // on with the queue; the status shows the matches with a result in the folder. The job is
  // this attempt's only: a stop cancels it, and the next start judges the submission afresh.
  std::optional<Outcome> playOnSlurm(const fs::path& root, const Plan& plan) {
    const std::vector<MatchRef> matches = playingOrder(plan);
    const auto total = static_cast<std::int64_t>(matches.size());
    const ClusterMatches cluster{root, plan, programs_.judge, config_.slurm, true};
    ClusterRun run;
    run.state = cluster_state::kPrepared;
    run.nameStem = "tessor-job-" + randomToken().substr(0, 8) + "-" + std::to_string(job_.jobId) +
                   "-" + std::to_string(job_.attempt);
    // Every change of the count is one of the job's events; a look in between only asks
    // whether the job is still this attempt's.
    std::int64_t shown = -1;
    const auto progress = [&] {
      std::int64_t done = 0;
      for (const MatchRef match : matches) done += hasResult(root, plan, match) ? 1 : 0;
      if (done == shown) return ownsJob(db_, job_);
      shown = done;
      return updateJob(db_, job_, state::kPlaying, done, total);
    };
    const ClusterHooks hooks{[&](const ClusterRun&) { return progress(); }, progress};
    sigset_t stop;
    sigemptyset(&stop);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, signal);
    try {
      const ClusterEnd end = playOnCluster(cluster, run, hooks, stop);
      if (end == ClusterEnd::kStopped) return Outcome::kStopped;
      if (end == ClusterEnd::kTakenBack) return Outcome::kTakenBack;
    } catch (const RuntimeException& error) {
      std::cerr << "Uloha " << job_.jobId << ": " << error.what() << std::endl;
      return finished(finish(state::kFailed,
                             "Zapasy nelze predat clusteru Slurm (chyba serveru); zkuste "
                             "hodnoceni znovu.",
                             ""));
    }
    for (std::size_t i = 0; i < matches.size(); ++i) {
      if (!failedBySystem(root, plan, matches[i])) continue;
      return finished(finish(state::kFailed,
                             "Zapas " + std::to_string(i + 1) + " z " + std::to_string(total) +
                                 " nelze odehrat: na clusteru zustal bez vysledku i napodruhe "
                                 "(chyba serveru, ne reseni); zkuste hodnoceni znovu.",
                             ""));
    }
    return std::nullopt;
  }

  Database& db_;
  const fs::path& contest_;
  const ContestConfig& config_;
  const JudgingPrograms& programs_;
  const ClaimedJob job_;
  fs::path dir_;
  fs::path source_;
};

// A job the server failed ends as failed. While even that cannot be written (a full disk) the
// worker tries again every second, rather than die and leave the job running until the next
// start; false when a stop came meanwhile (the next start takes the job back).
bool storeFailure(Database& db, const ClaimedJob& job, const sigset_t& stop) {
  for (bool first = true;; first = false) {
    try {
      finishJob(db, job, state::kFailed, "Hodnoceni selhalo (chyba serveru).", "", {},
                secondsNow());
      return true;
    } catch (const std::exception& error) {
      if (first) {
        std::cerr << "Uloha " << job.jobId << ": nelze zapsat, ze selhala; zkousim to znovu kazdou "
                  << "sekundu: " << error.what() << std::endl;
      }
    }
    if (posix::waitForSignal(stop, std::chrono::steady_clock::now() + kFailureRetry) > 0) {
      return false;
    }
  }
}

}  // namespace

int lockWorkers(const fs::path& contestFolder, bool exclusive) {
  const fs::path file = contestFolder / kWorkersLockFile;
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw RuntimeException("Nelze otevrit soubor '" + file.string() + "'!");
  while (flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) {
      close(fd);
      throw RuntimeException("Nelze zamknout soubor '" + file.string() + "'!");
    }
  }
  return fd;
}

void runWorker(const fs::path& contestFolder) {
  blockWorkerSignals();
  // A server stopped even by SIGKILL takes its workers with it; the next start takes back the
  // jobs they left.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() == 1) return;
  // Kept until the process ends.
  lockWorkers(contestFolder, false);
  const ContestConfig config = loadContestConfig(contestFolder);
  const std::unique_ptr<Database> db = openContestDatabase(contestFolder);
  const JudgingPrograms programs = findJudgingPrograms(config);
  sigset_t stop;
  sigemptyset(&stop);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, signal);
  for (;;) {
    if (stopRequested()) return;
    // A final run on the cluster that nobody follows comes before the queue: its Slurm job may
    // have ended meanwhile, and its results wait to be entered.
    if (std::optional<ClusterRun> run = claimClusterRun(*db)) {
      if (!driveClusterFinal(*db, contestFolder, config, programs, std::move(*run), stop)) return;
      continue;
    }
    const std::optional<ClaimedJob> job = claimNextJob(*db);
    if (!job) {
      if (posix::waitForSignal(stop, std::chrono::steady_clock::now() + kIdlePoll) > 0) return;
      continue;
    }
    std::cout << "Uloha " << job->jobId << " (reseni " << job->submissionId << ", pokus "
              << job->attempt << ")" << std::endl;
    Outcome outcome = Outcome::kFinished;
    try {
      outcome = JobRun(*db, contestFolder, config, programs, *job).judge();
    } catch (const std::exception& error) {
      std::cerr << "Uloha " << job->jobId << ": " << error.what() << std::endl;
      if (!storeFailure(*db, *job, stop)) return;
    }
    if (outcome == Outcome::kStopped) return;
  }
}

}  // namespace tessor::contest
