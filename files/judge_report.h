#pragma once

// The judge's report: the three lines it prints on standard output after every match that
// started. The judge writes it, the tournament reads it back.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tessor {

struct JudgeReport {
  std::string endMessage;  // why the match ended (common/match_endings.h)
  std::int32_t movesPlayed = 0;
  std::int32_t points = 0;

  friend bool operator==(const JudgeReport&, const JudgeReport&) = default;
};

// Each line ends with std::endl: the report is flushed line by line, as a console expects.
void writeJudgeReport(std::ostream& out, const JudgeReport& report);

// The judge's standard output is also the player's: anything the player printed comes before
// the report, so the report is taken from the last three lines (and the end message from where
// "Hra byla ukoncena" starts in the first of them, should the player's text lack a line end).
// Nothing when the output does not end with a whole report.
std::optional<JudgeReport> parseJudgeReport(std::string_view judgeOutput);

}  // namespace tessor
