#pragma once

// The one shell line per match that plays it, for the built-in runner and for outside runners.

#include <filesystem>
#include <string>
#include <vector>

#include "tools/tournament/plan.h"

namespace tessor::tournament {

// One line of /bin/sh per match for a runner of our choosing (GNU parallel, a scheduler's array
// jobs). Run again, a line whose match has a result does nothing; otherwise it plays the match
// in a freshly emptied folder and renames the judge's report into place only when the judge
// ended normally, so a job that was stopped leaves no result. Paths are absolute: the line may
// run on another machine that sees the same folders at the same paths. With compressRecord the
// line gzips the record (gzip, on every Debian system) before the report goes into place. Once
// the judge has ended, the folder keeps only the tournament's files (tidyStep): what the player
// left there is removed, or with keepPlayerFiles packed into one archive.
std::string jobLine(const std::filesystem::path& root, const Plan& plan, MatchRef match,
                    const std::filesystem::path& judge, bool compressRecord = false,
                    bool keepPlayerFiles = false);

std::string formatJobList(const std::filesystem::path& root, const Plan& plan,
                          const std::vector<MatchRef>& matches, const std::filesystem::path& judge,
                          bool compressRecord = false, bool keepPlayerFiles = false);

}  // namespace tessor::tournament
