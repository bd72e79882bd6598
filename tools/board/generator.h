#pragma once

// Board files from a seed: the starting board and its refill sequences.

#include <cstddef>
#include <cstdint>

#include "common/constants.h"
// The boards made here are written with the board file's writer, formatBoardFile.
#include "files/board_file.h"
#include "rules/game_board.h"

namespace tessor {

// The judge deals refill stones by a one-byte position, so a sequence longer than this would never
// be dealt past its 256th stone; the generator writes nothing the judge cannot use.
inline constexpr std::size_t kMaxUsefulRefillLength = 256;

struct GeneratorOptions {
  std::uint64_t seed = 1;
  std::size_t minRefillLength = 64;
  std::size_t maxRefillLength = 64;
  // A board without a valid move ends a match before its first turn.
  bool requireValidMove = false;
};

// The same options give the same board on every platform: the draws come from std::mt19937_64,
// whose output the standard fixes, and never pass through a standard distribution, whose output
// it does not. The board holds no triple; each refill sequence has a length within the options'
// bounds, which the caller has checked (minRefillLength >= 8, minRefillLength <= maxRefillLength).
GameBoard generateBoard(const GeneratorOptions& options);

}  // namespace tessor
