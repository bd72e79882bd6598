#include "judge/record.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/files.h"
#include "tests/support/test_boards.h"

namespace {

// The AI input of the worked match's last turn, as the judge writes it: 1 move left, then the board
// after 3 1 3 2.
TEST(Record, AiInputIsMovesLeftThenTheBoardWithCrLf) {
  const std::string lastInput = testing_support::readFixture("worked-last-input.txt");
  std::vector<std::string> rows = testing_support::linesOf(lastInput);
  ASSERT_EQ(rows.size(), 9u);
  rows.erase(rows.begin());
  const tessor::GameBoard board = testing_boards::boardFromRows(rows);
  std::ostringstream out;
  tessor::writeAiInput(out, 1, board);
  EXPECT_EQ(out.str(), lastInput);
  EXPECT_EQ(out.str().size(), 83u);

  std::ostringstream longer;
  tessor::writeAiInput(longer, 100, board);
  EXPECT_EQ(longer.str(), "100\r\n" + lastInput.substr(3));
}

}  // namespace
