#pragma once

// The progress line of a running tournament.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "tools/tournament/plan.h"

namespace tessor::tournament {

struct ProgressCounts {
  std::size_t ended = 0;  // matches that ended, with a result or without
  std::size_t total = 0;
  std::size_t withoutResult = 0;  // ended without a result: the next run plays them again
  std::size_t playerErrors = 0;   // results that a player's error ended (time limit, bad answer)
};

// "1 h 05 min", "2 min 07 s", "9 s": as precise as a glance needs.
std::string formatDuration(std::chrono::seconds duration);

// The first matches say little of a run's pace: a player that fails at once ends its match in
// milliseconds, and one such match would promise thousands of matches a minute. The pace and the
// time left are shown once this many matches (or a tenth of them all) have ended over at least
// this long, and at the end of the run.
inline constexpr std::size_t kFewestMatchesForPace = 5;
inline constexpr std::chrono::seconds kShortestTimeForPace{2};

// "[12/80] 15 %, 34.5 zapasu/min, zbyva asi 1 min 41 s, bez vysledku 0, chybou hrace 3": the
// pace is that of the matches that ended within `elapsed`; "-" and "zbyva ?" until it is known.
std::string formatProgress(const ProgressCounts& counts,
                           std::optional<std::chrono::duration<double>> elapsed);

// The progress of a run as it goes. On a terminal it is one line redrawn in place after every
// match, with the messages about matches without a result above it; elsewhere (a log file, a
// pipe) each match gets a line of its own with the progress after it.
class ProgressDisplay {
 public:
  // On a terminal of `width` columns (0: unknown) the line is cut to fit: a line that wraps
  // cannot be redrawn in place.
  ProgressDisplay(std::size_t total, bool terminal, std::ostream& out, std::ostream& err,
                  std::size_t width = 0);
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // A match ended with a result; `summary` says which and how ("cpp na plose seed-3: body ...").
  void result(const std::string& summary, bool playerError);
  // A match ended without one; `message` says why.
  void withoutResult(const std::string& message);
  // Any other message for standard error, kept clear of the line drawn in place.
  void message(const std::string& text);
  // A warning for standard output (where the line is drawn), on a line of its own.
  void notice(const std::string& text);
  // Ends the line drawn in place, so that what follows starts on a line of its own.
  void finish();

  const ProgressCounts& counts() const { return counts_; }

 private:
  std::string progressText() const;
  void printClearOfLine(std::ostream& stream, const std::string& text);
  void clearLine();
  void drawLine();

  ProgressCounts counts_;
  bool terminal_;
  std::size_t width_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::ostream& out_;
  std::ostream& err_;
};

// What a folder filled by another runner (GNU parallel, a Slurm array) shows of its progress: the
// results there, the match folders without one (playing now, or stopped), the players' errors,
// and the pace from the times at which the first and the last result were written.
struct FolderProgress {
  ProgressCounts counts;
  std::optional<std::chrono::duration<double>> elapsed;
};
FolderProgress folderProgress(const std::filesystem::path& root, const Plan& plan,
                              std::size_t playerErrors);

}  // namespace tessor::tournament
