#include "tools/contest/slurm_client.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <vector>

#include "tools/common/whole_file.h"
#include "tools/contest/child_process.h"
#include "tools/contest/player_kit.h"

namespace tessor::contest {
namespace fs = std::filesystem;

namespace {

// sbatch answers once slurmctld has the job; a controller that does not answer within a minute
// is taken as a failed call (and the run asks squeue before it submits again).
constexpr auto kSubmitLimit = std::chrono::seconds(60);
constexpr auto kQueryLimit = std::chrono::seconds(30);
// Where a call's output goes, in the job's folder; read and removed after each call.
constexpr char kCallOutputFile[] = "slurm-call.txt";

std::string programPath(const SlurmSettings& settings, const std::string& name) {
  if (!settings.programs.empty()) return (fs::path(settings.programs) / name).string();
  return programOnPath(name);
}

SlurmAnswer runSlurmProgram(const SlurmSettings& settings, const std::string& name,
                            const std::vector<std::string>& arguments, const fs::path& workDir,
                            std::chrono::seconds limit) {
  const fs::path output = workDir / kCallOutputFile;
  std::error_code error;
  fs::remove(output, error);
  std::vector<std::string> argv{programPath(settings, name)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ChildOutcome outcome = runChild(argv, workDir, output, limit);
  SlurmAnswer answer;
  answer.stopped = outcome.stopSignal;
  answer.ok = outcome.started && outcome.exitCode == 0;
  answer.output = readWholeFile(output, FileKind::kRegularNotLink).value_or("");
  if (!outcome.started) answer.output += name + " nelze spustit (" + argv[0] + ")";
  fs::remove(output, error);
  return answer;
}

std::string trimmedLine(const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

}  // namespace

bool isEndedSlurmState(const std::string& jobState) {
  static const std::vector<std::string> ended{
      "COMPLETED", "CANCELLED", "FAILED",        "TIMEOUT",      "NODE_FAIL", "PREEMPTED",
      "BOOT_FAIL", "DEADLINE",  "OUT_OF_MEMORY", "SPECIAL_EXIT", "REVOKED"};
  return std::find(ended.begin(), ended.end(), jobState) != ended.end();
}

SlurmAnswer submitSlurmJob(const SlurmSettings& settings, const fs::path& script,
                           const std::string& name, const fs::path& workDir) {
  // The organiser's options first: sbatch takes an option's last value, and the job's name and
  // the parsable answer are what this program follows the job by.
  std::vector<std::string> arguments = settings.options;
  if (!settings.partition.empty()) arguments.push_back("--partition=" + settings.partition);
  arguments.insert(arguments.end(), {"--parsable", "--job-name=" + name, script.string()});
  SlurmAnswer answer = runSlurmProgram(settings, "sbatch", arguments, workDir, kSubmitLimit);
  if (!answer.ok) return answer;
  // The last line is the id, "123" or "123;cluster"; sbatch may warn on the lines before it.
  std::string line = trimmedLine(answer.output);
  line = line.substr(line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
  line = line.substr(0, line.find(';'));
  const bool number = !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
  if (!number) {
    answer.ok = false;
    answer.output = "sbatch neodpovedel cislem ulohy: " + answer.output;
    return answer;
  }
  answer.output = line;
  return answer;
}

SlurmLookup findActiveSlurmJob(const SlurmSettings& settings, const std::string& name,
                               const fs::path& workDir) {
  const SlurmAnswer answer =
      runSlurmProgram(settings, "squeue", {"-h", "-n", name, "-o", "%i %T"}, workDir, kQueryLimit);
  SlurmLookup lookup;
  lookup.stopped = answer.stopped;
  if (!answer.ok) return lookup;
  lookup.activeJob = "";
  std::istringstream lines(answer.output);
  std::string id;
  std::string jobState;
  while (lines >> id >> jobState) {
    if (isEndedSlurmState(jobState)) continue;
    // An array's task is shown as JOB_TASK, its pending rest as JOB_[1-5].
    lookup.activeJob = id.substr(0, id.find('_'));
    break;
  }
  return lookup;
}

SlurmAnswer cancelSlurmJob(const SlurmSettings& settings, const std::string& name,
                           const fs::path& workDir) {
  return runSlurmProgram(settings, "scancel", {"-n", name}, workDir, kQueryLimit);
}

}  // namespace tessor::contest
