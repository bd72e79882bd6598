// The cost of searching: playouts per second on one core, for each refill model and policy, on
// boards of the board generator (seeds 1 to 64, a playout of at most 100 moves from each in
// turn), and the parts a search is made of: copying a board, one move, counting valid moves.
// The counter "playouts/s" is per core: the benchmark runs on one thread. Heap allocations per
// iteration are counted too; in steady state a search allocates nothing.
//
// The checksum counter sums the points of a fixed set of playouts: a signature of behaviour,
// which changes when the rules or the search change what they do.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "rules/search.h"
#include "tests/support/allocation_counter.h"
#include "tools/board/generator.h"

namespace {

constexpr int kBoards = 64;
constexpr int kPlayoutMoves = 100;

const std::vector<tessor::GameBoard>& generatedBoards() {
  static const std::vector<tessor::GameBoard> boards = [] {
    std::vector<tessor::GameBoard> list;
    for (int seed = 1; seed <= kBoards; ++seed) {
      tessor::GeneratorOptions options;
      options.seed = static_cast<std::uint64_t>(seed);
      options.requireValidMove = true;
      list.push_back(tessor::generateBoard(options));
    }
    return list;
  }();
  return boards;
}

tessor::Simulator simulatorFor(tessor::RefillModel model, const tessor::GameBoard& board) {
  switch (model) {
    case tessor::RefillModel::kUnknown:
      return tessor::unknownRefills(1);
    case tessor::RefillModel::kSampled:
      return tessor::sampledRefills(1);
    case tessor::RefillModel::kKnown:
      break;
  }
  return tessor::knownRefills(board, 1);
}

void playouts(benchmark::State& state, tessor::RefillModel model, tessor::PlayoutPolicy policy) {
  const auto& boards = generatedBoards();
  // Known refills belong to one board; the others play any board.
  tessor::Simulator simulator = simulatorFor(model, boards.front());
  std::vector<tessor::SearchBoard> starts;
  for (const auto& board : boards) starts.push_back(tessor::toSearchBoard(board));
  if (model == tessor::RefillModel::kKnown) starts.assign(1, starts.front());

  long long checksum = 0;
  for (std::size_t i = 0; i < 2 * starts.size(); ++i) {
    tessor::reseed(simulator, i);
    checksum += tessor::playout(simulator, starts[i % starts.size()], policy, kPlayoutMoves).points;
  }
  long long moves = 0;
  std::size_t next = 0;
  const long long before = allocationsSoFar();
  for (auto _ : state) {
    const tessor::PlayoutResult result =
        tessor::playout(simulator, starts[next], policy, kPlayoutMoves);
    benchmark::DoNotOptimize(result);
    moves += result.moves;
    next = next + 1 == starts.size() ? 0 : next + 1;
  }
  const long long after = allocationsSoFar();
  state.counters["playouts/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["moves/playout"] =
      static_cast<double>(moves) / static_cast<double>(state.iterations());
  state.counters["allocs/iter"] =
      static_cast<double>(after - before) / static_cast<double>(state.iterations());
  state.counters["checksum"] = static_cast<double>(checksum);
}

void BM_Playout_Unknown_Random(benchmark::State& state) {
  playouts(state, tessor::RefillModel::kUnknown, tessor::PlayoutPolicy::kRandom);
}
void BM_Playout_Unknown_Greedy(benchmark::State& state) {
  playouts(state, tessor::RefillModel::kUnknown, tessor::PlayoutPolicy::kGreedy);
}
void BM_Playout_Sampled_Random(benchmark::State& state) {
  playouts(state, tessor::RefillModel::kSampled, tessor::PlayoutPolicy::kRandom);
}
void BM_Playout_Sampled_Greedy(benchmark::State& state) {
  playouts(state, tessor::RefillModel::kSampled, tessor::PlayoutPolicy::kGreedy);
}
void BM_Playout_Known_Greedy(benchmark::State& state) {
  playouts(state, tessor::RefillModel::kKnown, tessor::PlayoutPolicy::kGreedy);
}
BENCHMARK(BM_Playout_Unknown_Random);
BENCHMARK(BM_Playout_Unknown_Greedy);
BENCHMARK(BM_Playout_Sampled_Random);
BENCHMARK(BM_Playout_Sampled_Greedy);
BENCHMARK(BM_Playout_Known_Greedy);

void BM_CopySearchBoard(benchmark::State& state) {
  tessor::SearchBoard board = tessor::toSearchBoard(generatedBoards().front());
  for (auto _ : state) {
    tessor::SearchBoard copy = board;
    benchmark::DoNotOptimize(copy);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopySearchBoard);

// One move of a search: the first valid move of each generated board, on a copy, sampled.
void BM_SampledMove(benchmark::State& state) {
  tessor::Simulator simulator = tessor::sampledRefills(1);
  std::vector<std::pair<tessor::SearchBoard, tessor::Move>> cases;
  tessor::MoveList moves;
  for (const auto& board : generatedBoards()) {
    const tessor::SearchBoard start = tessor::toSearchBoard(board);
    tessor::findValidMoves(simulator, start, moves);
    cases.emplace_back(start, moves.front());
  }
  std::size_t next = 0;
  for (auto _ : state) {
    tessor::SearchBoard copy = cases[next].first;
    benchmark::DoNotOptimize(tessor::applyMove(simulator, copy, cases[next].second));
    next = next + 1 == cases.size() ? 0 : next + 1;
  }
}
BENCHMARK(BM_SampledMove);

void BM_CountValidMoves(benchmark::State& state) {
  tessor::Simulator simulator = tessor::unknownRefills();
  std::vector<tessor::SearchBoard> boards;
  for (const auto& board : generatedBoards()) boards.push_back(tessor::toSearchBoard(board));
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tessor::countValidMoves(simulator, boards[next]));
    next = next + 1 == boards.size() ? 0 : next + 1;
  }
}
BENCHMARK(BM_CountValidMoves);

}  // namespace

BENCHMARK_MAIN();
