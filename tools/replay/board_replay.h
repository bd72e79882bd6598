#pragma once

// What the board file adds to a record: the board after the last move.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "files/match_record.h"
#include "rules/game_board.h"

namespace tessor {

// What the board file adds to a record. The record shows the board before every move, but the
// board after the last move, and whether any valid move was left on it, follow only from the
// refill sequences.
struct ReplayedEnd {
  std::array<std::uint8_t, kCellCount> cells{};
  bool validMoveLeft = false;
};

// Reads a board file as the judge does; its messages are the judge's, prefixed with the file.
GameBoard loadBoardFile(const std::string& fileName);

// Plays the record's scored moves on the board from the board file with the game's own rules and
// checks that every board and every score the record shows comes out the same; the first turn that
// differs is refused with a RuntimeException, since the record then belongs to another board file.
// Returns the board after the last scored move when the last turn was scored, else nothing (the
// unfinished turn's own board is then the last one).
std::optional<ReplayedEnd> replayWithBoardFile(const MatchRecord& record, GameBoard board,
                                               const std::string& recordName,
                                               const std::string& boardName);

}  // namespace tessor
