#include "files/match_record.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "common/runtime_exception.h"
#include "files/answer_file.h"
#include "files/board_file.h"

namespace tessor {
namespace {

constexpr std::string_view kHeaderPrefix = "Pocet tahu do konce hry: ";
constexpr std::string_view kTimePrefix = "Pocitacova inteligence dobehla za ";
constexpr std::string_view kTimeSuffix = "ms";
constexpr std::string_view kMovePrefix = "Pocitacova inteligence vratila nasledujici tah: ";
constexpr std::string_view kPointsPrefix = "Pocet bodu za zvoleny tah: ";
constexpr std::string_view kTotalPrefix = ", pocet bodu celkem: ";

// The record's lines, taken one at a time with their line ends removed. The judge ends every line
// with "\r\n"; a bare "\n" is taken too, so that a record whose line ends were converted on the
// way still reads. The bytes given here end with a line end: a cut-off last line is dealt with
// before.
struct RecordLines {
  std::string_view rest;
  std::size_t taken = 0;  // lines taken so far, so the 1-based number of the last one
  const std::string& fileName;
};

bool atEnd(const RecordLines& record) { return record.rest.empty(); }

std::string_view takeLine(RecordLines& record) {
  const std::size_t end = record.rest.find('\n');
  std::string_view line = record.rest.substr(0, end);
  record.rest.remove_prefix(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  record.taken += 1;
  return line;
}

std::string refusal(const std::string& fileName, std::size_t lineNumber,
                    const std::string& detail) {
  return "Soubor '" + fileName + "' neni zaznam zapasu: radek " + std::to_string(lineNumber) +
         ": " + detail + "!";
}

// Refuses the record at a line (1-based); the line just taken is record.taken.
[[noreturn]] void refuse(const RecordLines& record, std::size_t lineNumber,
                         const std::string& detail) {
  throw RuntimeException(refusal(record.fileName, lineNumber, detail));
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
    refuse(in, in.taken, "ocekavan radek 'Pocet tahu do konce hry: <pocet>', zacatek tahu");
  }
  if (record.turns.empty()) {
    // The judge starts a turn only while moves are left.
    if (movesLeft < 1) refuse(in, in.taken, "pocet tahu do konce hry neni kladny");
  } else if (movesLeft != record.turns.back().movesLeft - 1) {
    refuse(in, in.taken,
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
      refuse(in, in.taken + 1, "zaznam konci uprostred plochy tahu " + std::to_string(turnNumber));
    }
    const std::string_view line = takeLine(in);
    bool valid = line.size() == static_cast<std::size_t>(kBoardSize);
    for (std::size_t col = 0; valid && col < line.size(); ++col) {
      valid = line[col] >= '0' + kFirstColour && line[col] <= '0' + kLastColour;
    }
    if (!valid) {
      refuse(in, in.taken, "ocekavan radek plochy, 8 cislic 1 az 6");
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
    refuse(in, in.taken, "ocekavan radek 'Pocitacova inteligence dobehla za <cas>ms'");
  }
  // A slower player ends the match before the judge writes this line.
  if (elapsedMs > kTimeLimitMs) {
    refuse(in, in.taken,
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
    refuse(in, in.taken,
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
    refuse(in, in.taken,
           "ocekavan radek 'Pocet bodu za zvoleny tah: <body>, pocet bodu celkem: <celkem>'");
  }
  // Every scored move forms at least one triple, and every triple is worth the same.
  if (points.move <= 0 || points.move % kPointsPerTriple != 0) {
    refuse(in, in.taken,
           "body za tah musi byt kladny nasobek " + std::to_string(kPointsPerTriple) + ", ne " +
               std::to_string(points.move));
  }
  if (static_cast<std::int64_t>(points.total) !=
      static_cast<std::int64_t>(previousTotal) + points.move) {
    refuse(in, in.taken,
           "pocet bodu celkem ma byt " +
               std::to_string(static_cast<std::int64_t>(previousTotal) + points.move) + ", ne " +
               std::to_string(points.total));
  }
  return points;
}

// Adds the turns of the record to `record` as they are read, so that what was read stays there
// when a line is refused.
void readTurns(RecordLines& in, MatchRecord& record) {
  std::int32_t total = 0;
  while (!atEnd(in)) {
    const std::int32_t movesLeft = readHeader(in, record);
    RecordTurn read;
    read.movesLeft = movesLeft;
    readBoard(in, read, record.turns.size() + 1);
    RecordTurn& turn = record.turns.emplace_back(read);
    // Each of the following parts may be missing only at the very end of the record: the turn
    // that ended the match on an error.
    if (!atEnd(in)) turn.elapsedMs = readTime(in);
    if (turn.elapsedMs && !atEnd(in)) turn.move = readMoveLine(in);
    if (turn.move && !atEnd(in)) {
      turn.points = readPoints(in, total);
      total = turn.points->total;
    }
    // A part is missing only where the bytes end.
    if (!turn.points) break;
  }
}

}  // namespace

void writeTurnStart(std::ostream& record, std::int32_t movesLeft,
                    const std::array<std::uint8_t, kCellCount>& cells) {
  record << kHeaderPrefix << movesLeft << "\r\n";
  writeBoardLines(record, cells);
}

void writeTurnTime(std::ostream& record, std::int64_t elapsedMs) {
  record << kTimePrefix << elapsedMs << kTimeSuffix << "\r\n";
}

void writeTurnMove(std::ostream& record, const Move& move) {
  record << kMovePrefix;
  writeMove(move, record);
}

void writeTurnPoints(std::ostream& record, const TurnPoints& points) {
  record << kPointsPrefix << points.move << kTotalPrefix << points.total << "\r\n";
}

void writeMatchRecord(std::ostream& out, const MatchRecord& record) {
  for (const RecordTurn& turn : record.turns) {
    writeTurnStart(out, turn.movesLeft, turn.cells);
    if (turn.elapsedMs) writeTurnTime(out, *turn.elapsedMs);
    if (turn.move) writeTurnMove(out, *turn.move);
    if (turn.points) writeTurnPoints(out, *turn.points);
  }
}

RecordReading readMatchRecord(std::string_view bytes, const std::string& fileName) {
  RecordReading reading;
  // A cut-off last line is what the record is refused for, whatever comes before it; the lines
  // before it are read all the same.
  const std::size_t lastLineEnd = bytes.rfind('\n');
  const bool lastLineCut = lastLineEnd != bytes.size() - 1;
  RecordLines in{bytes.substr(0, lastLineEnd == std::string_view::npos ? 0 : lastLineEnd + 1), 0,
                 fileName};
  try {
    readTurns(in, reading.record);
  } catch (const RuntimeException& refused) {
    reading.refusal = refused.what();
  }
  if (lastLineCut) {
    const auto lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    reading.refusal = refusal(fileName, lines, "radek neni ukonceny, zaznam je useknuty");
  }
  // Whatever the bytes held, a record that yields no turn has nothing to show.
  if (reading.refusal.empty() && reading.record.turns.empty()) {
    reading.refusal = "Soubor '" + fileName +
                      "' neobsahuje zadny tah: zapas skoncil pred prvnim tahem a neni co prehrat!";
  }
  return reading;
}

MatchRecord parseMatchRecord(std::string_view bytes, const std::string& fileName) {
  RecordReading reading = readMatchRecord(bytes, fileName);
  if (!reading.refusal.empty()) throw RuntimeException(reading.refusal);
  return std::move(reading.record);
}

RecordEnd recordEnd(const MatchRecord& record) {
  if (record.turns.empty()) return RecordEnd::kNoTurn;
  const RecordTurn& last = record.turns.back();
  if (last.points) return RecordEnd::kCompleteTurn;
  if (last.move) return RecordEnd::kMoveNotApplied;
  if (last.elapsedMs) return RecordEnd::kNoMove;
  return RecordEnd::kNoTime;
}

int completeTurnCount(const MatchRecord& record) {
  switch (recordEnd(record)) {
    case RecordEnd::kNoTurn:
      return 0;
    case RecordEnd::kCompleteTurn:
      return static_cast<int>(record.turns.size());
    case RecordEnd::kNoTime:
    case RecordEnd::kNoMove:
    case RecordEnd::kMoveNotApplied:
      break;
  }
  return static_cast<int>(record.turns.size()) - 1;
}

}  // namespace tessor
