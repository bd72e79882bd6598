#include "tools/tournament/match_result.h"

namespace tessor::tournament {
namespace {

constexpr std::string_view kTimedLine = "Pocitacova inteligence dobehla za ";

// A decimal number that fills the whole text, as the judge writes its counters.
std::optional<std::int64_t> parseNumber(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  return negative ? -value : value;
}

}  // namespace

std::string_view endingCode(Ending ending) { return csvCodeOf(ending); }

Ending classifyEndMessage(std::string_view endMessage) {
  return endingEntry(kindOfEndMessage(endMessage)).endingClass;
}

std::optional<std::int64_t> slowestMoveMs(std::string_view record) {
  // Only the timed lines matter, one in about eleven of a record of 1000 moves (260 kB): jumping
  // from one to the next instead of splitting the record into lines makes --collect on 100 000
  // matches several times faster.
  std::optional<std::int64_t> slowest;
  for (std::size_t at = record.find(kTimedLine); at != std::string_view::npos;
       at = record.find(kTimedLine, at + 1)) {
    if (at > 0 && record[at - 1] != '\n') continue;
    std::size_t end = record.find('\n', at);
    if (end == std::string_view::npos) end = record.size();
    std::string_view line = record.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.ends_with("ms")) continue;
    const std::string_view digits =
        line.substr(kTimedLine.size(), line.size() - kTimedLine.size() - 2);
    const std::optional<std::int64_t> ms = parseNumber(digits);
    if (ms && (!slowest || *ms > *slowest)) slowest = ms;
  }
  return slowest;
}

}  // namespace tessor::tournament
