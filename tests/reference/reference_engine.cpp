#include "tests/reference/reference_engine.h"

#include <array>
#include <utility>

#include "common/constants.h"

namespace tessor::reference {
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

using Marks = std::array<bool, kCellCount>;

bool isTriple(std::uint8_t a, std::uint8_t b, std::uint8_t c) { return a != 0 && a == b && a == c; }

// Tests every window against the board as it stands at the start of the pass; a cell in several
// triples is marked once but each triple scores.
int markTriples(const GameBoard& board, Marks& marks) {
  marks.fill(false);
  int points = 0;
  for (int r = 0; r + 2 < kBoardSize; ++r) {
    for (int c = 0; c < kBoardSize; ++c) {
      if (isTriple(cellAt(board, r, c), cellAt(board, r + 1, c), cellAt(board, r + 2, c))) {
        points += kPointsPerTriple;
        marks[r * kBoardSize + c] = marks[(r + 1) * kBoardSize + c] =
            marks[(r + 2) * kBoardSize + c] = true;
      }
    }
  }
  for (int r = 0; r < kBoardSize; ++r) {
    for (int c = 0; c + 2 < kBoardSize; ++c) {
      if (isTriple(cellAt(board, r, c), cellAt(board, r, c + 1), cellAt(board, r, c + 2))) {
        points += kPointsPerTriple;
        marks[r * kBoardSize + c] = marks[r * kBoardSize + c + 1] = marks[r * kBoardSize + c + 2] =
            true;
      }
    }
  }
  return points;
}

// Lets the unmarked stones of the column fall to its bottom, then deals refill stones into the
// emptied cells from the lowest one up.
void collapseAndRefill(GameBoard& board, const Marks& marks, int c) {
  int target = kBoardSize - 1;
  for (int r = kBoardSize - 1; r >= 0; --r) {
    if (!marks[r * kBoardSize + c]) {
      cellAt(board, target, c) = cellAt(board, r, c);
      --target;
    }
  }
  const std::vector<std::uint8_t>& sequence = board.refill[c];
  std::uint8_t& pos = board.refillPos[c];
  for (; target >= 0; --target) {
    cellAt(board, target, c) = sequence[pos];
    // Byte arithmetic on purpose: past 255 the position wraps to 0 whatever the length.
    pos = static_cast<std::uint8_t>(pos + 1);
    if (pos >= sequence.size()) pos = 0;
  }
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

MoveResult applyMove(GameBoard& board, Move move) {
  MoveResult result;
  for (int i = 0; i < 2; ++i) {
    if (move.rows[i] >= kBoardSize || move.cols[i] >= kBoardSize) {
      result.refusal = EndingKind::kMoveOffBoard;
      return result;
    }
  }
  std::swap(cellAt(board, move.rows[0], move.cols[0]), cellAt(board, move.rows[1], move.cols[1]));

  Marks marks;
  int movePoints = 0;
  for (int pass = 0;; ++pass) {
    const int passPoints = markTriples(board, marks);
    if (passPoints == 0) break;
    if (pass == kMaxCascadePasses) {
      result.refusal = EndingKind::kEndlessCascade;
      return result;
    }
    movePoints += passPoints;
    result.passes = pass + 1;
    for (int c = 0; c < kBoardSize; ++c) collapseAndRefill(board, marks, c);
  }
  if (movePoints == 0) {
    result.refusal = EndingKind::kNoTriple;
  } else {
    result.points = movePoints;
  }
  return result;
}

}  // namespace tessor::reference
