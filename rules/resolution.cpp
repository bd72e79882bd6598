#include "rules/resolution.h"

#include <bit>
#include <string>
#include <utility>

#include "common/runtime_exception.h"
#include "rules/cell_masks.h"

namespace tessor {
namespace {

// Finds every triple of the board as it stands at the start of the pass: marks gets the cells of
// all of them, and the result is the pass's points. Each window counts for itself, so a run of
// four is two triples, and a cell in several triples is marked once.
int markTriples(const Cells& cells, CellMask& marks) {
  CellMask columnTriples = 0;  // bit (r, c): the window (r, c) to (r + 2, c) is a triple
  CellMask rowTriples = 0;     // bit (r, c): the window (r, c) to (r, c + 2) is a triple
  forEachStoneValue(cells, [&](CellMask m) {
    columnTriples |= m & neighbourIn<1, 0>(m) & neighbourIn<2, 0>(m);
    rowTriples |= m & neighbourIn<0, 1>(m) & neighbourIn<0, 2>(m);
  });
  marks = columnTriples | (columnTriples << kBoardSize) | (columnTriples << (2 * kBoardSize)) |
          rowTriples | (rowTriples << 1) | (rowTriples << 2);
  return kPointsPerTriple * (std::popcount(columnTriples) + std::popcount(rowTriples));
}

// The marked rows of column c, bit r for row r.
unsigned markedRowsOf(CellMask marks, int c) {
  constexpr CellMask kGatherRows = 0x0102040810204080ULL;  // byte r's low bit to bit 56 + r
  return static_cast<unsigned>((((marks >> c) & kColumnZero) * kGatherRows) >> 56);
}

// Removes the marked stones of column c, lets the stones above them fall, and deals refill stones
// into the emptied cells from the lowest one up. The column is worked on as one word, byte r
// holding row r, so a stone falls by a shift.
void collapseAndRefill(GameBoard& board, int c, unsigned markedRows) {
  std::uint64_t column = 0;
  for (int r = 0; r < kBoardSize; ++r) {
    column |= std::uint64_t{board.cells[r * kBoardSize + c]} << (8 * r);
  }
  // From the top down, so that the rows still to remove have not moved yet.
  for (unsigned rows = markedRows; rows != 0; rows &= rows - 1) {
    const int r = std::countr_zero(rows);
    const std::uint64_t above = (std::uint64_t{1} << (8 * r)) - 1;
    const std::uint64_t below = ~above << 8;  // rows r + 1 to 7; shifts out for r = 7
    column = (column & below) | ((column & above) << 8);
  }
  // The top rows are now empty, one for each removed stone.
  const std::vector<std::uint8_t>& sequence = board.refill[c];
  std::uint8_t& pos = board.refillPos[c];
  for (int target = std::popcount(markedRows) - 1; target >= 0; --target) {
    column |= std::uint64_t{sequence[pos]} << (8 * target);
    // Byte arithmetic on purpose: past 255 the position wraps to 0 whatever the length.
    pos = static_cast<std::uint8_t>(pos + 1);
    if (pos >= sequence.size()) pos = 0;
  }
  for (int r = 0; r < kBoardSize; ++r) {
    board.cells[r * kBoardSize + c] = static_cast<std::uint8_t>(column >> (8 * r));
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

  int movePoints = 0;
  for (int pass = 0;; ++pass) {
    CellMask marks = 0;
    const int passPoints = markTriples(board.cells, marks);
    if (passPoints == 0) break;
    if (pass == kMaxCascadePasses) {
      throw RuntimeException("Kaskada zvoleneho tahu neskoncila ani po " +
                             std::to_string(kMaxCascadePasses) + " pruchodech!");
    }
    movePoints += passPoints;
    passes = pass + 1;
    for (int c = 0; c < kBoardSize; ++c) {
      const unsigned markedRows = markedRowsOf(marks, c);
      if (markedRows != 0) collapseAndRefill(board, c, markedRows);
    }
  }
  if (movePoints == 0) {
    throw RuntimeException("Zvoleny tah nevytvori zadnou stejnobarevnou trojici v rade!");
  }
  return movePoints;
}

}  // namespace tessor
