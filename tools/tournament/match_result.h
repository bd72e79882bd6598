#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/tournament/match_figures.h"

namespace tessor::tournament {

// How a match ended, from the judge's end message. The order is that of the tables' columns.
enum class Ending {
  kMovesUsedUp,
  kNoValidMoves,
  kTimeLimit,
  kNoAnswer,
  kBadAnswer,
  kIllegalMove,
  kOtherError,
};
inline constexpr std::size_t kEndingCount = 7;

// The short name in the tables: moves_used_up, no_valid_moves, time_limit, ...
std::string_view endingCode(Ending ending);
bool isError(Ending ending);
Ending classifyEndMessage(std::string_view endMessage);

// The three lines the judge prints after every match that started.
struct JudgeReport {
  std::string endMessage;
  std::int32_t movesPlayed = 0;
  std::int32_t points = 0;
};

// The judge's standard output is also the player's: anything the player printed comes before
// the report, so the report is taken from the last three lines (and the end message from where
// "Hra byla ukoncena" starts in the first of them, should the player's text lack a line end).
std::optional<JudgeReport> parseJudgeReport(std::string_view judgeOutput);

struct MatchResult {
  std::string player;
  std::string board;
  JudgeReport report;
  Ending ending = Ending::kOtherError;
  // The longest timed turn of the record; none without one (no turn, or only one over the
  // limit, which the record leaves untimed).
  std::optional<std::int64_t> slowestMoveMs;
  MoveTimes moveTimes;                    // every timed turn of the record
  std::optional<SandboxFigures> sandbox;  // when the match folder has the sandbox's figures
  bool hasReplay = false;                 // the match folder has its replay page
};

}  // namespace tessor::tournament
