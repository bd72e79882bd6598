#pragma once

// The Slurm array job script for a job list.

#include <cstddef>
#include <filesystem>
#include <string>

namespace tessor::tournament {

// Slurm's own bound on an array job is MaxArraySize, 1001 unless the cluster sets it higher,
// which allows the indexes 1 to 1000.
inline constexpr std::size_t kDefaultSlurmTasks = 1000;

// How a job list is split over an array job: at most mostTasks tasks, each a run of consecutive
// lines, as few tasks as that allows with none left empty (a job list of 200 000 lines and 1000
// tasks: 1000 tasks of 200 matches).
struct SlurmArray {
  std::size_t tasks = 0;
  std::size_t linesPerTask = 0;
};
SlurmArray slurmArrayFor(std::size_t lines, std::size_t mostTasks);

// What the array job needs to know about the tournament.
struct SlurmJob {
  std::filesystem::path root;        // the tournament's folder
  std::filesystem::path jobsFile;    // the job list, one line per match
  std::filesystem::path scriptFile;  // where this script goes
  std::filesystem::path logFolder;   // where each task's output goes (it must exist before sbatch)
  std::filesystem::path tool;        // this tessor_tournament, for the collect step
  std::size_t lines = 0;
  std::size_t mostTasks = kDefaultSlurmTasks;
};

// A /bin/sh batch script for sbatch: each array task plays its share of the job list, one match
// after another, and ends with a status that is not 0 when some match got no result. The share
// is worked out when the task runs, from the array it belongs to, so an --array given to sbatch
// (fewer tasks, a limit on how many run at once) splits the list anew. The array must be a
// plain range (1-200, 0-99%10), not one with a step or a list. Throws RuntimeException for a log
// folder that an #SBATCH line cannot name (a space, a quote, "%").
std::string formatSlurmScript(const SlurmJob& job);

}  // namespace tessor::tournament
