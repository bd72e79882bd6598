// tessor_search_player: a Monte Carlo player for tessor_judge, a starting point for a player that
// looks ahead.
//
//   tessor_search_player [--time-ms N] [--horizon N] [--seed N]
//
// Every turn it reads "vstup.txt" (the moves left and the board) and writes its move to
// "vystup.txt", like the greedy example player (examples/cpp_player/player.cpp), but it does not
// stop at the points of the move itself. For every valid move it plays many short futures: the
// move, then greedy moves up to --horizon moves (default 20) or the end of the match, whichever
// comes first, with the unknown refill stones drawn at random (colours 1 to 6, a fresh draw for
// every stone). It answers the move whose futures score most on average. Futures are played round
// by round, one for each move, until --time-ms (default 1000) has passed since the program
// started, so the budget holds however many moves there are; the judge allows 5000 ms.
//
// The k-th future of every move draws its stones from the same seed, so the moves are compared on
// the same luck (common random numbers), which lets far fewer futures tell them apart. The seed
// comes from the board and the moves left, so the same turn gives the same answer; --seed N mixes
// N into it.
//
// What search buys: a greedy player takes the move that scores most now, even when it leaves a
// board that soon has no valid move, and the match ends early with every move left unplayed.
// The futures see that end coming. The measured gain over the greedy player is in
// docs/writing-a-player.md.
//
// Ideas for a better player:
// - A better playout policy (greedy with a look at the next move, or avoid moves that empty the
//   board's bottom) makes each future more like the real match.
// - Spend futures where they matter: drop moves whose mean is clearly behind (successive halving,
//   or a bandit rule such as UCB) instead of giving every move the same number.
// - Threads: each needs a Simulator of its own; the judge counts wall time, not processor time.
// - The refill sequences are rings: a player that notes the stones it saw fall (in a file of its
//   own, since it starts afresh every turn) can predict them once a column has gone round.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime_exception.h"
#include "files/ai_input.h"
#include "files/answer_file.h"
#include "rules/search.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int timeMs = 1000;
  int horizon = 20;
  std::uint64_t seed = 0;
};

std::optional<long long> parseNumber(const std::string& text, long long lowest, long long highest) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (name == "--time-ms") {
      const auto number = parseNumber(value, 0, 4500);
      if (!number) return std::nullopt;
      options.timeMs = static_cast<int>(*number);
    } else if (name == "--horizon") {
      const auto number = parseNumber(value, 0, 1000);
      if (!number) return std::nullopt;
      options.horizon = static_cast<int>(*number);
    } else if (name == "--seed") {
      const auto number = parseNumber(value, 0, 999999999999999999LL);
      if (!number) return std::nullopt;
      options.seed = static_cast<std::uint64_t>(*number);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// The same turn gives the same seed: the board's stones, the moves left and the option.
std::uint64_t turnSeed(const tessor::SearchBoard& board, std::int32_t movesLeft,
                       std::uint64_t seed) {
  std::uint64_t hash = 1469598103934665603ULL ^ seed;
  for (const std::uint8_t stone : board.cells) hash = (hash ^ stone) * 1099511628211ULL;
  return (hash ^ static_cast<std::uint64_t>(movesLeft)) * 1099511628211ULL;
}

tessor::Move chooseMove(const tessor::SearchBoard& board, std::int32_t movesLeft,
                        const Options& options, Clock::time_point deadline) {
  tessor::Simulator simulator = tessor::sampledRefills(0);
  tessor::MoveList moves;
  tessor::findValidMoves(simulator, board, moves);
  if (moves.size() == 1) return moves.front();

  // The moves after this one that a future plays: the rest of the match, at most the horizon.
  const int futureMoves = std::min<std::int64_t>(options.horizon, std::int64_t{movesLeft} - 1);
  const std::uint64_t seed = turnSeed(board, movesLeft, options.seed);
  std::vector<long long> totals(moves.size(), 0);
  long long rounds = 0;
  // At least one round, so that every move has a future even on a tiny budget.
  do {
    for (std::size_t i = 0; i < moves.size(); ++i) {
      tessor::reseed(simulator, seed + static_cast<std::uint64_t>(rounds));
      tessor::SearchBoard future = board;
      try {
        int points = tessor::applyMove(simulator, future, moves[i]);
        points +=
            tessor::playout(simulator, future, tessor::PlayoutPolicy::kGreedy, futureMoves).points;
        totals[i] += points;
      } catch (const tessor::RuntimeException&) {
        // A drawn cascade that never settles: in a match it would end the game, so it scores 0.
      }
    }
    ++rounds;
  } while (Clock::now() < deadline);

  std::size_t best = 0;
  for (std::size_t i = 1; i < moves.size(); ++i) {
    if (totals[i] > totals[best]) best = i;  // strictly more: the earlier move keeps a tie
  }
  return moves[best];
}

}  // namespace

int main(int argc, char** argv) {
  const Clock::time_point start = Clock::now();
  const std::optional<Options> options = parseOptions(argc, argv);
  if (!options) {
    std::cerr << "Pouziti: tessor_search_player [--time-ms 0-4500] [--horizon 0-1000] "
                 "[--seed N]"
              << std::endl;
    return 2;
  }
  std::int32_t movesLeft = 0;
  tessor::SearchBoard board;
  try {
    std::ifstream input(tessor::kAiInputFileName, std::ios::binary);
    if (!input.is_open()) throw tessor::RuntimeException("");
    const tessor::AiInput read = tessor::readAiInput(input);
    movesLeft = read.movesLeft;
    board.cells = read.cells;
  } catch (const tessor::RuntimeException&) {
    std::cerr << "Nelze nacist hraci plochu ze souboru vstup.txt!" << std::endl;
    return 1;
  }
  tessor::Simulator counter = tessor::unknownRefills();
  if (tessor::countValidMoves(counter, board) == 0) {
    // The judge asks only while a valid move exists; with none, any answer would be illegal.
    std::cerr << "Hraci plocha nenabizi zadny platny tah!" << std::endl;
    return 1;
  }
  const tessor::Move move =
      chooseMove(board, movesLeft, *options, start + std::chrono::milliseconds(options->timeMs));
  if (!tessor::writeAnswerFile(move, tessor::kAiAnswerFileName)) {
    std::cerr << "Nelze zapsat tah do souboru vystup.txt!" << std::endl;
    return 1;
  }
  return 0;
}
