/*
 * Checks the one-line text form of a sandbox run. Runs are formatted, joined into one file and
 * parsed back, and lines that do not fit the form are passed over without losing their neighbours.
 */
#include "files/sandbox_run_file.h"

#include <gtest/gtest.h>

namespace {

using tessor::SandboxLimit;
using tessor::SandboxRun;

TEST(SandboxRunFile, EveryRunSurvivesTheRoundTrip) {
  const SandboxRun runs[] = {
      {12, 8, 10240, false, 0, SandboxLimit::kNone},
      {5001, 4990, 1048576, true, 9, SandboxLimit::kMemory},
      {3, 1, 800, false, 1, SandboxLimit::kProcesses},
      {40, 30, 2048, true, 25, SandboxLimit::kFileSize},
  };
  std::string file;
  for (const SandboxRun& run : runs) file += tessor::formatSandboxRun(run);
  // The loop below compares formatted text with formatted text, so a field missing from the format
  // would go unnoticed there; this fixed line covers that. The flag true with 9 becomes signal=9.
  EXPECT_EQ(tessor::formatSandboxRun(runs[1]),
            "wall_ms=5001 cpu_ms=4990 peak_kib=1048576 signal=9 limit=memory\n");

  const std::vector<SandboxRun> read = tessor::parseSandboxRuns(file);
  // Stops the test on a wrong count, since the loop uses the same index for runs.
  ASSERT_EQ(read.size(), 4u);
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(tessor::formatSandboxRun(read[i]), tessor::formatSandboxRun(runs[i]));
  }
}

TEST(SandboxRunFile, LinesThatAreNotRunsAreSkipped) {
  const std::string good = "wall_ms=1 cpu_ms=2 peak_kib=3 exit=0 limit=none\n";
  for (const std::string bad :
       {"wall_ms=1 cpu_ms=2 peak_kib=3 exit=0 limit=no", "wall_ms=1 cpu_ms=2 peak_kib=3 exit=0",
        "wall_ms=-1 cpu_ms=2 peak_kib=3 exit=0 limit=none",
        "wall_ms=1 cpu_ms=2 peak_kib=3 exit=256 limit=none",
        "wall_ms=1  cpu_ms=2 peak_kib=3 exit=0 limit=none", "",
        "wall_ms=1 cpu_ms=2 peak_kib=3 exit=0 limit=none extra"}) {
    EXPECT_FALSE(tessor::parseSandboxRun(bad).has_value()) << bad;
    // The bad line stands between two good ones, so a count of 2 shows that parsing goes on after
    // it.
    EXPECT_EQ(tessor::parseSandboxRuns(good + bad + "\n" + good).size(), 2u) << bad;
  }
  // A last line cut short.
  EXPECT_EQ(tessor::parseSandboxRuns(good + "wall_ms=1 cpu_").size(), 1u);
}

}  // namespace
