#include "rules/valid_moves.h"

namespace tessor {
namespace {

// A moving stone forms a triple only with stones the exchange leaves in place; triples holding
// both moved stones would need them equal, and exchanging equal stones changes nothing.
bool formsTripleMovingDown(const GameBoard& b, int r, int c) {
  const std::uint8_t down = cellAt(b, r + 1, c);  // would move up into (r, c)
  const std::uint8_t up = cellAt(b, r, c);        // would move down into (r + 1, c)
  if (down != 0) {
    if (c >= 2 && cellAt(b, r, c - 1) == down && cellAt(b, r, c - 2) == down) return true;
    if (c >= 1 && c <= 6 && cellAt(b, r, c - 1) == down && cellAt(b, r, c + 1) == down) {
      return true;
    }
    if (c <= 5 && cellAt(b, r, c + 1) == down && cellAt(b, r, c + 2) == down) return true;
    if (r >= 2 && cellAt(b, r - 1, c) == down && cellAt(b, r - 2, c) == down) return true;
  }
  if (up != 0) {
    if (c >= 2 && cellAt(b, r + 1, c - 1) == up && cellAt(b, r + 1, c - 2) == up) return true;
    if (c >= 1 && c <= 6 && cellAt(b, r + 1, c - 1) == up && cellAt(b, r + 1, c + 1) == up) {
      return true;
    }
    if (c <= 5 && cellAt(b, r + 1, c + 1) == up && cellAt(b, r + 1, c + 2) == up) return true;
    if (r <= 4 && cellAt(b, r + 2, c) == up && cellAt(b, r + 3, c) == up) return true;
  }
  return false;
}

bool formsTripleMovingRight(const GameBoard& b, int r, int c) {
  const std::uint8_t right = cellAt(b, r, c + 1);  // would move left into (r, c)
  const std::uint8_t left = cellAt(b, r, c);       // would move right into (r, c + 1)
  if (right != 0) {
    if (r >= 2 && cellAt(b, r - 1, c) == right && cellAt(b, r - 2, c) == right) return true;
    if (r >= 1 && r <= 6 && cellAt(b, r - 1, c) == right && cellAt(b, r + 1, c) == right) {
      return true;
    }
    if (r <= 5 && cellAt(b, r + 1, c) == right && cellAt(b, r + 2, c) == right) return true;
    if (c >= 2 && cellAt(b, r, c - 1) == right && cellAt(b, r, c - 2) == right) return true;
  }
  if (left != 0) {
    if (r >= 2 && cellAt(b, r - 1, c + 1) == left && cellAt(b, r - 2, c + 1) == left) return true;
    if (r >= 1 && r <= 6 && cellAt(b, r - 1, c + 1) == left && cellAt(b, r + 1, c + 1) == left) {
      return true;
    }
    if (r <= 5 && cellAt(b, r + 1, c + 1) == left && cellAt(b, r + 2, c + 1) == left) return true;
    if (c <= 4 && cellAt(b, r, c + 2) == left && cellAt(b, r, c + 3) == left) return true;
  }
  return false;
}

Move exchange(int row1, int row2, int col1, int col2) {
  Move move;
  move.rows = {static_cast<std::uint8_t>(row1), static_cast<std::uint8_t>(row2)};
  move.cols = {static_cast<std::uint8_t>(col1), static_cast<std::uint8_t>(col2)};
  return move;
}

}  // namespace

void findValidMoves(const GameBoard& board, MoveList& moves) {
  moves.clear();
  for (int r = 0; r < kBoardSize; ++r) {
    for (int c = 0; c < kBoardSize; ++c) {
      if (r + 1 < kBoardSize && formsTripleMovingDown(board, r, c)) {
        moves.push_back(exchange(r, r + 1, c, c));
      }
      if (c + 1 < kBoardSize && formsTripleMovingRight(board, r, c)) {
        moves.push_back(exchange(r, r, c, c + 1));
      }
    }
  }
}

}  // namespace tessor
