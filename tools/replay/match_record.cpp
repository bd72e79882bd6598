#include "tools/replay/match_record.h"

#include <charconv>
#include <limits>

#include "common/runtime_exception.h"

namespace tessor {
namespace {

constexpr std::string_view kHeaderPrefix = "Pocet tahu do konce hry: ";
constexpr std::string_view kTimePrefix = "Pocitacova inteligence dobehla za ";
constexpr std::string_view kTimeSuffix = "ms";
constexpr std::string_view kMovePrefix = "Pocitacova inteligence vratila nasledujici tah: ";
constexpr std::string_view kPointsPrefix = "Pocet bodu za zvoleny tah: ";
constexpr std::string_view kTotalPrefix = ", pocet bodu celkem: ";

// The record's lines with their line ends removed, and the next one to read. The judge ends every
// line with "\r\n"; a bare "\n" is taken too, so that a record whose line ends were converted on
// the way still reads.
struct RecordLines {
  std::vector<std::string_view> lines;
  bool lastLineCut = false;  // the bytes end without a line end
  std::size_t next = 0;
  std::string fileName;
};

RecordLines splitLines(std::string_view bytes, const std::string& fileName) {
  RecordLines result;
  result.fileName = fileName;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      result.lines.push_back(bytes);
      result.lastLineCut = true;
      break;
    }
    std::string_view line = bytes.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    result.lines.push_back(line);
    bytes.remove_prefix(end + 1);
  }
  return result;
}

bool atEnd(const RecordLines& record) { return record.next == record.lines.size(); }

std::string_view takeLine(RecordLines& record) { return record.lines[record.next++]; }

// Refuses the record at a line (1-based); the line just taken is record.next.
[[noreturn]] void refuse(const RecordLines& record, std::size_t lineNumber,
                         const std::string& detail) {
  throw RuntimeException("Soubor '" + record.fileName + "' neni zaznam zapasu: radek " +
                         std::to_string(lineNumber) + ": " + detail + "!");
}

// A number exactly as the judge prints one: decimal, no sign unless negative, no leading zero.
bool parsePlainNumber(std::string_view text, std::int64_t& value) {
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 18) return false;
  if (digits.size() > 1 && digits.front() == '0') return false;
  if (digits.size() < text.size() && digits == "0") return false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool parseInt32(std::string_view text, std::int32_t& value) {
  std::int64_t wide = 0;
  if (!parsePlainNumber(text, wide)) return false;
  if (wide < std::numeric_limits<std::int32_t>::min() ||
      wide > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  value = static_cast<std::int32_t>(wide);
  return true;
}

std::int32_t readHeader(RecordLines& in, const MatchRecord& record) {
  const std::string_view line = takeLine(in);
  std::int32_t movesLeft = 0;
  if (!line.starts_with(kHeaderPrefix) ||
      !parseInt32(line.substr(kHeaderPrefix.size()), movesLeft)) {
    refuse(in, in.next, "ocekavan radek 'Pocet tahu do konce hry: <pocet>', zacatek tahu");
  }
  if (record.turns.empty()) {
    // The judge starts a turn only while moves are left.
    if (movesLeft < 1) refuse(in, in.next, "pocet tahu do konce hry neni kladny");
  } else if (movesLeft != record.turns.back().movesLeft - 1) {
    refuse(in, in.next,
           "pocet tahu do konce hry ma byt " + std::to_string(record.turns.back().movesLeft - 1) +
               ", ne " + std::to_string(movesLeft));
  }
  return movesLeft;
}

void readBoard(RecordLines& in, RecordTurn& turn, std::size_t turnNumber) {
  for (int row = 0; row < kBoardSize; ++row) {
    // The judge writes the header and the board together before the player runs, so a record
    // never ends among the board lines.
    if (atEnd(in)) {
      refuse(in, in.next + 1, "zaznam konci uprostred plochy tahu " + std::to_string(turnNumber));
    }
    const std::string_view line = takeLine(in);
    bool valid = line.size() == static_cast<std::size_t>(kBoardSize);
    for (std::size_t col = 0; valid && col < line.size(); ++col) {
      valid = line[col] >= '0' + kFirstColour && line[col] <= '0' + kLastColour;
    }
    if (!valid) {
      refuse(in, in.next, "ocekavan radek plochy, 8 cislic 1 az 6");
    }
    for (int col = 0; col < kBoardSize; ++col) {
      turn.cells[row * kBoardSize + col] = static_cast<std::uint8_t>(line[col] - '0');
    }
  }
}

std::int64_t readTime(RecordLines& in) {
  std::string_view line = takeLine(in);
  std::int64_t elapsedMs = 0;
  const bool framed = line.starts_with(kTimePrefix) && line.ends_with(kTimeSuffix) &&
                      line.size() > kTimePrefix.size() + kTimeSuffix.size();
  if (framed) {
    line.remove_prefix(kTimePrefix.size());
    line.remove_suffix(kTimeSuffix.size());
  }
  if (!framed || !parsePlainNumber(line, elapsedMs) || elapsedMs < 0) {
    refuse(in, in.next, "ocekavan radek 'Pocitacova inteligence dobehla za <cas>ms'");
  }
  // A slower player ends the match before the judge writes this line.
  if (elapsedMs > kTimeLimitMs) {
    refuse(in, in.next,
           "cas " + std::to_string(elapsedMs) + " ms je nad limitem " +
               std::to_string(kTimeLimitMs) + " ms, takovy tah soudce nezapisuje");
  }
  return elapsedMs;
}

// The judge writes back only a move whose four coordinates lie on the board, in the plain form
// "x1 y1 x2 y2" with single spaces, whatever spacing the player's answer used.
Move readMoveLine(RecordLines& in) {
  const std::string_view line = takeLine(in);
  const std::string_view text =
      line.starts_with(kMovePrefix) ? line.substr(kMovePrefix.size()) : std::string_view();
  bool valid = line.starts_with(kMovePrefix) && text.size() == 7;
  for (std::size_t i = 0; valid && i < text.size(); ++i) {
    valid = i % 2 == 1 ? text[i] == ' ' : text[i] >= '1' && text[i] < '1' + kBoardSize;
  }
  if (!valid) {
    refuse(in, in.next,
           "ocekavan radek 'Pocitacova inteligence vratila nasledujici tah: x1 y1 x2 y2'");
  }
  Move move;
  move.cols = {static_cast<std::uint8_t>(text[0] - '1'), static_cast<std::uint8_t>(text[4] - '1')};
  move.rows = {static_cast<std::uint8_t>(text[2] - '1'), static_cast<std::uint8_t>(text[6] - '1')};
  return move;
}

TurnPoints readPoints(RecordLines& in, std::int32_t previousTotal) {
  const std::string_view line = takeLine(in);
  TurnPoints points;
  bool valid = line.starts_with(kPointsPrefix);
  std::size_t split = std::string_view::npos;
  if (valid) {
    split = line.find(kTotalPrefix, kPointsPrefix.size());
    valid =
        split != std::string_view::npos &&
        parseInt32(line.substr(kPointsPrefix.size(), split - kPointsPrefix.size()), points.move) &&
        parseInt32(line.substr(split + kTotalPrefix.size()), points.total);
  }
  if (!valid) {
    refuse(in, in.next,
           "ocekavan radek 'Pocet bodu za zvoleny tah: <body>, pocet bodu celkem: <celkem>'");
  }
  // Every scored move forms at least one triple, and every triple is worth the same.
  if (points.move <= 0 || points.move % kPointsPerTriple != 0) {
    refuse(in, in.next,
           "body za tah musi byt kladny nasobek " + std::to_string(kPointsPerTriple) + ", ne " +
               std::to_string(points.move));
  }
  if (static_cast<std::int64_t>(points.total) !=
      static_cast<std::int64_t>(previousTotal) + points.move) {
    refuse(in, in.next,
           "pocet bodu celkem ma byt " +
               std::to_string(static_cast<std::int64_t>(previousTotal) + points.move) + ", ne " +
               std::to_string(points.total));
  }
  return points;
}

}  // namespace

MatchRecord parseMatchRecord(std::string_view bytes, const std::string& fileName) {
  if (bytes.empty()) {
    throw RuntimeException("Soubor '" + fileName +
                           "' je prazdny: zapas skoncil pred prvnim tahem a neni co prehrat!");
  }
  RecordLines in = splitLines(bytes, fileName);
  if (in.lastLineCut) refuse(in, in.lines.size(), "radek neni ukonceny, zaznam je useknuty");

  MatchRecord record;
  std::int32_t total = 0;
  while (!atEnd(in)) {
    RecordTurn turn;
    turn.movesLeft = readHeader(in, record);
    readBoard(in, turn, record.turns.size() + 1);
    // Each of the following parts may be missing only at the very end of the record: the turn
    // that ended the match on an error.
    if (!atEnd(in)) turn.elapsedMs = readTime(in);
    if (turn.elapsedMs && !atEnd(in)) turn.move = readMoveLine(in);
    if (turn.move && !atEnd(in)) {
      turn.points = readPoints(in, total);
      total = turn.points->total;
    }
    record.turns.push_back(turn);
    if (!turn.points) break;
  }
  return record;
}

RecordEnd recordEnd(const MatchRecord& record) {
  const RecordTurn& last = record.turns.back();
  if (last.points) return RecordEnd::kCompleteTurn;
  if (last.move) return RecordEnd::kMoveNotApplied;
  if (last.elapsedMs) return RecordEnd::kNoMove;
  return RecordEnd::kNoTime;
}

int completeTurnCount(const MatchRecord& record) {
  return recordEnd(record) == RecordEnd::kCompleteTurn ? static_cast<int>(record.turns.size())
                                                       : static_cast<int>(record.turns.size()) - 1;
}

}  // namespace tessor
