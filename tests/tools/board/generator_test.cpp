/*
 * Checks the board generator by sending its boards through the file format and back through the
 * functions that read a board file. A set of options becomes a board, formatBoardFile turns that
 * into text, and the loader must return the same cells and refills. Other tests compare two runs
 * with equal options, compare runs with and without the valid-move requirement, and pin the exact
 * bytes of a board filled by hand. Sweeps over consecutive seeds stand in for randomness, so a
 * failure can be repeated from its seed.
 */
#include "tools/board/generator.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime_exception.h"
#include "files/board_file.h"
#include "rules/valid_moves.h"

namespace {

using tessor::GameBoard;
using tessor::GeneratorOptions;

constexpr int kSeedCount = 1000;

GeneratorOptions options(std::uint64_t seed, std::size_t minLength, std::size_t maxLength,
                         bool requireValidMove = false) {
  GeneratorOptions result;
  result.seed = seed;
  result.minRefillLength = minLength;
  result.maxRefillLength = maxLength;
  result.requireValidMove = requireValidMove;
  return result;
}

// The file as the judge loads it; a refused file fails the test with the judge's own message.
GameBoard loadAsTheJudgeDoes(const std::string& text) {
  std::istringstream in(text);
  GameBoard board;
  try {
    tessor::readBoardRows(board, in);
    tessor::readRefillRows(board, in);
  } catch (const tessor::RuntimeException& error) {
    // ADD_FAILURE records the failure and carries on, which a function returning a value needs:
    // the fatal assertions of GoogleTest work only in void functions. The caller then gets the
    // board as far as it was read.
    ADD_FAILURE() << error.what() << "\n" << text;
  }
  return board;
}

bool hasValidMove(const GameBoard& board) {
  tessor::MoveList moves;
  tessor::findValidMoves(board, moves);
  return !moves.empty();
}

TEST(BoardGenerator, SameOptionsGiveTheSameFileAndSeedsDiffer) {
  std::set<std::string> files;
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    const std::string file = tessor::formatBoardFile(tessor::generateBoard(options(seed, 8, 64)));
    EXPECT_EQ(file, tessor::formatBoardFile(tessor::generateBoard(options(seed, 8, 64))));
    files.insert(file);
  }
  // The set drops equal texts, so 50 entries mean that no two of the 50 seeds gave the same file.
  EXPECT_EQ(files.size(), 50u);
}

// Every file loads in the judge's reader, every refill length lies within the bounds and both
// bounds are reached, and every colour turns up on the boards and in the refills.
TEST(BoardGenerator, EveryFileLoadsWithRefillsWithinBounds) {
  struct Bounds {
    std::size_t min;
    std::size_t max;
  };
  // Equal bounds leave one possible length, and 255 to 256 leaves two, where an end that is off by
  // one shows at once.
  for (const Bounds bounds : {Bounds{8, 8}, Bounds{8, 256}, Bounds{64, 64}, Bounds{255, 256}}) {
    std::set<std::size_t> lengths;
    std::set<int> boardColours;
    std::set<int> refillColours;
    for (std::uint64_t seed = 0; seed < kSeedCount; ++seed) {
      const GameBoard generated = tessor::generateBoard(options(seed, bounds.min, bounds.max));
      const std::string text = tessor::formatBoardFile(generated);
      const GameBoard loaded = loadAsTheJudgeDoes(text);
      ASSERT_EQ(loaded.cells, generated.cells) << text;
      ASSERT_EQ(loaded.refill, generated.refill) << text;
      for (const auto& sequence : loaded.refill) {
        lengths.insert(sequence.size());
        refillColours.insert(sequence.begin(), sequence.end());
      }
      boardColours.insert(loaded.cells.begin(), loaded.cells.end());
    }
    // The set is sorted, so its first and last elements are the shortest and longest length seen
    // over all seeds.
    EXPECT_EQ(*lengths.begin(), bounds.min);
    EXPECT_EQ(*lengths.rbegin(), bounds.max);
    EXPECT_EQ(boardColours, (std::set<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(refillColours, (std::set<int>{1, 2, 3, 4, 5, 6}));
  }
}

// Seed 564237 is the first whose board offers no valid move (about 2.5 seeds in a million do).
constexpr std::uint64_t kStuckSeed = 564237;

TEST(BoardGenerator, RequiringAValidMoveReplacesOnlyStuckBoards) {
  // The rest of the test means something only while this seed gives a stuck board, so a change in
  // the generator's random sequence stops it here.
  ASSERT_FALSE(hasValidMove(tessor::generateBoard(options(kStuckSeed, 8, 8))));
  const GameBoard replaced = tessor::generateBoard(options(kStuckSeed, 8, 8, true));
  EXPECT_TRUE(hasValidMove(replaced));
  loadAsTheJudgeDoes(tessor::formatBoardFile(replaced));
  EXPECT_EQ(tessor::formatBoardFile(replaced),
            tessor::formatBoardFile(tessor::generateBoard(options(kStuckSeed, 8, 8, true))));

  // These seeds all lie below the first stuck one, so the requirement must leave both cells and
  // refills exactly as they were.
  for (std::uint64_t seed = 0; seed < kSeedCount; ++seed) {
    const GameBoard free = tessor::generateBoard(options(seed, 8, 8));
    const GameBoard required = tessor::generateBoard(options(seed, 8, 8, true));
    ASSERT_TRUE(hasValidMove(free)) << "seed " << seed;
    EXPECT_EQ(required.cells, free.cells) << "seed " << seed;
    EXPECT_EQ(required.refill, free.refill) << "seed " << seed;
  }
}

TEST(BoardGenerator, FormatsTheBoardThenTheRefillsWithCrLf) {
  GameBoard board;
  for (int i = 0; i < tessor::kCellCount; ++i)
    board.cells[i] = static_cast<std::uint8_t>(i % 6 + 1);
  // Each column gets its own length and colour, so swapped or cut sequences show: column 0 has 8
  // ones, column 7 has 15 twos (7 % 6 + 1 = 2).
  for (int c = 0; c < tessor::kBoardSize; ++c) {
    board.refill[c].assign(8 + c, static_cast<std::uint8_t>(c % 6 + 1));
  }
  const std::string text = tessor::formatBoardFile(board);
  EXPECT_EQ(text.substr(0, 20), "12345612\r\n34561234\r\n");
  EXPECT_EQ(text.substr(80, 21), "11111111\r\n222222222\r\n");
  EXPECT_EQ(text.substr(text.size() - 17), "222222222222222\r\n");
  // Eight board rows of 8 digits and CR LF take 80 bytes; the refills take 92 digits and 16 bytes
  // of line ends, 188 in all.
  EXPECT_EQ(text.size(), 8u * 10 + (8 + 9 + 10 + 11 + 12 + 13 + 14 + 15) + 8 * 2);
}

}  // namespace
