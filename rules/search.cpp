#include "rules/search.h"

#include <cstdint>

#include "common/runtime_exception.h"
#include "rules/resolution.h"
#include "rules/valid_moves.h"

namespace tessor {
namespace {

std::uint64_t splitMix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t rotateLeft(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

std::uint8_t randomColour(SearchRandom& random) {
  return static_cast<std::uint8_t>(kFirstColour + randomBelow(random, kLastColour));
}

// Each column's sequence is one kUnknownStone: whatever the position, it deals 0.
void dealUnknownStones(GameBoard& workspace) {
  for (auto& sequence : workspace.refill) sequence.assign(1, kUnknownStone);
  workspace.refillPos.fill(0);
}

void drawRings(Simulator& simulator) {
  for (auto& sequence : simulator.workspace.refill) {
    sequence.resize(kSampledRingLength);
    for (std::uint8_t& stone : sequence) stone = randomColour(simulator.random);
  }
}

// Draws anew the stones the last move dealt from each ring, which it dealt from the ring's
// start. A column gets at most one stone per row in a pass, so after enough passes the whole ring
// may have gone round: then all of it is drawn again.
void redrawDealtStones(Simulator& simulator, int passes) {
  GameBoard& workspace = simulator.workspace;
  const bool wholeRing = passes * kBoardSize >= kSampledRingLength;
  for (int c = 0; c < kBoardSize; ++c) {
    const int dealt = wholeRing ? kSampledRingLength : workspace.refillPos[c];
    for (int i = 0; i < dealt; ++i) workspace.refill[c][i] = randomColour(simulator.random);
  }
}

Simulator simulatorWith(RefillModel model, std::uint64_t seed) {
  Simulator simulator;
  simulator.model = model;
  simulator.random = seededRandom(seed);
  dealUnknownStones(simulator.blindWorkspace);
  if (model == RefillModel::kUnknown) dealUnknownStones(simulator.workspace);
  if (model == RefillModel::kSampled) drawRings(simulator);
  simulator.moves.reserve(2 * kBoardSize * (kBoardSize - 1));
  simulator.playoutMoves.reserve(2 * kBoardSize * (kBoardSize - 1));
  return simulator;
}

// The points of the move on the board as a player sees it: unknown stones fall in.
int blindPoints(Simulator& simulator, const SearchBoard& board, Move move,
                std::array<std::uint8_t, kCellCount>& after) {
  GameBoard& blind = simulator.blindWorkspace;
  blind.cells = board.cells;
  const int points = tessor::applyMove(blind, move);
  after = blind.cells;
  return points;
}

}  // namespace

SearchRandom seededRandom(std::uint64_t seed) {
  SearchRandom random;
  for (std::uint64_t& word : random.state) word = splitMix64(seed);
  return random;
}

std::uint64_t nextRandom(SearchRandom& random) {
  auto& s = random.state;
  const std::uint64_t result = rotateLeft(s[1] * 5, 7) * 9;
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotateLeft(s[3], 45);
  return result;
}

std::uint32_t randomBelow(SearchRandom& random, std::uint32_t bound) {
  // The high 32 bits scaled to the bound: off from uniform by at most bound / 2^32.
  return static_cast<std::uint32_t>(((nextRandom(random) >> 32) * bound) >> 32);
}

Simulator unknownRefills(std::uint64_t seed) { return simulatorWith(RefillModel::kUnknown, seed); }

Simulator sampledRefills(std::uint64_t seed) { return simulatorWith(RefillModel::kSampled, seed); }

Simulator knownRefills(const GameBoard& board, std::uint64_t seed) {
  for (const auto& sequence : board.refill) {
    if (sequence.empty()) throw RuntimeException("Doplnovaci rada sloupce je prazdna!");
  }
  Simulator simulator = simulatorWith(RefillModel::kKnown, seed);
  simulator.workspace.refill = board.refill;
  return simulator;
}

void reseed(Simulator& simulator, std::uint64_t seed) {
  simulator.random = seededRandom(seed);
  if (simulator.model == RefillModel::kSampled) drawRings(simulator);
}

SearchBoard toSearchBoard(const GameBoard& board) {
  SearchBoard searchBoard;
  searchBoard.cells = board.cells;
  searchBoard.refillPos = board.refillPos;
  return searchBoard;
}

int applyMove(Simulator& simulator, SearchBoard& board, Move move) {
  GameBoard& workspace = simulator.workspace;
  workspace.cells = board.cells;
  const bool known = simulator.model == RefillModel::kKnown;
  if (known) {
    // The engine deals refill[c][refillPos[c]]: a position past the end would read outside it.
    for (int c = 0; c < kBoardSize; ++c) {
      if (board.refillPos[c] >= workspace.refill[c].size()) {
        throw RuntimeException("Pozice v doplnovaci rade sloupce je mimo jeji delku!");
      }
    }
    workspace.refillPos = board.refillPos;
  } else {
    workspace.refillPos.fill(0);
  }
  int passes = 0;
  int points = 0;
  try {
    points = tessor::applyMove(workspace, move, passes);
  } catch (const RuntimeException&) {
    // The board follows the engine's board whatever happened; a cascade that hit the bound may
    // have dealt every ring round many times.
    board.cells = workspace.cells;
    if (known) board.refillPos = workspace.refillPos;
    if (simulator.model == RefillModel::kSampled) redrawDealtStones(simulator, kMaxCascadePasses);
    throw;
  }
  board.cells = workspace.cells;
  if (known) board.refillPos = workspace.refillPos;
  if (simulator.model == RefillModel::kSampled) redrawDealtStones(simulator, passes);
  return points;
}

void findValidMoves(Simulator& simulator, const SearchBoard& board, MoveList& moves) {
  // The generator reads the cells only.
  simulator.blindWorkspace.cells = board.cells;
  tessor::findValidMoves(simulator.blindWorkspace, moves);
}

int countValidMoves(Simulator& simulator, const SearchBoard& board) {
  findValidMoves(simulator, board, simulator.moves);
  return static_cast<int>(simulator.moves.size());
}

PlayoutResult playout(Simulator& simulator, SearchBoard board, PlayoutPolicy policy,
                      int moveBudget) {
  PlayoutResult result;
  MoveList& moves = simulator.playoutMoves;
  std::array<std::uint8_t, kCellCount> after{};
  std::array<std::uint8_t, kCellCount> bestAfter{};
  while (result.moves < moveBudget) {
    findValidMoves(simulator, board, moves);
    if (moves.empty()) {
      result.stuck = true;
      break;
    }
    if (policy == PlayoutPolicy::kRandom) {
      const Move move =
          moves[randomBelow(simulator.random, static_cast<std::uint32_t>(moves.size()))];
      result.points += applyMove(simulator, board, move);
    } else {
      Move best = moves.front();
      int bestPoints = -1;
      for (const Move& move : moves) {
        const int points = blindPoints(simulator, board, move, after);
        if (points > bestPoints) {  // strictly more: the earlier move keeps a tie
          best = move;
          bestPoints = points;
          bestAfter = after;
        }
      }
      if (simulator.model == RefillModel::kUnknown) {
        // The blind board is the board itself: no need to play the move twice.
        board.cells = bestAfter;
        result.points += bestPoints;
      } else {
        result.points += applyMove(simulator, board, best);
      }
    }
    ++result.moves;
  }
  return result;
}

}  // namespace tessor
