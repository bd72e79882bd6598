#include "rules/resolution.h"

#include <array>
#include <string>
#include <utility>

#include "common/runtime_exception.h"

namespace tessor {
namespace {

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

int applyMove(GameBoard& board, Move move) {
  int passes = 0;
  return applyMove(board, move, passes);
}

int applyMove(GameBoard& board, Move move, int& passes) {
  passes = 0;
  for (int i = 0; i < 2; ++i) {
    if (move.rows[i] >= kBoardSize || move.cols[i] >= kBoardSize) {
      throw RuntimeException("Souradnice zvoleneho tahu jsou mimo hraci plochu!");
    }
  }
  std::swap(cellAt(board, move.rows[0], move.cols[0]), cellAt(board, move.rows[1], move.cols[1]));

  Marks marks;
  int movePoints = 0;
  for (int pass = 0;; ++pass) {
    const int passPoints = markTriples(board, marks);
    if (passPoints == 0) break;
    if (pass == kMaxCascadePasses) {
      throw RuntimeException("Kaskada zvoleneho tahu neskoncila ani po " +
                             std::to_string(kMaxCascadePasses) + " pruchodech!");
    }
    movePoints += passPoints;
    passes = pass + 1;
    for (int c = 0; c < kBoardSize; ++c) collapseAndRefill(board, marks, c);
  }
  if (movePoints == 0) {
    throw RuntimeException("Zvoleny tah nevytvori zadnou stejnobarevnou trojici v rade!");
  }
  return movePoints;
}

}  // namespace tessor
