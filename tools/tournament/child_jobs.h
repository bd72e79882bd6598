#pragma once

// Running a set of programs to their end, a few at a time, for the pre-flight and the replay pages.

#include <filesystem>
#include <string>
#include <vector>

namespace tessor::tournament {

// One program to run to its end: the pre-flight's judges, tessor_replay for the replay pages.
struct ChildJob {
  std::vector<std::string> argv;  // argv[0] is a path
  std::filesystem::path workDir;
  std::filesystem::path stdoutFile;  // created or emptied; /dev/null when empty
  std::filesystem::path stderrFile;
};

// Runs the jobs, at most `parallel` at a time, and returns each one's wait status in the same
// order (-1 for one that could not be started). Standard input is /dev/null. The children stay in
// this program's process group, so a Ctrl-C at the terminal reaches them too.
std::vector<int> runChildJobs(const std::vector<ChildJob>& jobs, int parallel);

}  // namespace tessor::tournament
