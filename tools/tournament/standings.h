#pragma once

// The ranking of a tournament: each player's standing, its interval and its paired test against
// the next player.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/match_endings.h"
#include "tools/tournament/match_figures.h"
#include "tools/tournament/match_result.h"
#include "tools/tournament/plan.h"
#include "tools/tournament/statistics.h"

namespace tessor::tournament {

struct Standing {
  std::string player;
  // Shared with the first player of the group above when the paired test finds no significant
  // difference between the two (1, 1, 3, ...); with no board in common, when their totals are
  // equal. Against the first, not the player just above: ties of neighbours would chain.
  int rank = 0;
  int matches = 0;  // matches with a result
  std::int64_t totalPoints = 0;
  std::array<int, kEndingClassCount> endings{};  // matches by how they ended, by EndingClass
  // The 95 % interval of the mean points per match, by a seeded bootstrap over the boards.
  std::optional<Interval> meanInterval;
  // Against the next player of the ranking, on the boards both have a result for: the paired
  // test's p-value and how many boards it saw. None for the last player.
  std::optional<double> pValueToNext;
  int boardsInCommonWithNext = 0;
  MoveTimes moveTimes;                    // every timed move of its matches
  std::optional<SandboxFigures> sandbox;  // over its matches that the sandbox measured
};

inline int endingsOf(const Standing& standing, EndingClass endingClass) {
  return standing.endings[static_cast<std::size_t>(endingClass)];
}

// Ranked by total points, most first, equal totals listed by name; then ranks as Standing says.
// Every player of the plan is there, also one without any result yet.
std::vector<Standing> rankPlayers(const Plan& plan, const std::vector<MatchResult>& results);

}  // namespace tessor::tournament
