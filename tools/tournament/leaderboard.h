#pragma once

// The leaderboard, as an HTML page and as Markdown.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/tournament/match_figures.h"
#include "tools/tournament/match_result.h"
#include "tools/tournament/plan.h"
#include "tools/tournament/statistics.h"

namespace tessor::tournament {

struct Standing {
  std::string player;
  // Shared with the player above when the paired test finds no significant difference between
  // the two (1, 1, 3, ...); with no board in common, when their totals are equal.
  int rank = 0;
  int matches = 0;  // matches with a result
  std::int64_t totalPoints = 0;
  std::array<int, kEndingClassCount>
      endings{};  // matches by how they ended, indexed by EndingClass
  // The 95 % interval of the mean points per match, by a seeded bootstrap over the boards.
  std::optional<Interval> meanInterval;
  // Against the next player of the ranking, on the boards both have a result for: the paired
  // test's p-value and how many boards it saw. None for the last player.
  std::optional<double> pValueToNext;
  int boardsInCommonWithNext = 0;
  MoveTimes moveTimes;                    // every timed move of its matches
  std::optional<SandboxFigures> sandbox;  // over its matches that the sandbox measured
};

// Ranked by total points, most first, equal totals listed by name; then ranks as Standing says.
// Every player of the plan is there, also one without any result yet.
std::vector<Standing> rankPlayers(const Plan& plan, const std::vector<MatchResult>& results);

// The mean points per match with a result, with two decimals; "-" for none.
std::string meanPoints(const Standing& standing);

// Above this many boards the leaderboard shows the ranking with a summary per player and links
// to a page per player, instead of one table of every match (which would be too big to read or
// even to load quickly).
inline constexpr std::size_t kMostBoardsOnOnePage = 200;
bool usesPlayerPages(const Plan& plan);

// The ranking, the legend of the endings' marks, the points of every match (boards as rows) and
// the players' move times; in Czech, as the judge's messages.
std::string formatLeaderboardMarkdown(const Plan& plan, const std::vector<Standing>& standings,
                                      const std::vector<MatchResult>& results);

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
