#pragma once

// Move resolution: the exchange, the passes that remove triples, the falling and the refill.

#include <optional>

#include "common/match_endings.h"
#include "rules/game_board.h"

namespace tessor {

// What a move did. A refused move earns nothing; its ending names why, and the judge (or a
// player's own program) turns that into the message.
struct MoveResult {
  int points = 0;  // a positive multiple of 3 when the move was carried out
  int passes = 0;  // passes that found triples: 1 when nothing cascaded
  // kMoveOffBoard (the board is unchanged), kNoTriple (the exchange stays) or kEndlessCascade
  // (the board as the last allowed pass left it); none when the move was carried out.
  std::optional<EndingKind> refusal;

  friend bool operator==(const MoveResult&, const MoveResult&) = default;
};

// Exchanges the two cells of the move, then removes triples, lets stones fall and deals refill
// stones until the board is at rest, or until kMaxCascadePasses passes have found triples and
// the next one would too.
MoveResult applyMove(GameBoard& board, Move move);

}  // namespace tessor
