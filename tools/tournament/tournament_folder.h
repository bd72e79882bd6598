#pragma once

// Reading and writing what a tournament's folder holds: preparing it for a plan, its results
// and its tables.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/whole_file.h"
#include "tools/tournament/folder_layout.h"
#include "tools/tournament/match_result.h"
#include "tools/tournament/plan.h"

namespace tessor::tournament {

// The folder's own files are read and written whole, the way every tool does.
using tessor::readFileBytes;
using tessor::writeFileAtomically;

// Whether the folder can take this plan, without changing anything: nothing there yet, or a plan
// that planDifference finds the same. Throws the message that refuses it otherwise. Returns the
// players whose command changed (see prepareTournamentFolder).
std::vector<std::size_t> checkTournamentFolder(const std::filesystem::path& root, const Plan& plan);

// A new folder gets the boards and then the plan. A folder that holds a plan already must hold
// this same plan (its boards byte for byte): its results would mean nothing for another one.
// Only a player's command may have changed: that player's results are discarded (and so played
// again) and the new plan is written; the returned lines say so, one per such player.
std::vector<std::string> prepareTournamentFolder(const std::filesystem::path& root,
                                                 const Plan& plan);

// The plan of a prepared folder, its boards' bytes included.
Plan loadTournamentFolder(const std::filesystem::path& root);

// The match's record, plain or compressed; none when there is neither, or it cannot be read, or it
// is not a regular file (a FIFO is never waited on). The link to the judge folder's record that a
// sandboxed match has is followed, and no other.
std::optional<std::string> readKeptRecord(const std::filesystem::path& matchDir);

// Where the match's plain record lies: the match folder's zaznam.txt, or where the tournament's
// own link of that name leads (a relative path down the match folder).
std::filesystem::path keptRecordPath(const std::filesystem::path& matchDir);

bool hasResult(const std::filesystem::path& root, const Plan& plan, MatchRef match);

// The results of the matches that have one, in listing order. A match whose report cannot be
// read as one or is not a regular file (a player may leave anything in its folder) is left out,
// and named in unreadable when it is given: one such match must not keep the tables from the
// others.
std::vector<MatchResult> collectResults(const std::filesystem::path& root, const Plan& plan,
                                        std::vector<std::string>* unreadable = nullptr);

// results.csv and both leaderboards, each written atomically.
void writeTables(const std::filesystem::path& root, const Plan& plan,
                 const std::vector<MatchResult>& results);

}  // namespace tessor::tournament
