// The fast engine in rules/ against the straightforward reference engine, move for move: the same
// valid move lists in the same order, the same points and cascade passes, the same cells and
// refill positions afterwards, and the same refusal whenever either refuses a move.
//
// The boards are random and reach well past what the judge ever sees: boards not at rest, cells
// holding 0 or bytes above 6, refill rings of 1 to 7 stones (some of one colour, which cascade for
// ever and hit the cascade bound), sequences longer than 256 (whose position wraps at 256), moves
// of non-neighbours, of a cell with itself and off the board. Play goes on after an error, since
// nothing in the interface forbids it and the board it leaves is defined.
//
// By default the test plays a few hundred thousand moves (well under a second in a release build).
// TESSOR_DIFFERENTIAL_MOVES=N plays N instead and prints its figures, for the long run:
//   TESSOR_DIFFERENTIAL_MOVES=30000000 build/release/tests/tessor_tests
//       --gtest_filter='ResolutionDifferential.*'

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/match_endings.h"
#include "rules/resolution.h"
#include "rules/valid_moves.h"
#include "tests/reference/reference_engine.h"
#include "tests/support/test_boards.h"

namespace {

using tessor::GameBoard;
using tessor::Move;
using tessor::MoveList;

using tessor::EndingKind;
using tessor::MoveResult;

MoveResult playFast(GameBoard& board, Move m) { return tessor::applyMove(board, m); }
MoveResult playReference(GameBoard& board, Move m) {
  return tessor::reference::applyMove(board, m);
}

std::string describe(const GameBoard& board) {
  std::ostringstream out;
  for (int r = 0; r < tessor::kBoardSize; ++r) {
    for (int c = 0; c < tessor::kBoardSize; ++c) out << int(tessor::cellAt(board, r, c)) << ' ';
    out << '\n';
  }
  for (int c = 0; c < tessor::kBoardSize; ++c) {
    out << "refill " << c << " (pos " << int(board.refillPos[c]) << "):";
    for (std::uint8_t stone : board.refill[c]) out << ' ' << int(stone);
    out << '\n';
  }
  return out.str();
}

std::string describe(const Move& m) {
  std::ostringstream out;
  tessor::PrintTo(m, &out);
  return out.str();
}

std::string describe(const MoveList& moves) {
  std::string text;
  for (const Move& m : moves) text += describe(m) + ' ';
  return text;
}

std::string describe(const MoveResult& o) {
  return "points " + std::to_string(o.points) + ", passes " + std::to_string(o.passes) +
         ", refused \"" + (o.refusal ? tessor::endingText(*o.refusal) : std::string()) + "\"";
}

// What a run has covered; the default run checks that every kind of case came up.
struct Figures {
  long long boards = 0;
  long long moves = 0;
  long long validMoveLists = 0;
  long long scoredMoves = 0;
  long long cascadingMoves = 0;
  long long noTriple = 0;
  long long offBoard = 0;
  long long cascadeBound = 0;
  long long wrapsAt256 = 0;
};

// Stone values: mostly colours 1 to 6, and for some boards also 0 and bytes above 6, which the
// rules treat as colours like any other.
struct Palette {
  std::vector<std::uint8_t> values;
  std::uint8_t pick(std::mt19937_64& random) const { return values[random() % values.size()]; }
};

Palette choosePalette(std::mt19937_64& random) {
  switch (random() % 8) {
    case 0:
      return {{1, 2, 3}};  // few colours: long cascades
    case 1:
      return {{0, 1, 2, 3, 4, 5, 6}};
    case 2:
      return {{0, 1, 2, 7, 200, 255}};
    case 3:
      return {{1, 2, 3, 4, 5, 6, 9}};
    default:
      return {{1, 2, 3, 4, 5, 6}};
  }
}

// A cell by cell fill that never completes a triple to its left or above it.
void fillAtRest(GameBoard& board, const Palette& palette, std::mt19937_64& random) {
  for (int r = 0; r < tessor::kBoardSize; ++r) {
    for (int c = 0; c < tessor::kBoardSize; ++c) {
      std::uint8_t stone = 0;
      for (int tries = 0; tries < 32; ++tries) {
        stone = palette.pick(random);
        const bool rowTriple = c >= 2 && tessor::cellAt(board, r, c - 1) == stone &&
                               tessor::cellAt(board, r, c - 2) == stone;
        const bool columnTriple = r >= 2 && tessor::cellAt(board, r - 1, c) == stone &&
                                  tessor::cellAt(board, r - 2, c) == stone;
        if (!rowTriple && !columnTriple) break;
      }
      tessor::cellAt(board, r, c) = stone;
    }
  }
}

std::size_t chooseRefillLength(std::mt19937_64& random) {
  static const std::size_t kLengths[] = {1, 2, 3, 5, 7, 8, 8, 9, 16, 255, 256, 257, 300, 600};
  if (random() % 3 == 0) return 8 + random() % 40;
  return kLengths[random() % std::size(kLengths)];
}

GameBoard randomBoard(std::mt19937_64& random) {
  GameBoard board;
  const Palette palette = choosePalette(random);
  if (random() % 4 == 0) {
    for (auto& cell : board.cells) cell = palette.pick(random);  // not at rest
  } else {
    fillAtRest(board, palette, random);
  }
  for (int c = 0; c < tessor::kBoardSize; ++c) {
    auto& sequence = board.refill[c];
    sequence.resize(chooseRefillLength(random));
    if (random() % 40 == 0) {
      std::fill(sequence.begin(), sequence.end(), palette.pick(random));  // one colour
    } else {
      for (auto& stone : sequence) stone = palette.pick(random);
    }
    // The position is one byte and always inside the sequence.
    const std::size_t positions = std::min<std::size_t>(sequence.size(), 256);
    board.refillPos[c] = static_cast<std::uint8_t>(random() % positions);
  }
  return board;
}

std::uint8_t offBoardCoordinate(std::mt19937_64& random) {
  static const std::uint8_t kValues[] = {8, 9, 15, 127, 128, 200, 255};
  return kValues[random() % std::size(kValues)];
}

Move chooseMove(const MoveList& valid, std::mt19937_64& random) {
  const auto cell = [&] { return static_cast<std::uint8_t>(random() % 8); };
  const unsigned kind = random() % 20;
  if (kind < 12 && !valid.empty()) return valid[random() % valid.size()];
  Move m{{cell(), cell()}, {cell(), cell()}};
  if (kind < 16) {  // a neighbour, in either order; valid or not
    m.rows[1] = m.rows[0];
    m.cols[1] = m.cols[0];
    if (random() % 2 == 0) {
      m.rows[1] = static_cast<std::uint8_t>(std::min(7, m.rows[0] + 1));
    } else {
      m.cols[1] = static_cast<std::uint8_t>(std::min(7, m.cols[0] + 1));
    }
    if (random() % 2 == 0) {
      std::swap(m.rows[0], m.rows[1]);
      std::swap(m.cols[0], m.cols[1]);
    }
  } else if (kind == 19) {
    const unsigned byte = random() % 4;
    (byte < 2 ? m.rows[byte] : m.cols[byte - 2]) = offBoardCoordinate(random);
  }
  return m;  // kinds 16 to 18: any two cells, the same one included
}

// Applies one move with both engines on two copies of the board and records the first difference.
::testing::AssertionResult sameMove(GameBoard& fast, GameBoard& reference, Move m,
                                    Figures& figures) {
  const GameBoard before = reference;
  const MoveResult fastOutcome = playFast(fast, m);
  const MoveResult referenceOutcome = playReference(reference, m);
  ++figures.moves;
  if (!(fastOutcome == referenceOutcome) || fast.cells != reference.cells ||
      fast.refillPos != reference.refillPos) {
    return ::testing::AssertionFailure()
           << "move " << describe(m) << " on\n"
           << describe(before) << "fast: " << describe(fastOutcome) << "\n"
           << describe(fast) << "reference: " << describe(referenceOutcome) << "\n"
           << describe(reference);
  }
  if (!referenceOutcome.refusal) {
    ++figures.scoredMoves;
    figures.cascadingMoves += referenceOutcome.passes > 1;
  } else if (*referenceOutcome.refusal == EndingKind::kNoTriple) {
    ++figures.noTriple;
  } else if (*referenceOutcome.refusal == EndingKind::kMoveOffBoard) {
    ++figures.offBoard;
  } else {
    ++figures.cascadeBound;
  }
  for (int c = 0; c < tessor::kBoardSize; ++c) {
    figures.wrapsAt256 +=
        reference.refill[c].size() > 256 && reference.refillPos[c] < before.refillPos[c];
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameValidMoves(const GameBoard& board, MoveList& fast,
                                          MoveList& reference, Figures& figures) {
  tessor::findValidMoves(board, fast);
  tessor::reference::findValidMoves(board, reference);
  ++figures.validMoveLists;
  if (fast != reference) {
    return ::testing::AssertionFailure() << "valid moves of\n"
                                         << describe(board) << "fast: " << describe(fast)
                                         << "\nreference: " << describe(reference);
  }
  return ::testing::AssertionSuccess();
}

// Every one of the 112 neighbour exchanges of the board, each from the same start; this shows that
// the engines refuse and accept exactly the same exchanges, not only the listed ones.
::testing::AssertionResult sameForEveryNeighbourExchange(const GameBoard& board, Figures& figures) {
  GameBoard fast = board;
  GameBoard reference = board;
  for (int r = 0; r < tessor::kBoardSize; ++r) {
    for (int c = 0; c < tessor::kBoardSize; ++c) {
      for (const auto& [dr, dc] : {std::pair{1, 0}, std::pair{0, 1}}) {
        if (r + dr >= tessor::kBoardSize || c + dc >= tessor::kBoardSize) continue;
        fast.cells = reference.cells = board.cells;
        fast.refillPos = reference.refillPos = board.refillPos;
        const long long boundsBefore = figures.cascadeBound;
        const auto result =
            sameMove(fast, reference, testing_boards::move(r, r + dr, c, c + dc), figures);
        if (!result) return result;
        if (figures.cascadeBound > boundsBefore) return result;  // the rest would loop as well
      }
    }
  }
  return ::testing::AssertionSuccess();
}

long long movesToPlay() {
  const char* text = std::getenv("TESSOR_DIFFERENTIAL_MOVES");
  return text != nullptr ? std::atoll(text) : 200000;
}

TEST(ResolutionDifferential, FastEngineEqualsTheReferenceOnRandomGames) {
  const long long target = movesToPlay();
  const bool longRun = std::getenv("TESSOR_DIFFERENTIAL_MOVES") != nullptr;
  const auto start = std::chrono::steady_clock::now();
  std::mt19937_64 random(20261222);
  Figures figures;
  // Both lists start with stale moves, which the generators must drop.
  MoveList fastMoves(5, testing_boards::move(1, 2, 3, 4));
  MoveList referenceMoves(7, testing_boards::move(4, 3, 2, 1));
  while (figures.moves < target) {
    const GameBoard start = randomBoard(random);
    GameBoard fast = start;
    GameBoard reference = start;
    ++figures.boards;
    const bool everyExchange = figures.boards % 8 == 0;
    for (int turn = 0; turn < 60; ++turn) {
      ASSERT_TRUE(sameValidMoves(reference, fastMoves, referenceMoves, figures));
      if (everyExchange && turn % 10 == 0) {
        ASSERT_TRUE(sameForEveryNeighbourExchange(reference, figures));
      }
      const Move m = chooseMove(referenceMoves, random);
      const long long boundsBefore = figures.cascadeBound;
      ASSERT_TRUE(sameMove(fast, reference, m, figures));
      // A board stopped at the cascade bound is caught in its loop: most moves would loop again.
      if (figures.cascadeBound > boundsBefore) break;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (longRun) {
    std::printf(
        "%lld moves (%lld scored, %lld cascading, %lld without a triple, %lld off the board, "
        "%lld at the cascade bound), %lld valid move lists, %lld boards, %lld wraps at 256, "
        "%.1f s\n",
        figures.moves, figures.scoredMoves, figures.cascadingMoves, figures.noTriple,
        figures.offBoard, figures.cascadeBound, figures.validMoveLists, figures.boards,
        figures.wrapsAt256, seconds);
  }
  // A run that never reached a kind of case would prove nothing about it.
  EXPECT_GT(figures.cascadingMoves, 0);
  EXPECT_GT(figures.noTriple, 0);
  EXPECT_GT(figures.offBoard, 0);
  EXPECT_GT(figures.cascadeBound, 0);
  EXPECT_GT(figures.wrapsAt256, 0);
}

// The endless cascade, built on purpose: column 0 refills with one colour only, and a triple in
// that column deals that colour's triple into rows 0 to 2 on every pass until the bound.
TEST(ResolutionDifferential, EndlessCascadeStopsAtTheSameBoard) {
  GameBoard start = testing_boards::patternBoard();
  testing_boards::setExampleRefills(start);
  start.refill[0].assign(1, 4);
  start.refillPos[0] = 0;
  tessor::cellAt(start, 0, 0) = 4;  // column 0 reads 4 2 3 4 5 6 1 2 from the top
  tessor::cellAt(start, 1, 0) = 4;
  tessor::cellAt(start, 3, 0) = 1;
  tessor::cellAt(start, 2, 1) = 4;  // moves left into (2, 0): 4 4 4 in rows 0 to 2
  GameBoard fast = start;
  GameBoard reference = start;
  Figures figures;
  ASSERT_TRUE(sameMove(fast, reference, testing_boards::move(2, 2, 0, 1), figures));
  EXPECT_EQ(figures.cascadeBound, 1);
}

}  // namespace
