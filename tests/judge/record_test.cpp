#include "judge/record.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/test_boards.h"

namespace {

const std::vector<std::string> kWorkedBoard = {"11234562", "34146123", "56351234", "23462345",
                                               "56351234", "23462345", "56351234", "23462345"};

TEST(Record, AiInputIsMovesLeftThenTheBoardWithCrLf) {
  const tessor::GameBoard board = testing_boards::boardFromRows(kWorkedBoard);
  std::ostringstream out;
  tessor::writeAiInput(out, 2, board);
  std::string expected = "2\r\n";
  for (const std::string& row : kWorkedBoard) expected += row + "\r\n";
  EXPECT_EQ(out.str(), expected);
  EXPECT_EQ(out.str().size(), 83u);

  std::ostringstream longer;
  tessor::writeAiInput(longer, 100, board);
  EXPECT_EQ(longer.str(), "100\r\n" + expected.substr(3));
}

}  // namespace
