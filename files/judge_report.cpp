/*
 * Prints the closing report of a match and finds it again at the end of captured output. Writer
 * and parser share the two counter prefixes, so a change to either text reaches both. Parsing
 * works backwards from the last line and gives nullopt as soon as one part does not fit, so a
 * caller never sees a half-filled report.
 */
#include "files/judge_report.h"

#include <limits>
#include <vector>

namespace tessor {
namespace {

// Every end message begins so (the catalogue's test checks it).
constexpr std::string_view kEndStart = "Hra byla ukoncena";
constexpr std::string_view kMovesPlayedLine = "Pocet uspesne odehranych tahu: ";
constexpr std::string_view kPointsLine = "Pocet ziskanych bodu: ";

// The views point into text and are valid only as long as its bytes are. A final line feed adds no
// empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// A counter as the judge writes it: decimal, a "-" only for a negative value, within 32 bits.
std::optional<std::int32_t> parseCounter(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  std::string_view text = line.substr(prefix.size());
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  // At most 18 digits stay below 10^18, so the sum cannot overflow 64 bits before the 32-bit range
  // is checked.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

void writeJudgeReport(std::ostream& out, const JudgeReport& report) {
  out << report.endMessage << std::endl;
  out << kMovesPlayedLine << report.movesPlayed << std::endl;
  out << kPointsLine << report.points << std::endl;
}

std::optional<JudgeReport> parseJudgeReport(std::string_view judgeOutput) {
  // A last line without its end may have lost digits: 120 points cut short could read as 12.
  if (!judgeOutput.ends_with('\n')) return std::nullopt;
  const std::vector<std::string_view> lines = linesOf(judgeOutput);
  if (lines.size() < 3) return std::nullopt;
  const std::string_view endLine = lines[lines.size() - 3];
  // Searching from the right picks the last occurrence, in case the text in front of the message
  // contains the same words.
  const std::size_t start = endLine.rfind(kEndStart);
  if (start == std::string_view::npos) return std::nullopt;
  const auto moves = parseCounter(lines[lines.size() - 2], kMovesPlayedLine);
  const auto points = parseCounter(lines[lines.size() - 1], kPointsLine);
  if (!moves || !points) return std::nullopt;
  return JudgeReport{std::string(endLine.substr(start)), *moves, *points};
}

}  // namespace tessor
