/*
 * Reads the judge's text output and sorts the way a match ended into a class. parseJudgeReport
 * takes the end message and two counters from the last three lines; classifyEndMessage then
 * compares such a message with fixed texts, and endingCode names the class for the tables. Neither
 * reading step throws: output that does not fit gives no report, and an unknown message gives
 * kOtherError.
 */
#include "tools/tournament/match_result.h"

#include <limits>
#include <vector>

namespace tessor::tournament {
namespace {

// These texts are compared byte for byte with the judge's output, so their spelling has to stay
// exactly as the judge writes it.
constexpr std::string_view kEndStart = "Hra byla ukoncena";
constexpr std::string_view kMovesUsedUp = "Hra byla ukoncena po vycerpani poctu tahu.";
constexpr std::string_view kNoValidMoves =
    "Hra byla ukoncena, protoze nejsou k dispozici zadne platne tahy.";
constexpr std::string_view kErrorPrefix = "Hra byla ukoncena z duvodu chyby: ";

// The table is searched from the top and the first fitting start wins, so a longer start would
// have to stand before a shorter one that it begins with.
struct ErrorKind {
  std::string_view messageStart;
  Ending ending;
};

// The judge's messages about the player's program, by how they begin. Everything else (a file
// the judge cannot write, a cascade that never settles) is not the player's doing: other_error.
constexpr ErrorKind kErrorKinds[] = {
    {"Spusteni zvolenoho prikazu trvalo dele nez 5 vterin", Ending::kTimeLimit},
    {"Nelze otevrit soubor vystup.txt, zvoleny prikaz ho nevytvoril!", Ending::kNoAnswer},
    {"Nelze nacist radek s popisem tahu!", Ending::kBadAnswer},
    {"Radek s popisem tahu", Ending::kBadAnswer},
    {"Popis tahu obsahuje neplatnou souradnici", Ending::kBadAnswer},
    {"Zvoleny tah nevytvori zadnou stejnobarevnou trojici", Ending::kIllegalMove},
    {"Souradnice zvoleneho tahu jsou mimo hraci plochu!", Ending::kIllegalMove},
};

// The lines are views into the text, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b".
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

// A decimal number that fills the whole text, as the judge writes its counters.
std::optional<std::int64_t> parseNumber(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  // Eighteen digits always fit into 64 bits, so the loop below cannot overflow. A lone "-" is
  // empty by now and refused.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  return negative ? -value : value;
}

std::optional<std::int32_t> parseCounter(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  const std::optional<std::int64_t> value = parseNumber(line.substr(prefix.size()));
  if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

}  // namespace

std::string_view endingCode(Ending ending) {
  switch (ending) {
    case Ending::kMovesUsedUp:
      return "moves_used_up";
    case Ending::kNoValidMoves:
      return "no_valid_moves";
    case Ending::kTimeLimit:
      return "time_limit";
    case Ending::kNoAnswer:
      return "no_answer";
    case Ending::kBadAnswer:
      return "bad_answer";
    case Ending::kIllegalMove:
      return "illegal_move";
    // Leaves the switch for the shared return below; without a default case, compilers can warn
    // about an enumerator that has none.
    case Ending::kOtherError:
      break;
  }
  return "other_error";
}

bool isError(Ending ending) {
  return ending != Ending::kMovesUsedUp && ending != Ending::kNoValidMoves;
}

Ending classifyEndMessage(std::string_view endMessage) {
  if (endMessage == kMovesUsedUp) return Ending::kMovesUsedUp;
  if (endMessage == kNoValidMoves) return Ending::kNoValidMoves;
  if (!endMessage.starts_with(kErrorPrefix)) return Ending::kOtherError;
  // With the prefix cut off, "Nelze nacist radek s popisem tahu!" remains of such a message and
  // gives kBadAnswer.
  const std::string_view error = endMessage.substr(kErrorPrefix.size());
  for (const ErrorKind& kind : kErrorKinds) {
    if (error.starts_with(kind.messageStart)) return kind.ending;
  }
  return Ending::kOtherError;
}

std::optional<JudgeReport> parseJudgeReport(std::string_view judgeOutput) {
  // Output without a final newline may have been cut inside the last number, where 120 points
  // would read as 12, so it counts as no report.
  if (!judgeOutput.ends_with('\n')) return std::nullopt;
  const std::vector<std::string_view> lines = linesOf(judgeOutput);
  if (lines.size() < 3) return std::nullopt;
  const std::string_view endLine = lines[lines.size() - 3];
  // Other output may stand before the message on the same line; the search from the right drops
  // whatever precedes its last occurrence.
  const std::size_t start = endLine.rfind(kEndStart);
  if (start == std::string_view::npos) return std::nullopt;
  const auto moves = parseCounter(lines[lines.size() - 2], "Pocet uspesne odehranych tahu: ");
  const auto points = parseCounter(lines[lines.size() - 1], "Pocet ziskanych bodu: ");
  if (!moves || !points) return std::nullopt;
  return JudgeReport{std::string(endLine.substr(start)), *moves, *points};
}

}  // namespace tessor::tournament
