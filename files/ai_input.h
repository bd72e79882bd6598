#pragma once

// vstup.txt, what the judge hands the player every turn: the moves left, then the 8 board lines.
// Its writer (the judge's) and its reader (the players').

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>

#include "common/constants.h"
#include "rules/game_board.h"

namespace tessor {

// What vstup.txt tells a player: the refill sequences stay with the judge.
struct AiInput {
  std::int32_t movesLeft = 0;  // this turn's move included, so at least 1
  std::array<std::uint8_t, kCellCount> cells{};

  friend bool operator==(const AiInput&, const AiInput&) = default;
};

// Writes moves left in decimal and "\r\n", then the board lines.
void writeAiInput(std::ostream& out, std::int32_t movesLeft, const GameBoard& board);

// Reads vstup.txt. Throws RuntimeException for a file the judge would not have written: the
// board lines with the board file's own messages, a first line that is no count of moves from 1
// up with "Soubor vstup.txt neobsahuje pocet zbyvajicich tahu!".
AiInput readAiInput(std::istream& in);

}  // namespace tessor
