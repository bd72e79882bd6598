#include "tools/contest/cluster_play.h"

#include <ctime>
#include <iostream>

#include "common/posix_signals.h"
#include "common/runtime_exception.h"
#include "tools/contest/clock.h"
#include "tools/contest/judging.h"
#include "tools/contest/slurm_client.h"
#include "tools/tournament/job_list.h"
#include "tools/tournament/programs.h"
#include "tools/tournament/slurm_jobs.h"
#include "tools/tournament/tournament_folder.h"

namespace tessor::contest {
namespace fs = std::filesystem;
using namespace tessor::tournament;

namespace {

// The tasks' logs (the tournament's own folder for them) and the round's files, in the
// tournament folder beside what the tournament keeps.
constexpr char kLogFolder[] = "slurm";

std::vector<MatchRef> matchesWithoutResult(const ClusterMatches& matches) {
  std::vector<MatchRef> missing;
  for (const MatchRef match : playingOrder(matches.plan)) {
    if (!hasResult(matches.root, matches.plan, match)) missing.push_back(match);
  }
  return missing;
}

// Only for the comment of the script, which names the collect step.
fs::path tournamentTool() {
  try {
    return findProgram("tessor_tournament", "", "../tournament");
  } catch (const RuntimeException&) {
    return "tessor_tournament";
  }
}

// Writes the round's job list and script; none when every match has its result.
std::optional<fs::path> writeRound(const ClusterMatches& matches, const ClusterRun& run) {
  const std::vector<MatchRef> missing = matchesWithoutResult(matches);
  if (missing.empty()) return std::nullopt;
  const std::string round = "r" + std::to_string(run.round);
  SlurmJob job;
  job.root = matches.root;
  job.jobsFile = matches.root / ("jobs-" + round + ".txt");
  job.scriptFile = matches.root / ("slurm-" + round + ".sbatch");
  job.logFolder = matches.root / kLogFolder;
  job.tool = tournamentTool();
  job.lines = missing.size();
  job.mostTasks = matches.slurm.mostTasks;
  writeFileAtomically(job.jobsFile,
                      formatJobList(matches.root, matches.plan, missing, matches.judge));
  writeFileAtomically(job.scriptFile, formatSlurmScript(job));
  fs::create_directories(job.logFolder);
  return job.scriptFile;
}

std::vector<MatchRef> failedMatches(const ClusterMatches& matches) {
  std::vector<MatchRef> failed;
  for (const MatchRef match : playingOrder(matches.plan)) {
    if (failedBySystem(matches.root, matches.plan, match)) failed.push_back(match);
  }
  return failed;
}

bool waitOrStop(const ClusterMatches& matches, const sigset_t& stop) {
  return posix::waitForSignal(stop, std::chrono::steady_clock::now() + matches.poll) > 0;
}

// A stop: the queue's matches are judged afresh on the next start, so their job is cancelled
// (nothing waits for it); a final run's goes on, and the next worker follows it.
ClusterEnd stopped(const ClusterMatches& matches, const ClusterRun& run) {
  if (matches.cancelOnStop) cancelSlurmJob(matches.slurm, slurmJobName(run), matches.root);
  return ClusterEnd::kStopped;
}

// Until squeue no longer shows the round's job; cancelled when it outlives the wait.
ClusterEnd followRound(const ClusterMatches& matches, ClusterRun& run, const ClusterHooks& hooks,
                       const sigset_t& stop) {
  bool cancelled = false;
  bool squeueFailed = false;
  for (;;) {
    if (!hooks.progress()) {
      stopped(matches, run);
      return ClusterEnd::kTakenBack;
    }
    const SlurmLookup lookup = findActiveSlurmJob(matches.slurm, slurmJobName(run), matches.root);
    if (lookup.stopped) return stopped(matches, run);
    if (lookup.activeJob && lookup.activeJob->empty()) return ClusterEnd::kEnded;
    if (!lookup.activeJob && !squeueFailed) {
      std::cerr << "squeue neodpovida; ptam se dal (uloha Slurm " << slurmJobName(run) << ")."
                << std::endl;
    }
    squeueFailed = !lookup.activeJob;
    if (!cancelled && secondsNow() > run.submittedAt + matches.slurm.waitSeconds) {
      std::cerr << "Uloha Slurm " << slurmJobName(run) << " bezi dele nez "
                << matches.slurm.waitSeconds << " s; rusim ji." << std::endl;
      cancelSlurmJob(matches.slurm, slurmJobName(run), matches.root);
      cancelled = true;
    }
    if (waitOrStop(matches, stop)) return stopped(matches, run);
  }
}

}  // namespace

ClusterEnd playOnCluster(const ClusterMatches& matches, ClusterRun& run, const ClusterHooks& hooks,
                         const sigset_t& stop) {
  for (;;) {
    if (run.state == cluster_state::kPrepared) {
      const std::optional<fs::path> script = writeRound(matches, run);
      if (!script) return ClusterEnd::kEnded;
      run.state = cluster_state::kSubmitting;
      if (!hooks.save(run)) return ClusterEnd::kTakenBack;
      const SlurmAnswer answer =
          submitSlurmJob(matches.slurm, *script, slurmJobName(run), matches.root);
      // Stopped or not, sbatch may have submitted it: the state stays submitting, and whoever
      // goes on asks squeue first (or, for the queue's matches, it is cancelled).
      if (answer.stopped) return stopped(matches, run);
      if (!answer.ok) {
        throw RuntimeException("sbatch odmitl ulohu " + slurmJobName(run) + ": " + answer.output);
      }
      run.slurmJob = answer.output;
      run.submittedAt = secondsNow();
      run.state = cluster_state::kRunning;
      if (!hooks.save(run)) return ClusterEnd::kTakenBack;
    } else if (run.state == cluster_state::kSubmitting) {
      // Between sbatch and storing its answer the worker stopped: the job is there if squeue
      // shows it, and a job that squeue does not show runs no more, so the round's job list
      // (which skips every match with a result) is submitted again without meeting it.
      const SlurmLookup lookup = findActiveSlurmJob(matches.slurm, slurmJobName(run), matches.root);
      if (lookup.stopped) return ClusterEnd::kStopped;
      if (!lookup.activeJob) {
        if (waitOrStop(matches, stop)) return ClusterEnd::kStopped;
        continue;
      }
      run.slurmJob = *lookup.activeJob;
      run.state = lookup.activeJob->empty() ? cluster_state::kPrepared : cluster_state::kRunning;
      if (run.submittedAt == 0) run.submittedAt = secondsNow();
      if (!hooks.save(run)) return ClusterEnd::kTakenBack;
    } else {
      const ClusterEnd end = followRound(matches, run, hooks, stop);
      if (end != ClusterEnd::kEnded) return end;
      const std::vector<MatchRef> failed = failedMatches(matches);
      if (failed.empty() || run.round >= kClusterRounds) return ClusterEnd::kEnded;
      std::cerr << "Uloha Slurm " << slurmJobName(run) << ": " << failed.size()
                << " zapasu bez vysledku (chyba clusteru); hraji je znovu." << std::endl;
      // A match with a report is never played again: the next round starts it from nothing.
      for (const MatchRef match : failed) {
        std::error_code error;
        fs::remove_all(matchFolder(matches.root, matches.plan, match), error);
      }
      ++run.round;
      run.state = cluster_state::kPrepared;
      run.slurmJob.clear();
      run.submittedAt = 0;
      if (!hooks.save(run)) return ClusterEnd::kTakenBack;
    }
  }
}

}  // namespace tessor::contest
