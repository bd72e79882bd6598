#pragma once

// The straightforward cell-by-cell rules that the fast engine is checked against.

#include "rules/game_board.h"
#include "rules/resolution.h"

// The straightforward engine that the rules library started as: one cell at a time, exactly as
// the rules are stated. The product uses the fast engine in rules/; this one stays here only to
// check it, move for move, in the differential test, the fuzzer and the rules benchmark.
namespace tessor::reference {

// Same contract as tessor::findValidMoves.
void findValidMoves(const GameBoard& board, MoveList& moves);

// Same contract as tessor::applyMove.
MoveResult applyMove(GameBoard& board, Move move);

}  // namespace tessor::reference
