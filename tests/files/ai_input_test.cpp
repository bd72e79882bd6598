/*
 * Pins down the byte format of the moves-left count and the eight board lines that follow it, each
 * line ended by CR LF. Expected bytes come from a worked fixture; written and read run the writer
 * and reader on strings, so the tests compare bytes and values in both directions. Malformed input
 * must raise a RuntimeException with an exact message.
 */
#include "files/ai_input.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/runtime_exception.h"
#include "tests/support/files.h"
#include "tests/support/test_boards.h"

namespace {

// The 8 board lines of the worked match's board file, as vstup.txt holds them.
std::string boardLines() { return testing_support::readFixture("worked-board.txt").substr(0, 80); }

const std::vector<std::string> kWorkedBoard = testing_support::linesOf(boardLines());

std::string written(std::int32_t movesLeft) {
  std::ostringstream out;
  tessor::writeAiInput(out, movesLeft, testing_boards::boardFromRows(kWorkedBoard));
  return out.str();
}

tessor::AiInput read(const std::string& bytes) {
  std::istringstream in(bytes);
  return tessor::readAiInput(in);
}

TEST(AiInput, IsMovesLeftThenTheBoardWithCrLf) {
  EXPECT_EQ(written(2), "2\r\n" + boardLines());
  // One digit and CR LF make 3 bytes, eight lines of 8 cells plus CR LF make 80.
  EXPECT_EQ(written(2).size(), 83u);
  EXPECT_EQ(written(100), "100\r\n" + boardLines());
}

// Write then read gives the same value; read then write gives the same bytes.
TEST(AiInput, RoundTrips) {
  for (const std::int32_t movesLeft : {1, 9, 10, 1000, 2147483647}) {
    SCOPED_TRACE(movesLeft);
    const tessor::AiInput input = read(written(movesLeft));
    EXPECT_EQ(input.movesLeft, movesLeft);
    EXPECT_EQ(input.cells, testing_boards::boardFromRows(kWorkedBoard).cells);
    tessor::GameBoard board;
    board.cells = input.cells;
    std::ostringstream again;
    tessor::writeAiInput(again, input.movesLeft, board);
    EXPECT_EQ(again.str(), written(movesLeft));
  }
}

TEST(AiInput, RefusesWhatTheJudgeDoesNotWrite) {
  const std::string board = boardLines();
  const std::string noCount = "Soubor vstup.txt neobsahuje pocet zbyvajicich tahu!";
  struct Case {
    std::string input;
    std::string message;
  };
  // 2147483648 is one past the 32-bit maximum and is answered like a missing count. Board lines
  // take 10 bytes, so substr(0, 70) keeps seven and the eighth is reported; substr(10) drops the
  // first, replaced by one that opens with three equal cells.
  const std::vector<Case> cases = {
      {"", noCount},
      {"\r\n" + board, noCount},
      {"x2\r\n" + board, noCount},
      {"-2\r\n" + board, noCount},
      {"0\r\n" + board, noCount},
      {"2147483648\r\n" + board, noCount},
      {"2\r\n", "Chybejici radek cislo 1 pri nacitani hraci plochy!"},
      {"2\r\n" + board.substr(0, 70), "Chybejici radek cislo 8 pri nacitani hraci plochy!"},
      {"2\r\n11134562\r\n" + board.substr(10),
       "Nacitana hraci plocha obsahuje stejnobarevne sledy!"},
  };
  for (const Case& c : cases) {
    try {
      read(c.input);
      // Records a failure without leaving the loop, so later cases still run.
      ADD_FAILURE() << "accepted: " << c.input;
    } catch (const tessor::RuntimeException& e) {
      EXPECT_EQ(e.what(), c.message) << c.input;
    }
  }
}

}  // namespace
