#pragma once

// The final run on a Slurm cluster, driven by one worker: one tournament folder (final/run-ID/)
// of every contestant's counting build on the secret boards, played as the tournament's array
// job, and its results entered as the final jobs' results, so that the final leaderboard and its
// export read them as a local final run's.

#include <signal.h>

#include <filesystem>

#include "tools/contest/cluster_run.h"
#include "tools/contest/config.h"
#include "tools/contest/judging.h"
#include "tools/contest/storage.h"

namespace tessor::contest {

// Drives a claimed run from where it is to its end. False when a stop signal came first: the
// Slurm job goes on, and the next server's worker takes the run up again.
bool driveClusterFinal(Database& db, const std::filesystem::path& contestFolder,
                       const ContestConfig& config, const JudgingPrograms& programs, ClusterRun run,
                       const sigset_t& stop);

}  // namespace tessor::contest
