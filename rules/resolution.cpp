#include "rules/resolution.h"

#include <array>
#include <bit>
#include <cstring>

#include "rules/cell_masks.h"

namespace tessor {
namespace {

// The board is worked on as eight row words, row r's column c in byte c of word r.
static_assert(std::endian::native == std::endian::little,
              "a row of cells read as one word holds column c in its byte c");

RowWords rowWordsOf(const Cells& cells) {
  RowWords rows;
  std::memcpy(rows.data(), cells.data(), sizeof rows);
  return rows;
}

void storeRowWords(const RowWords& rows, Cells& cells) {
  std::memcpy(cells.data(), rows.data(), sizeof rows);
}

std::uint8_t stoneAt(const RowWords& rows, int r, int c) {
  return static_cast<std::uint8_t>(rows[r] >> (8 * c));
}

void setStone(RowWords& rows, int r, int c, std::uint8_t stone) {
  rows[r] = (rows[r] & ~(std::uint64_t{0xFF} << (8 * c))) | (std::uint64_t{stone} << (8 * c));
}

// Finds every triple of the board as it stands at the start of the pass: marks gets the cells of
// all of them, and the result is the pass's points. Each window counts for itself, so a run of
// four is two triples, and a cell in several triples is marked once.
int markTriples(const RowWords& rows, CellMask& marks) {
  CellMask columnTriples = 0;  // bit (r, c): the window (r, c) to (r + 2, c) is a triple
  CellMask rowTriples = 0;     // bit (r, c): the window (r, c) to (r, c + 2) is a triple
  forEachStoneValue(stoneBytesOf(rows), [&](auto m) {
    columnTriples |= unionOf(m & neighbourIn<1, 0>(m) & neighbourIn<2, 0>(m));
    rowTriples |= unionOf(m & neighbourIn<0, 1>(m) & neighbourIn<0, 2>(m));
  });
  if ((columnTriples | rowTriples) == 0) return 0;
  marks = columnTriples | (columnTriples << kBoardSize) | (columnTriples << (2 * kBoardSize)) |
          rowTriples | (rowTriples << 1) | (rowTriples << 2);
  return kPointsPerTriple * (countCells(columnTriples) + countCells(rowTriples));
}

// For the eight bits of a row's marks, the byte mask that selects those columns of a row word.
constexpr std::array<std::uint64_t, 256> kColumnBytes = [] {
  std::array<std::uint64_t, 256> table{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    for (int c = 0; c < kBoardSize; ++c) {
      if ((bits >> c) & 1) table[bits] |= std::uint64_t{0xFF} << (8 * c);
    }
  }
  return table;
}();

// Removes the marked stones, lets the stones above them fall, and deals refill stones into the
// emptied cells of each column from the lowest one up. One step on the row words moves a row's
// stones down in every column that lost a stone in the row below.
void collapseAndRefill(GameBoard& board, RowWords& rows, CellMask marks) {
  // From the top down, so that the rows still to remove have not moved yet.
  for (CellMask left = marks; left != 0;) {
    const int r = std::countr_zero(left) / kBoardSize;
    const std::uint64_t columns = kColumnBytes[(left >> (8 * r)) & 0xFF];
    for (int k = r; k > 0; --k) rows[k] = (rows[k] & ~columns) | (rows[k - 1] & columns);
    rows[0] &= ~columns;
    left &= ~(CellMask{0xFF} << (8 * r));
  }
  // Each column now has as many empty cells at its top as it lost stones.
  CellMask markedColumns = marks | (marks >> 32);
  markedColumns |= markedColumns >> 16;
  markedColumns |= markedColumns >> 8;
  for (unsigned columns = markedColumns & 0xFF; columns != 0; columns &= columns - 1) {
    const int c = std::countr_zero(columns);
    const int removed = static_cast<int>((((marks >> c) & kColumnZero) * kColumnZero) >> 56);
    const std::vector<std::uint8_t>& sequence = board.refill[c];
    std::uint8_t& pos = board.refillPos[c];
    for (int target = removed - 1; target >= 0; --target) {
      rows[target] |= std::uint64_t{sequence[pos]} << (8 * c);
      // Byte arithmetic on purpose: past 255 the position wraps to 0 whatever the length.
      pos = static_cast<std::uint8_t>(pos + 1);
      if (pos >= sequence.size()) pos = 0;
    }
  }
}

}  // namespace

MoveResult applyMove(GameBoard& board, Move move) {
  for (int i = 0; i < 2; ++i) {
    if (move.rows[i] >= kBoardSize || move.cols[i] >= kBoardSize) {
      return MoveResult{0, 0, EndingKind::kMoveOffBoard};
    }
  }
  RowWords rows = rowWordsOf(board.cells);
  const std::uint8_t first = stoneAt(rows, move.rows[0], move.cols[0]);
  const std::uint8_t second = stoneAt(rows, move.rows[1], move.cols[1]);
  setStone(rows, move.rows[0], move.cols[0], second);
  setStone(rows, move.rows[1], move.cols[1], first);

  int movePoints = 0;
  int passes = 0;
  for (int pass = 0;; ++pass) {
    CellMask marks = 0;
    const int passPoints = markTriples(rows, marks);
    if (passPoints == 0) break;
    if (pass == kMaxCascadePasses) {
      storeRowWords(rows, board.cells);
      return MoveResult{0, passes, EndingKind::kEndlessCascade};
    }
    movePoints += passPoints;
    passes = pass + 1;
    collapseAndRefill(board, rows, marks);
  }
  // The exchange stays on the board even when it formed no triple.
  storeRowWords(rows, board.cells);
  if (movePoints == 0) return MoveResult{0, 0, EndingKind::kNoTriple};
  return MoveResult{movePoints, passes, std::nullopt};
}

}  // namespace tessor
