#pragma once

// The board as bit masks, for the valid move generator and move resolution: one 64-bit mask per
// stone value, bit r * 8 + c for the cell (r, c), the same order as GameBoard::cells. A row is one
// byte of the mask, so "the cell below" is a shift by 8 and "the cell to the right" a shift by 1,
// and one shift tests a neighbour for all 64 cells at once.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/constants.h"

// The portable forms below are what other targets compile; TESSOR_PORTABLE_MASKS selects them on
// x86-64 too, so that a test build can check them against the reference engine.
#if defined(__SSE2__) && !defined(TESSOR_PORTABLE_MASKS)
#define TESSOR_SSE2_MASKS 1
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && !defined(TESSOR_PORTABLE_MASKS)
#define TESSOR_MASK_PAIRS 1
#endif

namespace tessor {

using CellMask = std::uint64_t;
using Cells = std::array<std::uint8_t, kCellCount>;

#if defined(TESSOR_MASK_PAIRS)
// Two masks side by side, for two colours at once: the compiler's vector types give every shift
// and logical operation on both in one instruction where the target has vector registers, and
// two plain ones where it has not.
typedef CellMask CellMaskPair __attribute__((vector_size(16)));

inline CellMaskPair pairOf(CellMask first, CellMask second) {
#if defined(TESSOR_SSE2_MASKS)
  // Straight from the two registers; the compiler's own way goes through memory, and the vector
  // load then waits for both halves to be stored.
  return reinterpret_cast<CellMaskPair>(
      _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first)));
#else
  return CellMaskPair{first, second};
#endif
}
#endif

inline constexpr CellMask kColumnZero = 0x0101010101010101ULL;

// The cells whose column lies in first to last.
constexpr CellMask columnsBetween(int first, int last) {
  CellMask rowBits = 0;
  for (int c = first; c <= last; ++c) rowBits |= CellMask{1} << c;
  return rowBits * kColumnZero;
}

// The cells (r, c) whose cell (r + dr, c + dc) lies on the board and is in m. The column mask
// drops what a shift carries over from the neighbouring row; rows off the board shift out.
template <int dr, int dc, typename Mask>
constexpr Mask neighbourIn(Mask m) {
  constexpr int offset = dr * kBoardSize + dc;
  constexpr CellMask columns =
      columnsBetween(dc < 0 ? -dc : 0, dc > 0 ? kBoardSize - 1 - dc : kBoardSize - 1);
  if constexpr (offset >= 0) {
    return (m >> offset) & columns;
  } else {
    return (m << -offset) & columns;
  }
}

// How many cells the mask holds. Written out because without a popcount instruction in the
// target (the portable x86-64 baseline has none) std::popcount becomes a library call.
constexpr int countCells(CellMask m) {
#if defined(__POPCNT__)
  return std::popcount(m);
#else
  m = m - ((m >> 1) & 0x5555555555555555ULL);
  m = (m & 0x3333333333333333ULL) + ((m >> 2) & 0x3333333333333333ULL);
  m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((m * kColumnZero) >> 56);
#endif
}

// The 64 stones of a board in the form that the masks are built from: four vector registers
// where the target has them, else the bytes themselves. Move resolution keeps the board as eight
// row words while it works and loads them from there, word by word, so that no load has to wait
// for several smaller stores just made to the same place.
using RowWords = std::array<std::uint64_t, kBoardSize>;

#if defined(TESSOR_SSE2_MASKS)
struct StoneBytes {
  __m128i parts[4];
};

inline StoneBytes stoneBytesOf(const Cells& cells) {
  StoneBytes stones;
  for (int i = 0; i < 4; ++i) {
    stones.parts[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.data() + 16 * i));
  }
  return stones;
}

inline StoneBytes stoneBytesOf(const RowWords& rows) {
  StoneBytes stones;
  for (int i = 0; i < 4; ++i) {
    stones.parts[i] =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&rows[2 * i])),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&rows[2 * i + 1])));
  }
  return stones;
}

// The cells holding value.
inline CellMask cellsHolding(const StoneBytes& stones, std::uint8_t value) {
  const __m128i key = _mm_set1_epi8(static_cast<char>(value));
  CellMask mask = 0;
  for (int i = 0; i < 4; ++i) {
    const auto bits =
        static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(stones.parts[i], key)));
    mask |= CellMask{bits} << (16 * i);
  }
  return mask;
}

// The cells holding a byte above the last colour. A board at rest has none, but the rules treat
// any byte other than 0 as a colour, so these are handled too, one value at a time.
inline CellMask cellsAboveLastColour(const StoneBytes& stones) {
  const __m128i last = _mm_set1_epi8(static_cast<char>(kLastColour));
  const __m128i zero = _mm_setzero_si128();
  CellMask mask = 0;
  for (int i = 0; i < 4; ++i) {
    // Saturating subtraction leaves 0 exactly for the bytes up to the last colour.
    const __m128i upToLast = _mm_cmpeq_epi8(_mm_subs_epu8(stones.parts[i], last), zero);
    const auto bits = static_cast<std::uint16_t>(~_mm_movemask_epi8(upToLast));
    mask |= CellMask{bits} << (16 * i);
  }
  return mask;
}

// Whether no stone is above the last colour, as on every board at rest.
inline bool noneAboveLastColour(const StoneBytes& stones) {
  const __m128i top = _mm_max_epu8(_mm_max_epu8(stones.parts[0], stones.parts[1]),
                                   _mm_max_epu8(stones.parts[2], stones.parts[3]));
  const __m128i over = _mm_subs_epu8(top, _mm_set1_epi8(static_cast<char>(kLastColour)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128())) == 0xFFFF;
}

// The cells whose stone has bit b set: a shift moves that bit of every byte to the byte's top,
// where the byte mask instruction reads it.
template <int b>
CellMask bitPlane(const StoneBytes& stones) {
  CellMask mask = 0;
  for (int i = 0; i < 4; ++i) {
    const auto bits =
        static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_slli_epi16(stones.parts[i], 7 - b)));
    mask |= CellMask{bits} << (16 * i);
  }
  return mask;
}

// The masks of the six colours. When no stone is above the last colour, every stone fits in three
// bits and its colour is read off the three bit planes, which is cheaper than six comparisons.
inline std::array<CellMask, kLastColour> colourMasksOf(const StoneBytes& stones, bool plain) {
  std::array<CellMask, kLastColour> colours;
  if (plain) {
    const std::array<CellMask, 3> planes = {bitPlane<0>(stones), bitPlane<1>(stones),
                                            bitPlane<2>(stones)};
    for (int colour = kFirstColour; colour <= kLastColour; ++colour) {
      CellMask mask = ~CellMask{0};
      for (int b = 0; b < 3; ++b) mask &= ((colour >> b) & 1) ? planes[b] : ~planes[b];
      colours[colour - 1] = mask;
    }
  } else {
    for (int colour = kFirstColour; colour <= kLastColour; ++colour) {
      colours[colour - 1] = cellsHolding(stones, static_cast<std::uint8_t>(colour));
    }
  }
  return colours;
}

inline std::uint8_t stoneAt(const StoneBytes& stones, int cell) {
  alignas(16) std::array<std::uint8_t, 16> part;
  _mm_store_si128(reinterpret_cast<__m128i*>(part.data()), stones.parts[cell / 16]);
  return part[cell % 16];
}
#else
struct StoneBytes {
  Cells cells;
};

inline StoneBytes stoneBytesOf(const Cells& cells) { return {cells}; }

inline StoneBytes stoneBytesOf(const RowWords& rows) {
  StoneBytes stones;
  std::memcpy(stones.cells.data(), rows.data(), sizeof rows);
  return stones;
}

inline CellMask cellsHolding(const StoneBytes& stones, std::uint8_t value) {
  CellMask mask = 0;
  for (int i = 0; i < kCellCount; ++i) mask |= CellMask{stones.cells[i] == value} << i;
  return mask;
}

inline CellMask cellsAboveLastColour(const StoneBytes& stones) {
  CellMask mask = 0;
  for (int i = 0; i < kCellCount; ++i) mask |= CellMask{stones.cells[i] > kLastColour} << i;
  return mask;
}

inline bool noneAboveLastColour(const StoneBytes& stones) {
  for (std::uint8_t stone : stones.cells) {
    if (stone > kLastColour) return false;
  }
  return true;
}

inline std::array<CellMask, kLastColour> colourMasksOf(const StoneBytes& stones, bool) {
  std::array<CellMask, kLastColour> colours;
  for (int colour = kFirstColour; colour <= kLastColour; ++colour) {
    colours[colour - 1] = cellsHolding(stones, static_cast<std::uint8_t>(colour));
  }
  return colours;
}

inline std::uint8_t stoneAt(const StoneBytes& stones, int cell) { return stones.cells[cell]; }
#endif

// Calls visit(mask) for the cells of every stone value other than 0 on the board: the six colours
// (two at a time where the compiler has vector types; a mask may be empty), then one by one every
// other byte value that occurs. Masks of different values never share a cell.
template <typename Visit>
inline void forEachStoneValue(const StoneBytes& stones, Visit visit) {
  const bool plain = noneAboveLastColour(stones);
  const std::array<CellMask, kLastColour> colours = colourMasksOf(stones, plain);
#if defined(TESSOR_MASK_PAIRS)
  for (int i = 0; i < kLastColour; i += 2) visit(pairOf(colours[i], colours[i + 1]));
#else
  for (CellMask colour : colours) visit(colour);
#endif
  if (plain) return;
  for (CellMask others = cellsAboveLastColour(stones); others != 0;) {
    const CellMask same = cellsHolding(stones, stoneAt(stones, std::countr_zero(others)));
    visit(same);
    others &= ~same;
  }
}

// The union of the masks that forEachStoneValue passed in one or two at a time.
inline CellMask unionOf(CellMask m) { return m; }
#if defined(TESSOR_MASK_PAIRS)
inline CellMask unionOf(CellMaskPair m) { return m[0] | m[1]; }
#endif

}  // namespace tessor
