#pragma once

// The leaderboard as Markdown (leaderboard.md).

#include <string>
#include <vector>

#include "tools/tournament/match_result.h"
#include "tools/tournament/plan.h"
#include "tools/tournament/standings.h"

namespace tessor::tournament {

// The ranking, the legend of the endings' marks, the points of every match (boards as rows) and
// the players' move times; in Czech, as the judge's messages.
std::string formatLeaderboardMarkdown(const Plan& plan, const std::vector<Standing>& standings,
                                      const std::vector<MatchResult>& results);

}  // namespace tessor::tournament
