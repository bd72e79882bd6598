#pragma once

#include <istream>

#include "rules/game_board.h"

namespace tessor {

// Reads the next 8 lines as the starting board and refuses a board that holds a triple.
void readBoardRows(GameBoard& board, std::istream& in);

// Reads the next 8 lines as the refill sequences of columns 1 to 8 and rewinds every refill
// position to 0. Touches no cell.
void readRefillRows(GameBoard& board, std::istream& in);

}  // namespace tessor
