#pragma once

// The matches of a prepared tournament folder played on a Slurm cluster, by the tournament's own
// means: the job list of the matches without a result (--write-jobs), its array job script
// (--slurm-script), submitted with sbatch and followed with squeue until it ends. A match the
// cluster left without a result (or failed as the system's fault) is played once more in a
// second round; what is still missing after it is the caller's to record as the server's error.
// Every step is stored through the caller's hook before it is taken, so that a worker taking up
// the run after a restart follows the job already submitted.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "tools/contest/cluster_run.h"
#include "tools/contest/config.h"
#include "tools/tournament/plan.h"

namespace tessor::contest {

struct ClusterMatches {
  std::filesystem::path root;  // the tournament folder, prepared for the plan
  tournament::Plan plan;       // its commands as the matches run them (through the sandbox)
  std::filesystem::path judge;
  SlurmSettings slurm;
  // A queue's job is cancelled when its worker stops (the job is judged afresh after the
  // restart); the final run's goes on and is taken up again.
  bool cancelOnStop = false;
  std::chrono::milliseconds poll = std::chrono::seconds(2);
};

struct ClusterHooks {
  // Stores the run's state; false when the run is no longer the caller's.
  std::function<bool(const ClusterRun&)> save;
  // Called at every look at the queue: shows the matches done so far; false as save.
  std::function<bool()> progress;
};

enum class ClusterEnd {
  kEnded,      // the last round ended: every match has its result or has had its two tries
  kStopped,    // a stop signal
  kTakenBack,  // a hook said the run is no longer the caller's
};

// Plays from the state the run is in (prepared, submitting or running) to its end. Throws
// RuntimeException when sbatch refuses the job, with what it said.
ClusterEnd playOnCluster(const ClusterMatches& matches, ClusterRun& run, const ClusterHooks& hooks,
                         const sigset_t& stop);

// The rounds a match is given: a match the cluster failed is played once more, as a local one.
inline constexpr std::int64_t kClusterRounds = 2;

}  // namespace tessor::contest
