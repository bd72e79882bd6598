#pragma once

// The final run on a Slurm cluster as the database keeps it: one row that says how far the run
// got (its round, the Slurm job submitted for it), claimed by one worker at a time, and the final
// jobs that name it. A worker that takes the run up after a restart reads what was submitted and
// follows it; nothing is submitted twice.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/contest/job_queue.h"
#include "tools/contest/storage.h"

namespace tessor::contest {

// A cluster run's states, in the order a run passes them; a round that leaves matches without
// a result goes from running back to prepared once.
namespace cluster_state {
inline constexpr char kPrepared[] = "prepared";      // the job list of the round is to be written
inline constexpr char kSubmitting[] = "submitting";  // sbatch called; its answer not yet stored
inline constexpr char kRunning[] = "running";        // the round's Slurm job is known
inline constexpr char kDone[] = "done";
inline constexpr char kFailed[] = "failed";
}  // namespace cluster_state

// The folder of the cluster runs' tournament folders, beside the database: final/run-ID/.
inline constexpr char kClusterRunsFolder[] = "final";

struct ClusterRun {
  std::int64_t id = 0;
  std::int64_t attempt = 0;
  std::string state;
  std::string folder;    // relative to the contest folder
  std::string nameStem;  // unique to the run; the Slurm job of round N is named nameStem-rN
  std::int64_t round = 1;
  std::string slurmJob;  // the id sbatch gave, for the organiser and scancel
  std::int64_t submittedAt = 0;
  std::string message;  // why it failed
  std::int64_t startedAt = 0;
  std::optional<std::int64_t> finishedAt;
};

bool isClusterRunOver(const std::string& runState);
// The Slurm job's name of the run's current round.
std::string slurmJobName(const ClusterRun& run);

// A new run in state prepared, inside the caller's transaction; its jobs are the caller's.
std::int64_t insertClusterRun(Database& db, std::int64_t now);

// Every run not over gets a Slurm name of its own, for a folder restored from a backup: by the
// name it had it would follow, and on a time-out cancel, the job of the folder it was copied from.
// Its next worker then submits what the run still lacks under the new name.
void renameUnfinishedClusterRuns(Database& db);

// Claims a run that is not over and that no worker drives, under a new attempt.
std::optional<ClusterRun> claimClusterRun(Database& db);

// Stores the run's state, round, Slurm job and message if the attempt is still the caller's
// (the finish time too once it is over); false when a server start took it back meanwhile.
bool saveClusterRun(Database& db, const ClusterRun& run, std::int64_t now);

// Every run not over is left undriven under a new attempt, for the next worker to take up: the
// server's start, after its previous workers have gone.
void releaseClusterRuns(Database& db);

// The newest run, for the organiser's page; and whether one is not over yet.
std::optional<ClusterRun> latestClusterRun(Database& db);
bool clusterRunActive(Database& db);

// One contestant of a run: its final job, as a worker holds a claimed one, and the public job
// whose build it plays.
struct ClusterEntry {
  ClaimedJob job;
  std::int64_t publicJobId = 0;
  std::int64_t publicAttempt = 0;
};
// The run's jobs in the order of their ids, those already recorded too: the run's tournament
// folder holds the plan of them all.
std::vector<ClusterEntry> clusterRunEntries(Database& db, std::int64_t runId);

}  // namespace tessor::contest
