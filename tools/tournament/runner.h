#pragma once

// The built-in runner: the matches' job lines, a bounded number at a time.

#include <filesystem>
#include <vector>

#include "tools/tournament/plan.h"

namespace tessor::tournament {

// Holds the tournament's folder for one run at a time: a second run would empty the folders of
// matches that the first one is playing. Released when the process ends, however it ends; throws
// when another process holds it.
void lockTournamentFolder(const std::filesystem::path& root);

struct RunSummary {
  int finished = 0;   // matches that ended with a result
  int failed = 0;     // judges that ended without a result while nobody stopped them
  int discarded = 0;  // matches stopped by an interrupt; their folders are gone
  // SIGINT, SIGTERM or SIGHUP when one stopped the run, else 0. The signals stay blocked then,
  // so that the caller can finish its message before it ends by the same signal.
  int stopSignal = 0;
};

// Plays the matches in the given order by running each one's job line (jobLine, the same line
// that --write-jobs writes) through /bin/sh -c, at most `jobs` at a time, each in a process group
// of its own, so that a Ctrl-C at the terminal reaches only this program. The line plays the
// match in a freshly emptied folder and renames the judge's report into place only after a
// normal end (with compressRecords it gzips the record first). Shows the progress
// (ProgressDisplay): redrawn in place when standard output is a terminal, one line per match
// otherwise.
//
// On SIGINT, SIGTERM or SIGHUP no further match starts and every running job's group gets
// SIGTERM: its judge stops its player and ends by that signal; its match is no result and its
// folder is removed once the judge has gone, so the next run plays it again.
RunSummary runMatches(const std::filesystem::path& root, const Plan& plan,
                      const std::vector<MatchRef>& matches, const std::filesystem::path& judge,
                      int jobs, bool compressRecords = false, bool keepPlayerFiles = false);

}  // namespace tessor::tournament
