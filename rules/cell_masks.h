#pragma once

// The board as bit masks, for the valid move generator and move resolution: one 64-bit mask per
// stone value, bit r * 8 + c for the cell (r, c), the same order as GameBoard::cells. A row is one
// byte of the mask, so "the cell below" is a shift by 8 and "the cell to the right" a shift by 1,
// and one shift tests a neighbour for all 64 cells at once.

#include <array>
#include <bit>
#include <cstdint>

#include "common/constants.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessor {

using CellMask = std::uint64_t;
using Cells = std::array<std::uint8_t, kCellCount>;

inline constexpr CellMask kColumnZero = 0x0101010101010101ULL;

// The cells whose column lies in first to last.
constexpr CellMask columnsBetween(int first, int last) {
  CellMask rowBits = 0;
  for (int c = first; c <= last; ++c) rowBits |= CellMask{1} << c;
  return rowBits * kColumnZero;
}

// The cells (r, c) whose cell (r + dr, c + dc) lies on the board and is in m. The column mask
// drops what a shift carries over from the neighbouring row; rows off the board shift out.
template <int dr, int dc>
constexpr CellMask neighbourIn(CellMask m) {
  constexpr int offset = dr * kBoardSize + dc;
  const CellMask shifted = offset >= 0 ? m >> offset : m << -offset;
  constexpr int first = dc < 0 ? -dc : 0;
  constexpr int last = dc > 0 ? kBoardSize - 1 - dc : kBoardSize - 1;
  return shifted & columnsBetween(first, last);
}

// The cells holding value.
inline CellMask cellsHolding(const Cells& cells, std::uint8_t value) {
#if defined(__SSE2__)
  const __m128i key = _mm_set1_epi8(static_cast<char>(value));
  CellMask mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i part = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.data() + 16 * i));
    const auto bits = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(part, key)));
    mask |= CellMask{bits} << (16 * i);
  }
  return mask;
#else
  CellMask mask = 0;
  for (int i = 0; i < kCellCount; ++i) mask |= CellMask{cells[i] == value} << i;
  return mask;
#endif
}

// The cells holding a byte above the last colour. A board at rest has none, but the rules treat
// any byte other than 0 as a colour, so these are handled too, one value at a time.
inline CellMask cellsAboveLastColour(const Cells& cells) {
#if defined(__SSE2__)
  const __m128i last = _mm_set1_epi8(static_cast<char>(kLastColour));
  const __m128i zero = _mm_setzero_si128();
  CellMask mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i part = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.data() + 16 * i));
    // Saturating subtraction leaves 0 exactly for the bytes up to the last colour.
    const __m128i upToLast = _mm_cmpeq_epi8(_mm_subs_epu8(part, last), zero);
    const auto bits = static_cast<std::uint16_t>(~_mm_movemask_epi8(upToLast));
    mask |= CellMask{bits} << (16 * i);
  }
  return mask;
#else
  CellMask mask = 0;
  for (int i = 0; i < kCellCount; ++i) mask |= CellMask{cells[i] > kLastColour} << i;
  return mask;
#endif
}

// Calls visit(mask) once for every stone value on the board other than 0: the six colours first
// (an empty mask where a colour is absent), then every other byte value that occurs.
template <typename Visit>
inline void forEachStoneValue(const Cells& cells, Visit visit) {
  for (std::uint8_t colour = kFirstColour; colour <= kLastColour; ++colour) {
    visit(cellsHolding(cells, colour));
  }
  for (CellMask others = cellsAboveLastColour(cells); others != 0;) {
    const int cell = std::countr_zero(others);
    const CellMask same = cellsHolding(cells, cells[cell]);
    visit(same);
    others &= ~same;
  }
}

}  // namespace tessor
