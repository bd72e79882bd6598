#pragma once

// The worker's calls of Slurm's programs: sbatch to submit an array job, squeue to ask whether
// a job of a name still runs, scancel to end one. Each runs as the worker's other children do
// (child_process.h), in the folder the job works in.

#include <filesystem>
#include <optional>
#include <string>

#include "tools/contest/config.h"

namespace tessor::contest {

// What one call came to.
struct SlurmAnswer {
  bool stopped = false;  // the worker got a stop signal meanwhile; the program was ended
  bool ok = false;       // it ran and ended with 0
  std::string output;    // what it wrote, standard output and error
};

// sbatch --parsable --job-name=NAME [--partition=P] OPTIONS... SCRIPT in workDir; the answer's
// output is then the job's id alone (without sbatch's ";cluster").
SlurmAnswer submitSlurmJob(const SlurmSettings& settings, const std::filesystem::path& script,
                           const std::string& name, const std::filesystem::path& workDir);

// squeue -h -n NAME -o "%i %T": the id of a job of that name that has not ended yet (pending,
// running, completing, suspended), empty when there is none; none at all when squeue failed,
// which says nothing of the job.
struct SlurmLookup {
  bool stopped = false;
  std::optional<std::string> activeJob;  // set when squeue answered: the id, or "" for no job
};
SlurmLookup findActiveSlurmJob(const SlurmSettings& settings, const std::string& name,
                               const std::filesystem::path& workDir);

// scancel -n NAME: every task of the job; what it said when it failed.
SlurmAnswer cancelSlurmJob(const SlurmSettings& settings, const std::string& name,
                           const std::filesystem::path& workDir);

// The states squeue shows for a while after a job ended (MinJobAge), which mean it runs no more.
bool isEndedSlurmState(const std::string& jobState);

}  // namespace tessor::contest
