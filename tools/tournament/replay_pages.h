#pragma once

// A replay page for every match of a tournament, made by tessor_replay.

#include <filesystem>
#include <string>
#include <vector>

#include "tools/tournament/folder_layout.h"
#include "tools/tournament/match_result.h"
#include "tools/tournament/plan.h"

namespace tessor::tournament {

// The tournament's leaderboard page as a match's page in matches/PLAYER/BOARD/ links to it.
inline const std::string kLeaderboardFromMatch = std::string("../../../") + folder::kHtmlFile;

// Makes the replay page (matches/PLAYER/BOARD/zaznam.html) of every result that has a record and
// no page yet, with `tessor_replay RECORD -b BOARD`, so that the rules are checked on every turn,
// titled by its player and board and linked back to the leaderboard (`backLink`, as the page's
// address sees it), with the player's output per turn where the match was played in the sandbox;
// at most `parallel` at a time.
// Marks each result whose page exists afterwards. Returns a message per match whose record
// tessor_replay refused (the leaderboard then links the record).
std::vector<std::string> makeReplayPages(const std::filesystem::path& root, const Plan& plan,
                                         std::vector<MatchResult>& results,
                                         const std::filesystem::path& replayTool, int parallel,
                                         const std::string& backLink = kLeaderboardFromMatch);

}  // namespace tessor::tournament
