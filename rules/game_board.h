#pragma once

// The board, its refill sequences and a move: the plain structures every part shares.

#include <array>
#include <cstdint>
#include <vector>

#include "common/constants.h"

namespace tessor {

// The whole state of a game: the stones on the board and what will fall into each column.
// Cell (r, c) is cells[r * 8 + c]. A board at rest holds colours 1 to 6 only and no triple.
struct GameBoard {
  std::array<std::uint8_t, kCellCount> cells{};
  // refill[c] is dealt into column c, in order, as a ring.
  std::array<std::vector<std::uint8_t>, kBoardSize> refill;
  // The index in refill[c] of the next stone to deal. One byte on purpose: it wraps after 255,
  // so of a sequence longer than 256 stones only the first 256 are ever dealt.
  std::array<std::uint8_t, kBoardSize> refillPos{};
};

// One exchange of two cells, 0-based: (rows[0], cols[0]) with (rows[1], cols[1]).
// The cells need not be neighbours nor different; move resolution decides what is legal.
struct Move {
  std::array<std::uint8_t, 2> rows{};
  std::array<std::uint8_t, 2> cols{};

  friend bool operator==(const Move&, const Move&) = default;
};
static_assert(sizeof(Move) == 4, "a Move is four bytes: rows[0], rows[1], cols[0], cols[1]");

// The valid moves of a board in the generator's fixed order.
using MoveList = std::vector<Move>;

inline std::uint8_t& cellAt(GameBoard& board, int row, int col) {
  return board.cells[row * kBoardSize + col];
}
inline std::uint8_t cellAt(const GameBoard& board, int row, int col) {
  return board.cells[row * kBoardSize + col];
}

}  // namespace tessor
