#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/constants.h"
#include "rules/game_board.h"

namespace tessor {

struct TurnPoints {
  std::int32_t move = 0;
  std::int32_t total = 0;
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
};

struct MatchRecord {
  std::vector<RecordTurn> turns;
};

// How the last turn of a record ends, which is all the record says about the end of the match.
enum class RecordEnd {
  kCompleteTurn,    // the last turn was scored
  kNoTime,          // the board was handed over and nothing came back within the time limit
  kNoMove,          // the player ran in time, but no readable move was taken from its answer
  kMoveNotApplied,  // the move was read, but never scored: the judge refused it
};

// Reads the bytes of a match record. Refuses anything the judge cannot have written (a line out
// of place, a count that does not follow on, a total that does not add up, a cut-off line) with a
// RuntimeException whose message names the file and the line.
MatchRecord parseMatchRecord(std::string_view bytes, const std::string& fileName);

RecordEnd recordEnd(const MatchRecord& record);

// The number of turns whose move was scored.
int completeTurnCount(const MatchRecord& record);

}  // namespace tessor
