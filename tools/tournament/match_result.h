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

// The class of the judge's end message; other_error for a message the catalogue does not know.
EndingClass classifyEndMessage(std::string_view endMessage);

struct MatchResult {
  std::string player;
  std::string board;
  JudgeReport report;
  EndingClass ending = EndingClass::kOtherError;
  // The longest timed turn of the record; none without one (no turn, or only one over the
  // limit, which the record leaves untimed).
  std::optional<std::int64_t> slowestMoveMs;
  MoveTimes moveTimes;                    // every timed turn of the record
  std::optional<SandboxFigures> sandbox;  // when the match folder has the sandbox's figures
  bool hasReplay = false;                 // the match folder has its replay page
};

}  // namespace tessor::tournament
