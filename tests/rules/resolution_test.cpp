/*
 * Checks tessor::applyMove on hand-built boards whose outcome can be worked out on paper. Tests
 * start from a striped or spelled-out board, recolour a few cells so that one exchange completes a
 * known run, then compare points, passes, stones or refill positions with literals. applyMove
 * changes the board in place, so a test that plays more than one move builds a fresh board for
 * each. The expected stones depend on the pattern and refills in testing_boards, so a change there
 * shifts the literals here.
 */
#include "rules/resolution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/constants.h"
#include "tests/support/test_boards.h"

namespace {

using testing_boards::move;
using testing_boards::rowsOf;

using tessor::EndingKind;
using tessor::MoveResult;

// Lists cells as (row, column) pairs and paints them over the pattern in one colour. The caller
// picks cells that leave exactly one exchange short of the wanted run.
tessor::GameBoard exampleBoard(std::vector<std::pair<int, int>> cells, std::uint8_t colour) {
  tessor::GameBoard board = testing_boards::patternBoard();
  testing_boards::setExampleRefills(board);
  for (auto [r, c] : cells) tessor::cellAt(board, r, c) = colour;
  return board;
}

// Row 7 starts 2 2 6 2 and a 2 sits above the 6 at (6, 2). Exchanging (6, 2) with (7, 2) therefore
// gives 2 2 2 2 in columns 0 to 3.
tessor::GameBoard runOfFourBoard() { return exampleBoard({{7, 1}, {6, 2}}, 2); }

// The empty refusal is part of the comparison, so a refused move cannot pass as a scored one even
// if its numbers agree.
MoveResult scored(int points, int passes) { return MoveResult{points, passes, std::nullopt}; }

// Columns 0 to 3 have dropped by one row and hold the dealt stones 1, 1, 2, 3 at the top; columns
// 4 to 7 are as they were.
const std::vector<std::string> kRunOfFourResult = {"11233513", "13514624", "24625135", "35136246",
                                                   "46241351", "51352462", "62463513", "13614624"};

// A run of four holds two overlapping triples, columns 0 to 2 and 1 to 3, at 3 points each. Both
// orders of naming the two cells must give the same result.
TEST(Resolution, RunOfFourScoresSixAndRefillsFromTheTop) {
  for (auto m : {move(6, 7, 2, 2), move(7, 6, 2, 2)}) {
    tessor::GameBoard board = runOfFourBoard();
    EXPECT_EQ(tessor::applyMove(board, m), scored(6, 1));
    EXPECT_EQ(rowsOf(board), kRunOfFourResult);
    EXPECT_EQ(board.refillPos, (std::array<std::uint8_t, 8>{1, 1, 1, 1, 0, 0, 0, 0}));
  }
}

// The 2 comes from (1, 3) instead of (6, 2), and the 6 goes there in return. Once the run is
// cleared, that 6 drops to (2, 3) and the 2 left at (6, 2) drops to (7, 2), the only differences
// from the usual result.
TEST(Resolution, CellsNeedNotBeNeighbours) {
  tessor::GameBoard board = runOfFourBoard();
  EXPECT_EQ(tessor::applyMove(board, move(7, 1, 2, 3)).points, 6);
  std::vector<std::string> expected = kRunOfFourResult;
  expected[2][3] = '6';
  expected[7][2] = '2';
  EXPECT_EQ(rowsOf(board), expected);
}

// The exchange puts a 1 at (5, 4), which completes a row triple in columns 2 to 4 and a column
// triple in rows 3 to 5. The shared cell counts in both triples but is emptied once, so column 4
// needs three stones, not four.
TEST(Resolution, CrossingThenCascadeAddsUpAllPasses) {
  tessor::GameBoard board = exampleBoard({{5, 2}, {5, 3}, {3, 4}, {4, 4}, {5, 5}}, 1);
  board.refillPos[4] = 6;  // column 4 wraps to its first stone during the first pass
  // Two passes found triples (6 and 3 points); the third found none.
  EXPECT_EQ(tessor::applyMove(board, move(5, 5, 4, 5)), scored(9, 2));
  EXPECT_EQ(rowsOf(board),
            (std::vector<std::string>{"13233513", "24512624", "35621135", "46133246", "51244351",
                                      "62355262", "13513513", "24624624"}));
  // Column 4 deals three stones in each pass: 6, 7, 0 and then 1, 2, 3, which leaves its position
  // at 4.
  EXPECT_EQ(board.refillPos, (std::array<std::uint8_t, 8>{0, 0, 1, 1, 4, 0, 0, 0}));
}

// Eight equal stones hold 8 - 2 = 6 overlapping triples, and 6 * 3 = 18.
TEST(Resolution, FullRowOfOneColourIsSixTriples) {
  tessor::GameBoard board =
      testing_boards::boardFromRows({"13513513", "24624624", "35135135", "46246246", "51351351",
                                     "62462462", "13513511", "11111114"});
  // Neighbouring columns start with different stones, so the dealt top row 23232323 forms no
  // triple and the 18 points come from the full row alone.
  for (int c = 0; c < 8; ++c) {
    board.refill[c] = c % 2 == 0 ? std::vector<std::uint8_t>{2, 3, 4, 5, 6, 2, 3, 4}
                                 : std::vector<std::uint8_t>{3, 4, 5, 6, 2, 3, 4, 5};
  }
  EXPECT_EQ(tessor::applyMove(board, move(6, 7, 7, 7)).points, 18);
  EXPECT_EQ(rowsOf(board)[0], "23232323");
  EXPECT_EQ(rowsOf(board)[7], "13513514");
}

// The name becomes part of the test's name, where GoogleTest accepts no spaces or punctuation.
// boardUnchanged is false where the exchange is carried out before the refusal.
struct RefusedCase {
  const char* name;
  tessor::Move move;
  EndingKind refusal;
  bool boardUnchanged;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusedCase.
void PrintTo(const RefusedCase& refused, std::ostream* out) { *out << refused.name; }

class RefusedMoves : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedMoves, ReportTheirKindAndEarnNothing) {
  const tessor::GameBoard before = runOfFourBoard();
  tessor::GameBoard board = before;
  EXPECT_EQ(tessor::applyMove(board, GetParam().move), (MoveResult{0, 0, GetParam().refusal}));
  // Holds for each refusal listed below, even when the exchange itself stays on the board: no
  // stone has been dealt.
  EXPECT_EQ(board.refillPos, before.refillPos);
  if (GetParam().boardUnchanged) {
    EXPECT_EQ(board.cells, before.cells);
  }
}

// EqualStones exchanges the 1 at (0, 0) with the 1 at (6, 0), so the cells compare equal whether
// or not the exchange is undone. The off-board cases put the bad coordinate once in the first
// cell's row and once in the second cell's column.
INSTANTIATE_TEST_SUITE_P(
    Moves, RefusedMoves,
    ::testing::Values(RefusedCase{"SameCell", move(3, 3, 3, 3), EndingKind::kNoTriple, true},
                      RefusedCase{"EqualStones", move(0, 6, 0, 0), EndingKind::kNoTriple, true},
                      RefusedCase{"NoTriple", move(0, 0, 0, 1), EndingKind::kNoTriple, false},
                      RefusedCase{"RowEight", move(8, 7, 2, 2), EndingKind::kMoveOffBoard, true},
                      RefusedCase{"SecondColumn255", move(6, 7, 2, 255), EndingKind::kMoveOffBoard,
                                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Resolution, NoTripleLeavesTheExchangeInPlace) {
  tessor::GameBoard board = runOfFourBoard();
  tessor::applyMove(board, move(0, 0, 0, 1));
  EXPECT_EQ(tessor::cellAt(board, 0, 0), 3);
  EXPECT_EQ(tessor::cellAt(board, 0, 1), 1);
}

TEST(Resolution, RefillPositionWrapsAtTheSequenceEnd) {
  // An 8-stone column deals indexes 0..7 and starts again at 0.
  tessor::GameBoard board = runOfFourBoard();
  board.refillPos[0] = 7;
  tessor::applyMove(board, move(6, 7, 2, 2));
  EXPECT_EQ(tessor::cellAt(board, 0, 0), 2);  // the stone at index 7
  EXPECT_EQ(board.refillPos[0], 0);
}

// The sequence has 300 stones, yet after index 255 the position returns to 0 and stones 256 to 299
// are not reached. The 5 at index 255 differs from its neighbours, so the check shows which stone
// was dealt.
TEST(Resolution, RefillPositionIsOneByteSoLongSequencesWrapAt256) {
  tessor::GameBoard board = runOfFourBoard();
  board.refill[0].assign(300, 4);
  board.refill[0][255] = 5;
  board.refill[0][0] = 6;
  board.refillPos[0] = 255;
  tessor::applyMove(board, move(6, 7, 2, 2));
  EXPECT_EQ(tessor::cellAt(board, 0, 0), 5);
  EXPECT_EQ(board.refillPos[0], 0);
}

TEST(Resolution, EmptiedCellsFillFromTheLowestUp) {
  // A vertical triple empties rows 5 to 7 of column 0; its five other stones fall to rows 3 to 7,
  // and rows 2, 1 and 0 receive the sequence's stones 0, 1 and 2 in that order.
  tessor::GameBoard board = testing_boards::patternBoard();
  board.refill[0] = {4, 6, 4, 6, 4, 6, 4, 6};
  for (int c = 1; c < 8; ++c) board.refill[c] = {1, 2, 3, 4, 5, 6, 1, 2};
  tessor::cellAt(board, 6, 0) = 6;
  tessor::cellAt(board, 7, 1) = 6;  // swapped into (7, 0)
  EXPECT_EQ(tessor::applyMove(board, move(7, 7, 0, 1)).points, 3);
  std::string column;
  for (int r = 0; r < 8; ++r) column += static_cast<char>('0' + tessor::cellAt(board, r, 0));
  EXPECT_EQ(column, "46412345");
}

// The points of the passes already played are dropped: the result reports 0 points along with the
// full pass count.
TEST(Resolution, EndlessCascadeIsStoppedAfterExactlyTheBoundOfPasses) {
  // Every pass deals a 5 into row 0 of columns 0 to 3, which beside the 3 in column 4 form a run
  // of four again: one stone per column and pass, for ever.
  tessor::GameBoard board = runOfFourBoard();
  for (auto& sequence : board.refill) sequence.assign(8, 5);
  EXPECT_EQ(tessor::applyMove(board, move(6, 7, 2, 2)),
            (MoveResult{0, tessor::kMaxCascadePasses, EndingKind::kEndlessCascade}));
  // The board is left as the last allowed pass left it: kMaxCascadePasses stones dealt in each of
  // the four columns, none more.
  const auto dealt = static_cast<std::uint8_t>(tessor::kMaxCascadePasses % 8);
  // Each of the four columns starts at position 0 and moves on by one per pass through 8 stones,
  // hence the remainder; a pass too many or too few would shift it by one.
  EXPECT_EQ(board.refillPos, (std::array<std::uint8_t, 8>{dealt, dealt, dealt, dealt, 0, 0, 0, 0}));
}

}  // namespace
