#pragma once

#include "rules/game_board.h"

namespace tessor {

// Exchanges the two cells of the move, then removes triples, lets stones fall and deals refill
// stones until the board is at rest. Returns the move's points (a positive multiple of 3).
// Throws RuntimeException for a cell off the board (board unchanged), for an exchange that forms no
// triple (the exchange stays), and for a cascade that does not settle within kMaxCascadePasses.
int applyMove(GameBoard& board, Move move);

// The same, also telling how many passes found triples (1 when nothing cascaded), for tools and
// benchmarks that study cascades.
int applyMove(GameBoard& board, Move move, int& passes);

}  // namespace tessor
