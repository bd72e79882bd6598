/*
 * Condenses a match into move times and sandbox figures that can be added up over a player's
 * matches. Move times are held as (ms, count) pairs sorted by ms without duplicates; moveTimesOf
 * builds that order, addMoveTimes keeps it and moveTimePercentile depends on it. Sandbox figures
 * add runs and CPU time but take the maximum of peak memory.
 */
#include "tools/tournament/match_figures.h"

#include <algorithm>
#include <cmath>

#include "files/sandbox_run_file.h"

namespace tessor::tournament {

MoveTimes moveTimesOf(const MatchRecord& record) {
  MoveTimes times;
  for (const RecordTurn& turn : record.turns) {
    if (!turn.elapsedMs) continue;
    const std::int64_t ms = *turn.elapsedMs;
    // Stored counts are at least 1, so {ms, 0} sorts just before an entry with the same ms and the
    // search lands on it, or on the place to insert a new one.
    auto found = std::lower_bound(times.counts.begin(), times.counts.end(),
                                  std::pair<std::int64_t, std::int64_t>{ms, 0});
    if (found != times.counts.end() && found->first == ms) {
      found->second += 1;
    } else {
      times.counts.insert(found, {ms, 1});
    }
  }
  return times;
}

void addMoveTimes(MoveTimes& into, const MoveTimes& more) {
  std::vector<std::pair<std::int64_t, std::int64_t>> merged;
  merged.reserve(into.counts.size() + more.counts.size());
  auto a = into.counts.begin();
  auto b = more.counts.begin();
  // Merges two sorted lists: {5:3, 8:1} and {8:2} give {5:3, 8:3}.
  while (a != into.counts.end() || b != more.counts.end()) {
    if (b == more.counts.end() || (a != into.counts.end() && a->first < b->first)) {
      merged.push_back(*a++);
    } else if (a == into.counts.end() || b->first < a->first) {
      merged.push_back(*b++);
    } else {
      merged.emplace_back(a->first, a->second + b->second);
      ++a;
      ++b;
    }
  }
  into.counts = std::move(merged);
}

std::int64_t timedMoves(const MoveTimes& times) {
  std::int64_t total = 0;
  for (const auto& [ms, count] : times.counts) total += count;
  return total;
}

std::optional<std::int64_t> moveTimePercentile(const MoveTimes& times, double fraction) {
  const std::int64_t total = timedMoves(times);
  if (total == 0) return std::nullopt;
  // The smallest time that at least ceil(fraction * total) moves do not exceed.
  const auto wanted = std::max<std::int64_t>(
      1, static_cast<std::int64_t>(std::ceil(fraction * static_cast<double>(total))));
  // With {5:3, 8:1} the total is 4: fraction 0.5 wants 2 moves and gives 5 ms, fraction 1 wants 4
  // and gives 8 ms.
  std::int64_t seen = 0;
  for (const auto& [ms, count] : times.counts) {
    seen += count;
    if (seen >= wanted) return ms;
  }
  return times.counts.back().first;
}

SandboxFigures sandboxFiguresOf(std::string_view metaFileText) {
  SandboxFigures figures;
  for (const SandboxRun& run : parseSandboxRuns(metaFileText)) {
    figures.runs += 1;
    figures.peakMemoryKib = std::max(figures.peakMemoryKib, run.peakMemoryKib);
    figures.cpuMs += run.cpuMs;
  }
  return figures;
}

void addSandboxFigures(SandboxFigures& into, const SandboxFigures& more) {
  into.runs += more.runs;
  into.peakMemoryKib = std::max(into.peakMemoryKib, more.peakMemoryKib);
  into.cpuMs += more.cpuMs;
}

}  // namespace tessor::tournament
