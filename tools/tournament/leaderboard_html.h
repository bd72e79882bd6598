#pragma once

// The leaderboard as an HTML page (leaderboard.html), and a page per player when there are too
// many boards for one table (hraci/PLAYER.html).

#include <cstddef>
#include <string>
#include <vector>

#include "tools/tournament/match_result.h"
#include "tools/tournament/plan.h"
#include "tools/tournament/standings.h"

namespace tessor::tournament {

// One page with everything inline (no script, no outside file): the same as the Markdown, with
// the points as a colour-blind-safe heat map whose cells link to the matches' replay pages (or
// their records, where there is no replay page).
std::string formatLeaderboardHtml(const Plan& plan, const std::vector<Standing>& standings,
                                  const std::vector<MatchResult>& results);

// hraci/PLAYER.html of a tournament with player pages: the player's summary and every match.
std::string formatPlayerPageHtml(const Plan& plan, const std::vector<Standing>& standings,
                                 std::size_t standingIndex,
                                 const std::vector<MatchResult>& results);

}  // namespace tessor::tournament
