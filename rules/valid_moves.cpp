#include "rules/valid_moves.h"

#include <algorithm>
#include <bit>

#include "rules/cell_masks.h"

namespace tessor {
namespace {

// The valid exchanges that move a stone of the value in m: bit (r, c) of down for the exchange of
// (r, c) with (r + 1, c), of right for the exchange of (r, c) with (r, c + 1). A moving stone is
// compared only with stones the exchange leaves in place; triples holding both moved stones would
// need them equal, and exchanging equal stones changes nothing.
void addExchangesOf(CellMask m, CellMask& down, CellMask& right) {
  const CellMask left1 = neighbourIn<0, -1>(m), left2 = neighbourIn<0, -2>(m);
  const CellMask right1 = neighbourIn<0, 1>(m), right2 = neighbourIn<0, 2>(m);
  const CellMask up1 = neighbourIn<-1, 0>(m), up2 = neighbourIn<-2, 0>(m);
  const CellMask down1 = neighbourIn<1, 0>(m), down2 = neighbourIn<2, 0>(m);

  // The lower stone moves up into (r, c): a triple in row r around it, or in column c above it.
  const CellMask rowAround = (left1 & (left2 | right1)) | (right1 & right2);
  down |= down1 & (rowAround | (up1 & up2));
  // The upper stone moves down into (r + 1, c): a triple in row r + 1 around it, or below it.
  const CellMask belowLeft1 = neighbourIn<1, -1>(m), belowLeft2 = neighbourIn<1, -2>(m);
  const CellMask belowRight1 = neighbourIn<1, 1>(m), belowRight2 = neighbourIn<1, 2>(m);
  const CellMask rowBelow = (belowLeft1 & (belowLeft2 | belowRight1)) | (belowRight1 & belowRight2);
  down |= m & (rowBelow | (down2 & neighbourIn<3, 0>(m)));

  // The right stone moves left into (r, c): a triple in column c around it, or in row r to its
  // left.
  const CellMask columnAround = (up1 & (up2 | down1)) | (down1 & down2);
  right |= right1 & (columnAround | (left1 & left2));
  // The left stone moves right into (r, c + 1): a triple in column c + 1 around it, or to its
  // right.
  const CellMask aboveRight1 = neighbourIn<-1, 1>(m), aboveRight2 = neighbourIn<-2, 1>(m);
  const CellMask belowRight2Rows = neighbourIn<2, 1>(m);
  const CellMask columnRight =
      (aboveRight1 & (aboveRight2 | belowRight1)) | (belowRight1 & belowRight2Rows);
  right |= m & (columnRight | (right2 & neighbourIn<0, 3>(m)));
}

}  // namespace

void findValidMoves(const GameBoard& board, MoveList& moves) {
  CellMask down = 0;
  CellMask right = 0;
  forEachStoneValue(board.cells, [&](CellMask m) { addExchangesOf(m, down, right); });

  // Reading order of the first cell, the downward exchange before the one to the right.
  const auto count = static_cast<std::size_t>(std::popcount(down) + std::popcount(right));
  constexpr std::size_t kMostMoves = 2 * kBoardSize * (kBoardSize - 1);
  if (moves.capacity() < count) moves.reserve(std::max(count, kMostMoves));
  moves.resize(count);
  Move* out = moves.data();
  for (CellMask first = down | right; first != 0; first &= first - 1) {
    const int cell = std::countr_zero(first);
    const auto r = static_cast<std::uint8_t>(cell / kBoardSize);
    const auto c = static_cast<std::uint8_t>(cell % kBoardSize);
    if ((down >> cell) & 1) *out++ = Move{{r, static_cast<std::uint8_t>(r + 1)}, {c, c}};
    if ((right >> cell) & 1) *out++ = Move{{r, r}, {c, static_cast<std::uint8_t>(c + 1)}};
  }
}

}  // namespace tessor
