#include "rules/valid_moves.h"

#include <array>
#include <bit>

#include "rules/cell_masks.h"

namespace tessor {
namespace {

// The valid exchanges that move a stone of the value in m: bit (r, c) of down for the exchange of
// (r, c) with (r + 1, c), of right for the exchange of (r, c) with (r, c + 1). A moving stone is
// compared only with stones the exchange leaves in place; triples holding both moved stones would
// need them equal, and exchanging equal stones changes nothing.
template <typename Mask>
void addExchangesOf(Mask m, Mask& down, Mask& right) {
  const Mask left1 = neighbourIn<0, -1>(m), left2 = neighbourIn<0, -2>(m);
  const Mask right1 = neighbourIn<0, 1>(m), right2 = neighbourIn<0, 2>(m);
  const Mask up1 = neighbourIn<-1, 0>(m), up2 = neighbourIn<-2, 0>(m);
  const Mask down1 = neighbourIn<1, 0>(m), down2 = neighbourIn<2, 0>(m);

  // The lower stone moves up into (r, c): a triple in row r around it, or in column c above it.
  const Mask rowAround = (left1 & (left2 | right1)) | (right1 & right2);
  down |= down1 & (rowAround | (up1 & up2));
  // The upper stone moves down into (r + 1, c): a triple in row r + 1 around it, or below it.
  const Mask belowLeft1 = neighbourIn<1, -1>(m), belowLeft2 = neighbourIn<1, -2>(m);
  const Mask belowRight1 = neighbourIn<1, 1>(m), belowRight2 = neighbourIn<1, 2>(m);
  const Mask rowBelow = (belowLeft1 & (belowLeft2 | belowRight1)) | (belowRight1 & belowRight2);
  down |= m & (rowBelow | (down2 & neighbourIn<3, 0>(m)));

  // The right stone moves left into (r, c): a triple in column c around it, or in row r to its
  // left.
  const Mask columnAround = (up1 & (up2 | down1)) | (down1 & down2);
  right |= right1 & (columnAround | (left1 & left2));
  // The left stone moves right into (r, c + 1): a triple in column c + 1 around it, or to its
  // right.
  const Mask aboveRight1 = neighbourIn<-1, 1>(m), aboveRight2 = neighbourIn<-2, 1>(m);
  const Mask belowRight2Rows = neighbourIn<2, 1>(m);
  const Mask columnRight =
      (aboveRight1 & (aboveRight2 | belowRight1)) | (belowRight1 & belowRight2Rows);
  right |= m & (columnRight | (right2 & neighbourIn<0, 3>(m)));
}

// The exchange of each cell with the one below it and with the one to its right, looked up rather
// than built move by move.
template <int dr, int dc>
constexpr std::array<Move, kCellCount> exchangesFromEachCell() {
  std::array<Move, kCellCount> exchanges{};
  for (int cell = 0; cell < kCellCount; ++cell) {
    const int r = cell / kBoardSize;
    const int c = cell % kBoardSize;
    exchanges[cell].rows = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(r + dr)};
    exchanges[cell].cols = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c + dc)};
  }
  return exchanges;
}
constexpr std::array<Move, kCellCount> kDownExchanges = exchangesFromEachCell<1, 0>();
constexpr std::array<Move, kCellCount> kRightExchanges = exchangesFromEachCell<0, 1>();

}  // namespace

void findValidMoves(const GameBoard& board, MoveList& moves) {
  CellMask down = 0;
  CellMask right = 0;
  forEachStoneValue(stoneBytesOf(board.cells), [&](auto m) {
    decltype(m) valueDown{};
    decltype(m) valueRight{};
    addExchangesOf(m, valueDown, valueRight);
    down |= unionOf(valueDown);
    right |= unionOf(valueRight);
  });

  // Reading order of the first cell, the downward exchange before the one to the right. Both
  // candidates of a cell are written and the end advanced past those that hold, which spares a
  // hard-to-predict branch per cell; one spare entry takes the last write.
  const auto count = static_cast<std::size_t>(countCells(down) + countCells(right));
  moves.resize(count + 1);
  Move* out = moves.data();
  for (CellMask first = down | right; first != 0; first &= first - 1) {
    const int cell = std::countr_zero(first);
    *out = kDownExchanges[cell];
    out += (down >> cell) & 1;
    *out = kRightExchanges[cell];
    out += (right >> cell) & 1;
  }
  moves.resize(count);
}

}  // namespace tessor
