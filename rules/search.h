#pragma once

// What a player that searches needs from the rules: a board it can copy for nothing, moves played
// on it with the refills it assumes, the valid moves left, and playouts. Every move goes through
// the one engine (findValidMoves and applyMove), so a search sees exactly what the judge would do
// with the stones the search knows.
//
// A player never sees the refill sequences: vstup.txt holds the board only. A Simulator therefore
// plays its moves under one of three assumptions about the stones that fall in:
// - unknown refills: every emptied cell receives kUnknownStone, no colour at all. A move then
//   scores its own triples and the cascades of the known stones that fall, never a triple that
//   needs a stone not yet seen. Mostly that counts too little (on generated boards the real
//   refills add points to 23 % of the valid moves), and very rarely too much (one in ten
//   thousand: a real stone's triple removes a known stone that a later triple needed). The board
//   it leaves holds kUnknownStone at the top of the columns it emptied; the moves found on it use
//   known stones only (no 0 is ever part of a triple).
// - sampled refills: every emptied cell receives a colour 1 to 6 drawn from the simulator's seeded
//   random source, a fresh draw for every stone. The same seed gives the same stones, on every
//   platform. Averaging over many seeds estimates what a move is worth on average.
// - known refills: the sequences of a board file, dealt from the board's refill positions exactly
//   as the judge deals them. For tests, tools, and players that have worked the sequences out.

#include <array>
#include <cstdint>
#include <type_traits>

#include "common/constants.h"
#include "rules/game_board.h"

namespace tessor {

// The stone a search deals where it does not know what falls: 0, no colour, never in a triple.
inline constexpr std::uint8_t kUnknownStone = 0;

// A board of a search: the stones and the refill positions of a GameBoard without its refill
// sequences, which stay in the Simulator. 72 bytes, copied by plain assignment, never allocating.
struct SearchBoard {
  std::array<std::uint8_t, kCellCount> cells{};
  // The refill positions, used only with known refills; the other assumptions leave them alone.
  std::array<std::uint8_t, kBoardSize> refillPos{};

  friend bool operator==(const SearchBoard&, const SearchBoard&) = default;
};
static_assert(std::is_trivially_copyable_v<SearchBoard>, "a SearchBoard copies as plain bytes");

inline std::uint8_t cellAt(const SearchBoard& board, int row, int col) {
  return board.cells[row * kBoardSize + col];
}

enum class RefillModel { kUnknown, kSampled, kKnown };

// A small seeded generator (xoshiro256**, seeded through splitmix64): fast, and its output is
// fixed by this code alone, so a seed gives the same stones and the same playouts everywhere.
struct SearchRandom {
  std::array<std::uint64_t, 4> state{};
};
SearchRandom seededRandom(std::uint64_t seed);
std::uint64_t nextRandom(SearchRandom& random);
// A number from 0 to bound - 1 (bound from 1 to 2^32), without a modulo's bias worth mentioning.
std::uint32_t randomBelow(SearchRandom& random, std::uint32_t bound);

// The sampled model keeps, per column, a ring of this many drawn stones. Before each move the
// ring is dealt from its start, and afterwards the stones the move used are drawn anew, so every
// move sees fresh stones as long as it deals at most this many into one column, which is the most
// the judge's one-byte refill position can tell apart anyway.
inline constexpr int kSampledRingLength = 256;

// The engine's workspace for a search and what it assumes about the refills. Make one with
// unknownRefills, sampledRefills or knownRefills and reuse it: after the first moves nothing it
// does allocates. Not shared between threads; give each thread its own.
struct Simulator {
  RefillModel model = RefillModel::kUnknown;
  // Draws the sampled stones and the random playouts' moves.
  SearchRandom random;
  // The board applyMove works on; its refill sequences stand for what the model deals.
  GameBoard workspace;
  // A second workspace that deals kUnknownStone only: the greedy playout judges its candidates on
  // it, as a greedy player does who cannot see the refills.
  GameBoard blindWorkspace;
  // Scratch lists, kept to avoid allocating.
  MoveList moves;
  MoveList playoutMoves;
};

Simulator unknownRefills(std::uint64_t seed = 0);
Simulator sampledRefills(std::uint64_t seed);
// Takes the refill sequences of the board (as read from a board file); the SearchBoard's refill
// positions say where each column's dealing stands. An empty sequence is refused here, and a
// refill position past its sequence's end by applyMove, both with RuntimeException.
Simulator knownRefills(const GameBoard& board, std::uint64_t seed = 0);

// Starts the random source again from seed; the sampled model also draws all its stones anew.
// Two runs after the same reseed deal the same stones and choose the same random moves.
void reseed(Simulator& simulator, std::uint64_t seed);

// The stones and the refill positions of a GameBoard.
SearchBoard toSearchBoard(const GameBoard& board);

// Plays the move on the board with the simulator's refills and returns its points, exactly as
// applyMove does, with the same errors (RuntimeException with the judge's messages): a cell off
// the board (board unchanged), an exchange that forms no triple (the exchange stays), a cascade
// beyond the bound.
int applyMove(Simulator& simulator, SearchBoard& board, Move move);

// The valid moves of the board, in the generator's order (findValidMoves). Cells holding
// kUnknownStone never take part.
void findValidMoves(Simulator& simulator, const SearchBoard& board, MoveList& moves);
int countValidMoves(Simulator& simulator, const SearchBoard& board);

// How a playout chooses its moves.
enum class PlayoutPolicy {
  // A valid move drawn uniformly from the simulator's random source.
  kRandom,
  // The valid move with the most points on the board as the player sees it (unknown refills),
  // the first in the generator's order among equals: the example player's rule. The move is
  // then played with the simulator's own refills.
  kGreedy,
};

struct PlayoutResult {
  int points = 0;
  int moves = 0;  // moves played
  // True when the playout ended because no valid move was left, false when the budget ran out.
  bool stuck = false;
};

// Plays up to moveBudget moves from the board (a copy: the caller's board is not changed), the
// way a match goes on: it stops early when no exchange of neighbours forms a triple.
PlayoutResult playout(Simulator& simulator, SearchBoard board, PlayoutPolicy policy,
                      int moveBudget);

}  // namespace tessor
