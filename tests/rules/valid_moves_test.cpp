/*
 * Checks the move generator against short lists worked out by hand on the pattern board with a few
 * cells recoloured, and against applyMove on generated boards. Both comparisons include the order
 * of the moves: cells row by row, and at one cell the exchange downward before the one to the
 * right. The pattern board has no move of its own, so the expected moves all come from the
 * recoloured cells.
 */
#include "rules/valid_moves.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "common/runtime_exception.h"
#include "rules/resolution.h"
#include "tests/support/test_boards.h"

namespace {

using testing_boards::move;
using testing_boards::patternBoard;

struct VariantCase {
  const char* name;
  std::vector<std::pair<int, int>> cells;  // set to the colour below
  std::uint8_t colour;
  std::vector<tessor::Move> expected;
};

// GoogleTest finds this by the argument's type and prints the case's name instead of its raw
// bytes.
void PrintTo(const VariantCase& variant, std::ostream* out) { *out << variant.name; }

class ValidMovesOnPatternVariants : public ::testing::TestWithParam<VariantCase> {};

TEST_P(ValidMovesOnPatternVariants, ListsExactlyTheseMovesInOrder) {
  tessor::GameBoard board = patternBoard();
  for (auto [r, c] : GetParam().cells) tessor::cellAt(board, r, c) = GetParam().colour;
  tessor::MoveList moves;
  tessor::findValidMoves(board, moves);
  EXPECT_EQ(moves, GetParam().expected);
}

// move takes both rows and then both columns, so move(6, 7, 2, 2) exchanges (6, 2) with (7, 2). In
// that case row 7 starts 2 2 6 2, and the exchange brings a 2 into the gap: a run of four, listed
// once.
INSTANTIATE_TEST_SUITE_P(
    Boards, ValidMovesOnPatternVariants,
    ::testing::Values(VariantCase{"PatternHasNone", {}, 1, {}},
                      VariantCase{"RunOfFourAtBottom",
                                  {{7, 1}, {6, 2}},
                                  2,
                                  {move(6, 6, 1, 2), move(6, 7, 2, 2), move(7, 7, 2, 3)}},
                      VariantCase{"DownBeforeRightAtOneCell",
                                  {{3, 0}, {4, 1}},
                                  2,
                                  {move(3, 3, 0, 1), move(3, 4, 1, 1), move(3, 3, 1, 2)}},
                      VariantCase{"CrossingShape",
                                  {{5, 2}, {5, 3}, {3, 4}, {4, 4}, {5, 5}},
                                  1,
                                  {move(2, 2, 4, 5), move(4, 5, 1, 1), move(4, 4, 3, 4),
                                   move(4, 5, 4, 4), move(5, 5, 3, 4), move(5, 5, 4, 5)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidMoves, EmptiesAnEarlierListAndKeepsItsStorage) {
  tessor::GameBoard busy = patternBoard();
  tessor::cellAt(busy, 7, 1) = 2;
  tessor::cellAt(busy, 6, 2) = 2;
  tessor::MoveList moves;
  tessor::findValidMoves(busy, moves);
  ASSERT_EQ(moves.size(), 3u);
  // Comparing this pointer at the end shows that the empty result in between cleared the list
  // without giving up its buffer.
  const auto* storage = moves.data();

  tessor::findValidMoves(patternBoard(), moves);
  EXPECT_TRUE(moves.empty());
  tessor::findValidMoves(busy, moves);
  EXPECT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves.data(), storage);
}

TEST(ValidMoves, ZeroNeverCountsAsAStone) {
  // A row of zeros around a cell would look like a triple if 0 were a colour.
  tessor::GameBoard board = patternBoard();
  for (int c = 0; c < tessor::kBoardSize; ++c) tessor::cellAt(board, 0, c) = 0;
  // Exchanging (0, 3) with (1, 3) now leaves a 0 between zeros, which a plain equality check would
  // list.
  tessor::cellAt(board, 1, 3) = 0;
  tessor::MoveList moves;
  tessor::findValidMoves(board, moves);
  EXPECT_TRUE(moves.empty());
}

// On boards at rest the generator lists exactly the neighbouring exchanges that resolution
// accepts: checked against applyMove on every neighbour swap of many pseudo-random boards.
TEST(ValidMoves, AgreesWithResolutionOnBoardsAtRest) {
  std::uint32_t seed = 12345;
  auto nextColour = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The shift drops the low bits, which repeat soonest in such a generator. The first draw is
    // 54236, and 54236 % 6 + 1 makes the first cell a 3.
    return static_cast<std::uint8_t>((seed >> 16) % 6 + 1);
  };
  int boardsChecked = 0;
  int listedMoves = 0;
  while (boardsChecked < 300) {
    tessor::GameBoard board;
    for (auto& cell : board.cells) cell = nextColour();
    bool atRest = true;
    for (int r = 0; r < 8 && atRest; ++r) {
      for (int c = 0; c < 8 && atRest; ++c) {
        const auto v = tessor::cellAt(board, r, c);
        if (r <= 5 && tessor::cellAt(board, r + 1, c) == v && tessor::cellAt(board, r + 2, c) == v)
          atRest = false;
        if (c <= 5 && tessor::cellAt(board, r, c + 1) == v && tessor::cellAt(board, r, c + 2) == v)
          atRest = false;
      }
    }
    // A board that already holds a triple does not count; the seed runs on, so the next try
    // differs.
    if (!atRest) continue;
    testing_boards::setExampleRefills(board);
    ++boardsChecked;

    tessor::MoveList listed;
    tessor::findValidMoves(board, listed);
    listedMoves += static_cast<int>(listed.size());
    tessor::MoveList accepted;
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        for (auto candidate : {move(r, r + 1, c, c), move(r, r, c, c + 1)}) {
          // Drops the 16 exchanges that would leave the board; the other 112 meet each
          // neighbouring pair once, from its upper or left cell.
          if (candidate.rows[1] > 7 || candidate.cols[1] > 7) continue;
          tessor::GameBoard copy = board;
          // Any outcome but "no triple" means the first pass found one.
          if (tessor::applyMove(copy, candidate).refusal != tessor::EndingKind::kNoTriple) {
            accepted.push_back(candidate);
          }
        }
      }
    }
    ASSERT_EQ(listed, accepted) << "board " << boardsChecked;
  }
  // Two empty lists would agree as well, so some board must have had a move.
  EXPECT_GT(listedMoves, 0);
}

}  // namespace
