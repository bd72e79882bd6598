#pragma once

// The sandbox's file of measured figures: one line per run of a player's command, appended by
// tessor_sandbox, read by the tournament for its leaderboard.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessor {

// Which of the sandbox's limits ended a run, if any.
enum class SandboxLimit { kNone, kMemory, kProcesses, kFileSize };

// How one run ended: its exit status, or the signal that killed it.
struct SandboxRun {
  std::int64_t wallMs = 0;
  std::int64_t cpuMs = 0;  // user and system time of every process of the run
  std::int64_t peakMemoryKib = 0;
  bool killedBySignal = false;
  int status = 0;  // the exit status, or the signal's number when killedBySignal
  SandboxLimit limit = SandboxLimit::kNone;
  // Where the run's output lies in the log (--log): the log's size in bytes before the run and
  // after it, so that a reader can cut the log into turns. -1 without a log, and in the lines of
  // older builds, which wrote no offsets.
  std::int64_t logFrom = -1;
  std::int64_t logTo = -1;
  // The log had reached its bound (--log-size) when the run ended: whatever the run printed past
  // it was dropped.
  bool logFull = false;
};

// "wall_ms=12 cpu_ms=8 peak_kib=10240 exit=0 limit=none\n"; a signal is "signal=9". With a log
// the line goes on " log_from=0 log_to=120 log_full=0".
std::string formatSandboxRun(const SandboxRun& run);

// One line as formatSandboxRun writes it, with or without its line end, with or without the
// log's offsets; nullopt for anything else.
std::optional<SandboxRun> parseSandboxRun(std::string_view line);

// Every line of a whole file. A line that is not a run (a last line cut short by a full disk or
// a killed launcher) is skipped: the file is a record of figures, not of results.
std::vector<SandboxRun> parseSandboxRuns(std::string_view fileText);

std::string_view sandboxLimitName(SandboxLimit limit);

}  // namespace tessor
