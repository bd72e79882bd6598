#pragma once

// The list of valid moves of a board.

#include "rules/game_board.h"

namespace tessor {

// Lists every exchange of two neighbouring cells that would form a triple, in reading order of the
// first (upper or left) cell, the downward exchange before the one to the right. The list is
// emptied first; its storage is kept, so a list reused every turn stops allocating.
void findValidMoves(const GameBoard& board, MoveList& moves);

}  // namespace tessor
