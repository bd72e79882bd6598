#pragma once

#include <cstdint>
#include <ostream>

#include "rules/game_board.h"

namespace tessor {

// The 8 board lines, row 1 first, each "dddddddd\r\n".
void writeBoardLines(std::ostream& out, const GameBoard& board);

// The AI input: moves left, then the board.
void writeAiInput(std::ostream& out, std::int32_t movesLeft, const GameBoard& board);

}  // namespace tessor
