#pragma once

// Move times and the sandbox's figures of one match, as the leaderboard adds them up.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "files/match_record.h"

namespace tessor::tournament {

// The milliseconds of a match's timed turns as (ms, how many turns), by ms. Players take
// about the same time every turn, so a match has few distinct values and this stays small;
// the exact median and slowest move of a player come from adding its matches up.
struct MoveTimes {
  std::vector<std::pair<std::int64_t, std::int64_t>> counts;
};

// The time of every turn of the record that ran within the limit.
MoveTimes moveTimesOf(const MatchRecord& record);

void addMoveTimes(MoveTimes& into, const MoveTimes& more);

std::int64_t timedMoves(const MoveTimes& times);

// The time that `fraction` (0 to 1) of the moves do not exceed (the median at 0.5, the slowest at
// 1); none without a timed move.
std::optional<std::int64_t> moveTimePercentile(const MoveTimes& times, double fraction);

// What the sandbox measured over every turn of a match (its sandbox-meta.txt): the largest peak
// memory of a turn and the CPU time of all turns.
struct SandboxFigures {
  std::int64_t runs = 0;
  std::int64_t peakMemoryKib = 0;
  std::int64_t cpuMs = 0;
};

SandboxFigures sandboxFiguresOf(std::string_view metaFileText);

void addSandboxFigures(SandboxFigures& into, const SandboxFigures& more);

}  // namespace tessor::tournament
