// The cost of the game rules: the valid move generator on boards at rest and move resolution for
// a plain triple, a run of four and a cascading move. Every benchmark reports the heap
// allocations per iteration, counted by the benchmark's own operator new: in steady state both
// operations must allocate nothing. Each runs twice, on the fast engine of the product (<Fast>)
// and on the straightforward reference engine that the tests check it against (<Reference>), so
// one run shows both side by side. BM_RandomTurn is a whole turn of a random game (the valid
// moves, then one of them), as a searching player spends it.
//
// It also plays many random games and reports the longest cascade they reached, the figure that
// the cascade bound kMaxCascadePasses is set against.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "rules/resolution.h"
#include "rules/valid_moves.h"
#include "tests/reference/reference_engine.h"
#include "tests/support/allocation_counter.h"

namespace {

using tessor::GameBoard;
using tessor::Move;

struct Fast {
  static void findValidMoves(const GameBoard& board, tessor::MoveList& moves) {
    tessor::findValidMoves(board, moves);
  }
  static int applyMove(GameBoard& board, Move m) { return tessor::applyMove(board, m).points; }
};

struct Reference {
  static void findValidMoves(const GameBoard& board, tessor::MoveList& moves) {
    tessor::reference::findValidMoves(board, moves);
  }
  static int applyMove(GameBoard& board, Move m) {
    return tessor::reference::applyMove(board, m).points;
  }
};

GameBoard patternBoard() {
  GameBoard board;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) tessor::cellAt(board, r, c) = std::uint8_t((r + 2 * c) % 6 + 1);
  }
  const char* sequences[] = {"12345612", "12345612", "23456123", "34561234",
                             "51234655", "45612345", "56123456", "61234561"};
  for (int c = 0; c < 8; ++c) {
    for (const char* p = sequences[c]; *p; ++p) board.refill[c].push_back(std::uint8_t(*p - '0'));
  }
  return board;
}

Move move(int r1, int r2, int c1, int c2) {
  Move m;
  m.rows = {std::uint8_t(r1), std::uint8_t(r2)};
  m.cols = {std::uint8_t(c1), std::uint8_t(c2)};
  return m;
}

bool atRest(const GameBoard& b) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const auto v = tessor::cellAt(b, r, c);
      if (r <= 5 && tessor::cellAt(b, r + 1, c) == v && tessor::cellAt(b, r + 2, c) == v) {
        return false;
      }
      if (c <= 5 && tessor::cellAt(b, r, c + 1) == v && tessor::cellAt(b, r, c + 2) == v) {
        return false;
      }
    }
  }
  return true;
}

GameBoard randomBoardAtRest(std::mt19937& random, std::size_t refillLength) {
  std::uniform_int_distribution<int> colour(1, 6);
  GameBoard board;
  do {
    for (auto& cell : board.cells) cell = std::uint8_t(colour(random));
  } while (!atRest(board));
  for (auto& sequence : board.refill) {
    sequence.resize(refillLength);
    for (auto& stone : sequence) stone = std::uint8_t(colour(random));
  }
  return board;
}

void reportAllocations(benchmark::State& state, long long before) {
  state.counters["allocs/iter"] =
      benchmark::Counter(double(allocationsSoFar() - before) / double(state.iterations()));
}

template <typename Engine>
void BM_FindValidMoves(benchmark::State& state) {
  std::mt19937 random(1);
  std::vector<GameBoard> boards;
  for (int i = 0; i < 64; ++i) boards.push_back(randomBoardAtRest(random, 8));
  tessor::MoveList moves;
  Engine::findValidMoves(boards[0], moves);  // let the list grow once
  moves.reserve(112);
  std::size_t i = 0;
  long long found = 0;
  const long long before = allocationsSoFar();
  for (auto _ : state) {
    Engine::findValidMoves(boards[i++ & 63], moves);
    found += static_cast<long long>(moves.size());
    benchmark::DoNotOptimize(moves.data());
  }
  reportAllocations(state, before);
  state.counters["moves/board"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_FindValidMoves<Fast>);
BENCHMARK(BM_FindValidMoves<Reference>);

// Resets only the cells and refill positions between iterations: copying a whole GameBoard would
// copy its sequences and allocate, which is not what is measured.
template <typename Engine>
void benchApplyMove(benchmark::State& state, const GameBoard& start, Move m, int expectedPoints) {
  GameBoard board = start;
  const long long before = allocationsSoFar();
  for (auto _ : state) {
    board.cells = start.cells;
    board.refillPos = start.refillPos;
    const int points = Engine::applyMove(board, m);
    if (points != expectedPoints) state.SkipWithError("unexpected points");
    benchmark::DoNotOptimize(board.cells);
  }
  reportAllocations(state, before);
}

template <typename Engine>
void BM_ApplyMovePlainTriple(benchmark::State& state) {
  GameBoard board = patternBoard();
  tessor::cellAt(board, 6, 2) = 2;  // row 7 reads 2 4 6 2 ...; (6, 2) = 2 drops in at (7, 2)
  tessor::cellAt(board, 7, 1) = 2;
  tessor::cellAt(board, 7, 0) = 5;
  benchApplyMove<Engine>(state, board, move(6, 7, 2, 2), 3);
}
BENCHMARK(BM_ApplyMovePlainTriple<Fast>);
BENCHMARK(BM_ApplyMovePlainTriple<Reference>);

template <typename Engine>
void BM_ApplyMoveRunOfFour(benchmark::State& state) {
  GameBoard board = patternBoard();
  tessor::cellAt(board, 7, 1) = 2;
  tessor::cellAt(board, 6, 2) = 2;
  benchApplyMove<Engine>(state, board, move(6, 7, 2, 2), 6);
}
BENCHMARK(BM_ApplyMoveRunOfFour<Fast>);
BENCHMARK(BM_ApplyMoveRunOfFour<Reference>);

template <typename Engine>
void BM_ApplyMoveCascade(benchmark::State& state) {
  GameBoard board = patternBoard();
  for (auto [r, c] : {std::pair{5, 2}, {5, 3}, {3, 4}, {4, 4}, {5, 5}}) {
    tessor::cellAt(board, r, c) = 1;
  }
  board.refillPos[4] = 6;
  benchApplyMove<Engine>(state, board, move(5, 5, 4, 5), 9);
}
BENCHMARK(BM_ApplyMoveCascade<Fast>);
BENCHMARK(BM_ApplyMoveCascade<Reference>);

// One turn of a random game: the valid moves, then one of them at random, as a searching player
// plays them. A game that ends starts again from the next of 64 boards.
template <typename Engine>
void BM_RandomTurn(benchmark::State& state) {
  std::mt19937 random(3);
  std::vector<GameBoard> starts;
  for (int i = 0; i < 64; ++i) starts.push_back(randomBoardAtRest(random, 8 + random() % 40));
  GameBoard board = starts[0];
  for (auto& sequence : board.refill) sequence.reserve(64);  // the reset below never allocates
  tessor::MoveList moves;
  moves.reserve(112);
  std::size_t next = 1;
  long long points = 0;
  const long long before = allocationsSoFar();
  for (auto _ : state) {
    Engine::findValidMoves(board, moves);
    bool over = moves.empty();
    if (!over) {
      const int movePoints = Engine::applyMove(board, moves[random() % moves.size()]);
      over = movePoints == 0;  // a refused move (only an endless cascade, for a valid move)
      points += movePoints;
    }
    if (over) {
      board.cells = starts[next & 63].cells;
      for (int c = 0; c < tessor::kBoardSize; ++c) {
        board.refill[c].assign(starts[next & 63].refill[c].begin(),
                               starts[next & 63].refill[c].end());
      }
      board.refillPos = starts[next & 63].refillPos;
      ++next;
    }
  }
  benchmark::DoNotOptimize(points);
  reportAllocations(state, before);
}
BENCHMARK(BM_RandomTurn<Fast>);
BENCHMARK(BM_RandomTurn<Reference>);

// Random games on random boards and refills: how long do cascades that end get, and how often does
// a short refill ring re-form triples for ever (the game then ends at the cascade bound)?
void BM_RandomGamesCascadeDepth(benchmark::State& state) {
  int longest = 0;
  long long movesPlayed = 0;
  long long cascadingMoves = 0;
  long long endlessCascades = 0;
  std::mt19937 random(7);
  for (auto _ : state) {
    GameBoard board = randomBoardAtRest(random, 8 + random() % 40);
    tessor::MoveList moves;
    for (int turn = 0; turn < 200; ++turn) {
      tessor::findValidMoves(board, moves);
      if (moves.empty()) break;
      const tessor::MoveResult result = tessor::applyMove(board, moves[random() % moves.size()]);
      if (result.refusal) {
        ++endlessCascades;
        break;
      }
      const int passes = result.passes;
      longest = std::max(longest, passes);
      cascadingMoves += passes > 1;
      ++movesPlayed;
    }
  }
  state.counters["longest_cascade_passes"] = longest;
  state.counters["moves"] = double(movesPlayed);
  state.counters["cascading_share"] = double(cascadingMoves) / double(std::max(1LL, movesPlayed));
  state.counters["endless_cascades"] = double(endlessCascades);
}
BENCHMARK(BM_RandomGamesCascadeDepth)->Iterations(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
