#include "tools/tournament/slurm_jobs.h"

#include <algorithm>

#include "common/runtime_exception.h"
#include "tools/tournament/shell_words.h"

namespace tessor::tournament {

SlurmArray slurmArrayFor(std::size_t lines, std::size_t mostTasks) {
  // An empty list still makes a valid array of one task, which finds nothing to do.
  if (lines == 0) return {1, 0};
  const std::size_t tasks = std::max<std::size_t>(1, std::min(lines, mostTasks));
  const std::size_t perTask = (lines + tasks - 1) / tasks;
  return {(lines + perTask - 1) / perTask, perTask};
}

std::string formatSlurmScript(const SlurmJob& job) {
  // sbatch reads its #SBATCH lines without the shell's quoting, and in an output file name "%"
  // starts a pattern (%A, %a): such a folder cannot be named there.
  const std::string logs = job.logFolder.string();
  if (logs.find_first_of(" \t\n\r%\"'\\") != std::string::npos) {
    throw RuntimeException("Slozku '" + logs +
                           "' nelze zapsat do skriptu pro sbatch (obsahuje mezeru, uvozovky, "
                           "'%' nebo '\\'); zvolte slozku turnaje s jednoduchou cestou!");
  }
  const SlurmArray array = slurmArrayFor(job.lines, job.mostTasks);
  const std::string tasks = std::to_string(array.tasks);
  const std::string root = shellQuoted(job.root.string());
  std::string text;
  text += "#!/bin/sh\n";
  text += "# The matches of the tournament in " + root + " as a Slurm array job, written by\n";
  text += "# tessor_tournament --write-jobs: " + tasks + " tasks of at most " +
          std::to_string(array.linesPerTask) + " matches from " + std::to_string(job.lines) +
          " lines of the job list.\n";
  text += "# Each task plays its share one match after another. Submit it and collect with\n";
  text += "#   sbatch --wait " + shellQuoted(job.scriptFile.string()) + " && " +
          shellQuoted(job.tool.string()) + " --collect -o " + root + "\n";
  text += "# Options given to sbatch override the lines below: --array=1-200%50 makes 200 tasks\n";
  text += "# of which at most 50 run at once (the shares follow the array), --time sets the\n";
  text +=
      "# limit of one task. Two cores per task: one for the player, one for the judge and the\n";
  text += "# player's start-up, as tessor_tournament's default of half the cores.\n";
  text += "#SBATCH --job-name=tessor-tournament\n";
  text += "#SBATCH --array=1-" + tasks + "\n";
  text += "#SBATCH --cpus-per-task=2\n";
  text += "#SBATCH --output=" + (job.logFolder / "%A_%a.out").string() + "\n";
  text += "jobs=" + shellQuoted(job.jobsFile.string()) + "\n";
  // The number of lines as written: counting them in every task would read the whole list (some
  // 80 MB for 200 000 matches) from the shared file system a thousand times.
  text += "total=" + std::to_string(job.lines) + "\n";
  text += "count=${SLURM_ARRAY_TASK_COUNT:-" + tasks + "}\n";
  // Each line runs in its own shell with no input, so that a match cannot read the lines of the
  // next ones; a line that fails (a judge that did not end normally) does not stop the others.
  // sed stops at the share's last line, so no task reads past its own share.
  text += R"script(index=$(( ${SLURM_ARRAY_TASK_ID:-1} - ${SLURM_ARRAY_TASK_MIN:-1} ))
share=$(( (total + count - 1) / count ))
first=$(( index * share + 1 ))
last=$(( first + share - 1 ))
[ "$last" -le "$total" ] || last=$total
[ "$first" -le "$last" ] || exit 0
echo "Uloha ${SLURM_ARRAY_TASK_ID:-1}: zapasy $first az $last z $total na $(hostname)"
sed -n "${first},${last}p;${last}q" "$jobs" | {
  played=0
  failed=0
  while IFS= read -r line; do
    if sh -c "$line" </dev/null; then played=$((played + 1)); else failed=$((failed + 1)); fi
  done
  echo "Uloha ${SLURM_ARRAY_TASK_ID:-1}: s vysledkem $played, bez vysledku $failed"
  [ "$failed" -eq 0 ]
}
)script";
  return text;
}

}  // namespace tessor::tournament
