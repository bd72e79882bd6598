#pragma once

// One match's result: the judge's report and the class of its ending.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/match_endings.h"
#include "files/judge_report.h"
#include "tools/tournament/match_figures.h"

namespace tessor::tournament {

// How a match ended, as the tables count it: the class of the judge's ending in the catalogue.
using Ending = EndingClass;
inline constexpr std::size_t kEndingCount = kEndingClassCount;

// The short name in the tables: moves_used_up, no_valid_moves, time_limit, ...
std::string_view endingCode(Ending ending);
using tessor::isPlayersError;
// The class of the judge's end message; other_error for a message the catalogue does not know.
Ending classifyEndMessage(std::string_view endMessage);

using tessor::JudgeReport;
using tessor::parseJudgeReport;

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
