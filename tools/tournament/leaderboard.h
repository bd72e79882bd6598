#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/tournament/match_result.h"
#include "tools/tournament/plan.h"

namespace tessor::tournament {

struct Standing {
  std::string player;
  // Players with equal totals share a rank (1, 2, 2, 4).
  int rank = 0;
  int matches = 0;  // matches with a result
  std::int64_t totalPoints = 0;
  std::array<int, kEndingCount> endings{};  // matches by how they ended, indexed by Ending
};

// Ranked by total points, most first; equal totals share a rank and are listed by name. Every
// player of the plan is there, also one without any result yet.
std::vector<Standing> rankPlayers(const Plan& plan, const std::vector<MatchResult>& results);

// The mean points per match with a result, with two decimals; "-" for none.
std::string meanPoints(const Standing& standing);

std::string formatLeaderboardMarkdown(const Plan& plan, const std::vector<Standing>& standings,
                                      std::size_t resultCount);

// One page with everything inline (no script, no outside file): the ranking, and the points of
// every match, each linking to its record in the tournament's folder.
std::string formatLeaderboardHtml(const Plan& plan, const std::vector<Standing>& standings,
                                  const std::vector<MatchResult>& results);

}  // namespace tessor::tournament
