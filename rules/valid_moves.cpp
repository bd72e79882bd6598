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
//
// rowPair marks the cells that a stone of this value would complete to a triple of its row
// (two such stones to its left, on both sides, or to its right), columnPair the same in its
// column. Both the stone that moves up or left and the one that moves down or right are tested
// against the same two masks, shifted to the cell the stone lands on.
template <typename Mask>
void addExchangesOf(Mask m, Mask& down, Mask& right) {
  const Mask left1 = neighbourIn<0, -1>(m), left2 = neighbourIn<0, -2>(m);
  const Mask right1 = neighbourIn<0, 1>(m), right2 = neighbourIn<0, 2>(m);
  const Mask up1 = neighbourIn<-1, 0>(m), up2 = neighbourIn<-2, 0>(m);
  const Mask down1 = neighbourIn<1, 0>(m), down2 = neighbourIn<2, 0>(m);
  const Mask leftPair = left1 & left2;
  const Mask rightPair = right1 & right2;
  const Mask upPair = up1 & up2;
  const Mask downPair = down1 & down2;
  const Mask rowPair = leftPair | (left1 & right1) | rightPair;
  const Mask columnPair = upPair | (up1 & down1) | downPair;

  // The lower stone lands on (r, c): a triple in row r, or above it in column c. The upper stone
  // lands on (r + 1, c): a triple in row r + 1, or below it in column c.
  down |= (down1 & (rowPair | upPair)) | (m & neighbourIn<1, 0>(rowPair | downPair));
  // The right stone lands on (r, c): a triple in column c, or to its left in row r. The left
  // stone lands on (r, c + 1): a triple in column c + 1, or to its right in row r.
  right |= (right1 & (columnPair | leftPair)) | (m & neighbourIn<0, 1>(columnPair | rightPair));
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
