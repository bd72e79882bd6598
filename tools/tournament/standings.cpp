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

// The points of `upper` less those of `lower`, on every board both have a result for.
std::vector<double> pairedDifferences(const Plan& plan, const ResultTable& table,
                                      const Standing& upper, const Standing& lower) {
  std::vector<double> differences;
  for (std::size_t b = 0; b < plan.boards.size(); ++b) {
    const MatchResult* a = table.at(upper.player, b);
    const MatchResult* c = table.at(lower.player, b);
    if (a != nullptr && c != nullptr) {
      differences.push_back(static_cast<double>(a->report.points) - c->report.points);
    }
  }
  return differences;
}

std::uint64_t pairSeed(const Standing& upper, const Standing& lower) {
  return seedOf(upper.player + "|" + lower.player);
}

// No significant difference on the boards in common; with none in common, equal totals.
bool sameRank(const Plan& plan, const ResultTable& table, const Standing& upper,
              const Standing& lower) {
  const std::vector<double> differences = pairedDifferences(plan, table, upper, lower);
  if (differences.empty()) return upper.totalPoints == lower.totalPoints;
  return pairedPValue(differences, pairSeed(upper, lower)) >= kSignificanceLevel;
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
    const std::vector<double> differences = pairedDifferences(plan, table, upper, lower);
    upper.boardsInCommonWithNext = static_cast<int>(differences.size());
    upper.pValueToNext = pairedPValue(differences, pairSeed(upper, lower));
  }
  // Each player is tested against the first of the group above it, not against its neighbour:
  // neighbours chain (A ties B, B ties C) and would put A and C on one rank however much they
  // differ.
  std::size_t groupFirst = 0;
  for (std::size_t i = 0; i < standings.size(); ++i) {
    if (i > 0 && !sameRank(plan, table, standings[groupFirst], standings[i])) groupFirst = i;
    standings[i].rank = static_cast<int>(groupFirst) + 1;
  }
  return standings;
}

}  // namespace tessor::tournament
