#include "tools/tournament/standings.h"

#include <algorithm>
#include <string_view>

#include "tools/tournament/result_table.h"

namespace tessor::tournament {
namespace {

std::uint64_t seedOf(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (const char ch : text) {
    hash ^= static_cast<unsigned char>(ch);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

std::vector<Standing> rankPlayers(const Plan& plan, const std::vector<MatchResult>& results) {
  const ResultTable table(plan, results);
  std::vector<Standing> standings;
  for (const Player& player : plan.players) {
    Standing standing;
    standing.player = player.name;
    std::vector<double> points;
    for (std::size_t b = 0; b < plan.boards.size(); ++b) {
      const MatchResult* result = table.at(player.name, b);
      if (result == nullptr) continue;
      standing.matches += 1;
      standing.totalPoints += result->report.points;
      standing.endings[static_cast<std::size_t>(result->ending)] += 1;
      points.push_back(result->report.points);
      addMoveTimes(standing.moveTimes, result->moveTimes);
      if (result->sandbox) {
        if (!standing.sandbox) standing.sandbox.emplace();
        addSandboxFigures(*standing.sandbox, *result->sandbox);
      }
    }
    if (!points.empty()) standing.meanInterval = bootstrapMeanInterval(points, seedOf(player.name));
    standings.push_back(standing);
  }
  std::sort(standings.begin(), standings.end(), [](const Standing& a, const Standing& b) {
    if (a.totalPoints != b.totalPoints) return a.totalPoints > b.totalPoints;
    return a.player < b.player;
  });
  for (std::size_t i = 0; i + 1 < standings.size(); ++i) {
    Standing& upper = standings[i];
    const Standing& lower = standings[i + 1];
    std::vector<double> differences;
    for (std::size_t b = 0; b < plan.boards.size(); ++b) {
      const MatchResult* a = table.at(upper.player, b);
      const MatchResult* c = table.at(lower.player, b);
      if (a != nullptr && c != nullptr) {
        differences.push_back(static_cast<double>(a->report.points) - c->report.points);
      }
    }
    upper.boardsInCommonWithNext = static_cast<int>(differences.size());
    upper.pValueToNext = pairedPValue(differences, seedOf(upper.player + "|" + lower.player));
  }
  for (std::size_t i = 0; i < standings.size(); ++i) {
    if (i == 0) {
      standings[i].rank = 1;
      continue;
    }
    const Standing& upper = standings[i - 1];
    const bool same = upper.boardsInCommonWithNext > 0
                          ? *upper.pValueToNext >= kSignificanceLevel
                          : upper.totalPoints == standings[i].totalPoints;
    standings[i].rank = same ? upper.rank : static_cast<int>(i) + 1;
  }
  return standings;
}

}  // namespace tessor::tournament
