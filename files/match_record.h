#pragma once

// zaznam.txt, the match record: a block of lines per turn. Its writer (the judge's match loop
// writes each turn's lines as the turn goes on) and its reader (the replay page, the tournament).

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/constants.h"
#include "rules/game_board.h"

namespace tessor {

struct TurnPoints {
  std::int32_t move = 0;
  std::int32_t total = 0;

  friend bool operator==(const TurnPoints&, const TurnPoints&) = default;
};

// One turn as the match record tells it: the board before the move and whatever the judge wrote
// after it. Only the last turn of a record can lack a part: the judge stops writing a turn at the
// first error, so a missing time, move or score means that turn ended the match.
struct RecordTurn {
  std::int32_t movesLeft = 0;
  std::array<std::uint8_t, kCellCount> cells{};
  std::optional<std::int64_t> elapsedMs;
  std::optional<Move> move;
  std::optional<TurnPoints> points;

  friend bool operator==(const RecordTurn&, const RecordTurn&) = default;
};

struct MatchRecord {
  std::vector<RecordTurn> turns;

  friend bool operator==(const MatchRecord&, const MatchRecord&) = default;
};

// --- writing, line by line in the order of a turn; every line ends with "\r\n" ---------------

// Before the command runs: "Pocet tahu do konce hry: N" and the board lines.
void writeTurnStart(std::ostream& record, std::int32_t movesLeft,
                    const std::array<std::uint8_t, kCellCount>& cells);
// Once the command has ended within the time limit: "Pocitacova inteligence dobehla za Nms".
void writeTurnTime(std::ostream& record, std::int64_t elapsedMs);
// Once the move is read: "Pocitacova inteligence vratila nasledujici tah: x1 y1 x2 y2".
void writeTurnMove(std::ostream& record, const Move& move);
// Once the move is scored: "Pocet bodu za zvoleny tah: P, pocet bodu celkem: T".
void writeTurnPoints(std::ostream& record, const TurnPoints& points);

// Every turn of the record, each as far as it goes.
void writeMatchRecord(std::ostream& out, const MatchRecord& record);

// --- reading -----------------------------------------------------------------------------------

// What reading a record found: the turns up to the first line that the judge cannot have
// written (the last of them as far as it was read; a turn is kept once its board was read), and
// what was wrong, as the message parseMatchRecord throws. The refusal is empty when the whole
// record reads.
struct RecordReading {
  MatchRecord record;
  std::string refusal;
};

RecordReading readMatchRecord(std::string_view bytes, const std::string& fileName);

// Reads the bytes of a match record. Refuses anything the judge cannot have written (a line out
// of place, a count that does not follow on, a total that does not add up, a cut-off line) with a
// RuntimeException whose message names the file and the line; refuses a record that yields no
// turn too (an empty file), which has nothing to show.
MatchRecord parseMatchRecord(std::string_view bytes, const std::string& fileName);

// How the last turn of a record ends, which is all the record says about the end of the match.
enum class RecordEnd {
  kNoTurn,          // the record holds no turn (the reader refuses such a record)
  kCompleteTurn,    // the last turn was scored
  kNoTime,          // the board was handed over and nothing came back within the time limit
  kNoMove,          // the player ran in time, but no readable move was taken from its answer
  kMoveNotApplied,  // the move was read, but never scored: the judge refused it
};

RecordEnd recordEnd(const MatchRecord& record);

// The number of turns whose move was scored.
int completeTurnCount(const MatchRecord& record);

}  // namespace tessor
