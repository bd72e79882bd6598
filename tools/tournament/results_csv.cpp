#include "tools/tournament/results_csv.h"

namespace tessor::tournament {

std::string csvField(std::string_view text) {
  // A spreadsheet takes a cell that starts so for a formula ("-A1", "=HYPERLINK(...)"); a quote
  // before it makes it text, the way spreadsheets themselves write such a cell.
  const bool formula =
      !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  if (!formula && text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = formula ? "\"'" : "\"";
  for (const char ch : text) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  quoted += '"';
  return quoted;
}

std::string formatResultsCsv(const std::vector<MatchResult>& results) {
  std::string csv = "player,board,moves_played,points,ending,end_message,slowest_move_ms\r\n";
  for (const MatchResult& result : results) {
    csv += csvField(result.player) + ',' + csvField(result.board) + ',' +
           std::to_string(result.report.movesPlayed) + ',' + std::to_string(result.report.points) +
           ',' + std::string(csvCodeOf(result.ending)) + ',' + csvField(result.report.endMessage) +
           ',' + (result.slowestMoveMs ? std::to_string(*result.slowestMoveMs) : "") + "\r\n";
  }
  return csv;
}

}  // namespace tessor::tournament
