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
      {7, 5, 900, false, 0, SandboxLimit::kNone, 0, 120, false},
      {9, 6, 900, true, 9, SandboxLimit::kMemory, 4194000, 4194304, true},
  };
  std::string file;
  for (const SandboxRun& run : runs) file += tessor::formatSandboxRun(run);
  EXPECT_EQ(tessor::formatSandboxRun(runs[1]),
            "wall_ms=5001 cpu_ms=4990 peak_kib=1048576 signal=9 limit=memory\n");

  EXPECT_EQ(tessor::formatSandboxRun(runs[4]),
            "wall_ms=7 cpu_ms=5 peak_kib=900 exit=0 limit=none log_from=0 log_to=120 log_full=0\n");

  const std::vector<SandboxRun> read = tessor::parseSandboxRuns(file);
  ASSERT_EQ(read.size(), std::size(runs));
  // A line of an older build has no offsets; one of this build without a log neither.
  EXPECT_EQ(read[0].logFrom, -1);
  EXPECT_EQ(read[5].logTo, 4194304);
  EXPECT_TRUE(read[5].logFull);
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
        "wall_ms=1 cpu_ms=2 peak_kib=3 exit=0 limit=none extra",
        "wall_ms=1 cpu_ms=2 peak_kib=3 exit=0 limit=none ",
        "wall_ms=1 cpu_ms=2 peak_kib=3 exit=0 limit=none log_from=0 log_to=5",
        "wall_ms=1 cpu_ms=2 peak_kib=3 exit=0 limit=none log_from=0 log_to=5 log_full=2",
        "wall_ms=1 cpu_ms=2 peak_kib=3 exit=0 limit=none log_from=-1 log_to=5 log_full=0",
        "wall_ms=1 cpu_ms=2 peak_kib=3 exit=0 limit=none log_to=5 log_from=0 log_full=0",
        "wall_ms=1 cpu_ms=2 peak_kib=3 exit=0 limit=none log_from=0 log_to=5 log_full=0 x"}) {
    EXPECT_FALSE(tessor::parseSandboxRun(bad).has_value()) << bad;
    EXPECT_EQ(tessor::parseSandboxRuns(good + bad + "\n" + good).size(), 2u) << bad;
  }
  // A last line cut short, also in its offsets.
  EXPECT_EQ(tessor::parseSandboxRuns(good + "wall_ms=1 cpu_").size(), 1u);
  EXPECT_EQ(
      tessor::parseSandboxRuns(good + "wall_ms=1 cpu_ms=2 peak_kib=3 exit=0 limit=none log_fr")
          .size(),
      1u);
}

}  // namespace
