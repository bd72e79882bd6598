/*
 * Checks reading a board file from a byte stream and writing it back. A valid text is built from
 * eight board lines and eight refill lines, and a case swaps a line or cuts the bytes to get its
 * fault. Both readers share one stream, so readBoardRows must run before readRefillRows. The load
 * helper turns their exception into text, which lets the faulty files be a plain table of bytes
 * and expected messages.
 */
#include "files/board_file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/runtime_exception.h"
#include "tests/support/test_boards.h"

namespace {

const std::vector<std::string> kBoardLines = {"15232461", "42616535", "31452214", "26315643",
                                              "64523151", "15246326", "33612454", "52134162"};
const std::vector<std::string> kRefillLines = {"1234561234", "65432165", "24613524", "3516242613",
                                               "41526341",   "52364114", "63145226", "14253621"};

std::string join(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

std::string validFile(const std::string& end = "\r\n") {
  return join(kBoardLines, end) + join(kRefillLines, end);
}

// The file with line n (1-based) replaced by the given text.
std::string withLine(int n, const std::string& text) {
  std::vector<std::string> lines = kBoardLines;
  lines.insert(lines.end(), kRefillLines.begin(), kRefillLines.end());
  lines[n - 1] = text;
  return join(lines);
}

// Loads a board file from bytes; returns the error message, or "" when it loads.
std::string load(const std::string& bytes, tessor::GameBoard& board) {
  std::istringstream in(bytes, std::ios::binary);
  try {
    tessor::readBoardRows(board, in);
    tessor::readRefillRows(board, in);
  } catch (const tessor::RuntimeException& error) {
    return error.what();
  }
  return "";
}

std::string load(const std::string& bytes) {
  tessor::GameBoard board;
  return load(bytes, board);
}

TEST(BoardFile, LoadsTheValidFile) {
  for (const std::string end : {"\r\n", "\n"}) {
    tessor::GameBoard board;
    // Nonzero positions beforehand show that loading sets them back to 0.
    board.refillPos.fill(9);
    ASSERT_EQ(load(validFile(end), board), "");
    EXPECT_EQ(testing_boards::rowsOf(board), kBoardLines);
    EXPECT_EQ(board.refill[0], (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 1, 2, 3, 4}));
    EXPECT_EQ(board.refill[3].size(), 10u);
    for (int c : {1, 2, 4, 5, 6, 7}) EXPECT_EQ(board.refill[c].size(), 8u);
    EXPECT_EQ(board.refillPos, (std::array<std::uint8_t, 8>{}));
  }
}

TEST(BoardFile, AcceptsMixedLineEndsNoFinalLineFeedAndTrailingText) {
  std::string mixed = validFile();
  mixed.replace(mixed.find("\r\n"), 2, "\n");
  EXPECT_EQ(load(mixed), "");
  std::string noFinal = validFile();
  noFinal.resize(noFinal.size() - 2);
  EXPECT_EQ(load(noFinal), "");
  EXPECT_EQ(load(validFile() + "anything at all\x01\xff\n\n"), "");
}

TEST(BoardFile, RefillLineOfAnyLengthLoads) {
  tessor::GameBoard board;
  ASSERT_EQ(load(withLine(9, std::string(100000, '3')), board), "");
  EXPECT_EQ(board.refill[0].size(), 100000u);
  ASSERT_EQ(load(withLine(16, std::string(300, '6')), board), "");
  EXPECT_EQ(board.refill[7].size(), 300u);
}

struct BadFile {
  const char* name;
  std::string bytes;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadFile.
void PrintTo(const BadFile& file, std::ostream* out) { *out << file.name; }

class BadBoardFiles : public ::testing::TestWithParam<BadFile> {};

// load gives an empty string for a file that loads, and no expected message is empty, so accepting
// a faulty file fails here too.
TEST_P(BadBoardFiles, GetTheirMessage) { EXPECT_EQ(load(GetParam().bytes), GetParam().message); }

const std::string kRun = "Nacitana hraci plocha obsahuje stejnobarevne sledy!";

INSTANTIATE_TEST_SUITE_P(
    Cases, BadBoardFiles,
    ::testing::Values(
        BadFile{"Empty", "", "Chybejici radek cislo 1 pri nacitani hraci plochy!"},
        BadFile{"FiveLines", join({kBoardLines.begin(), kBoardLines.begin() + 5}),
                "Chybejici radek cislo 6 pri nacitani hraci plochy!"},
        BadFile{"BoardOnly", join(kBoardLines),
                "Chybejici radek cislo 1 pri nacitani doplnovacich kamenu!"},
        BadFile{"BoardOnlyNoFinalLineFeed", join(kBoardLines).substr(0, 8 * 10 - 2),
                "Chybejici radek cislo 1 pri nacitani doplnovacich kamenu!"},
        BadFile{"BoardOnlyWithRun", withLine(1, "11132461").substr(0, 80), kRun},
        BadFile{"ThreeRefillLines",
                join(kBoardLines) + join({kRefillLines.begin(), kRefillLines.begin() + 3}),
                "Chybejici radek cislo 4 pri nacitani doplnovacich kamenu!"},
        BadFile{"EmptyBoardLine", withLine(3, ""), "Radek 3 hraci plochy neobsahuje 8 znaku!"},
        BadFile{"BoardLineOnlyCR", withLine(3, "\r"), "Radek 3 hraci plochy neobsahuje 8 znaku!"},
        BadFile{"EmptyRefillLine", withLine(11, ""),
                "Radek 3 popisu doplnovacich kamenu neobsahuje alespon 8 znaku!"},
        BadFile{"RefillLineOnlyCR", withLine(11, "\r"),
                "Radek 3 popisu doplnovacich kamenu neobsahuje alespon 8 znaku!"},
        BadFile{"NineDigitBoardLine", withLine(2, "426165351"),
                "Radek 2 hraci plochy neobsahuje 8 znaku!"},
        BadFile{"BoardLineDoubleCR", withLine(2, "42616535\r"),
                "Radek 2 hraci plochy neobsahuje 8 znaku!"},
        BadFile{"RefillLineDoubleCR", withLine(10, "65432165\r"),
                "Sloupec 9 radku 2 popisu doplnovacich kamenu obsahuje neplatny znak '\r'!"},
        BadFile{"SpaceInBoardLine", withLine(1, "1523 461"),
                "Sloupec 5 radku 1 hraci plochy obsahuje neplatny znak ' '!"},
        BadFile{"TrailingSpaceBoard", withLine(1, "15232461 "),
                "Radek 1 hraci plochy neobsahuje 8 znaku!"},
        BadFile{"TrailingSpaceRefill", withLine(9, "1234561234 "),
                "Sloupec 11 radku 1 popisu doplnovacich kamenu obsahuje neplatny znak ' '!"},
        BadFile{"LeftmostBadByteWins", withLine(4, "2631x6a3"),
                "Sloupec 5 radku 4 hraci plochy obsahuje neplatny znak 'x'!"},
        BadFile{"ZeroAndSeven", withLine(8, "52134170"),
                "Sloupec 7 radku 8 hraci plochy obsahuje neplatny znak '7'!"},
        BadFile{"Tab", withLine(5, "\t4523151"),
                "Sloupec 1 radku 5 hraci plochy obsahuje neplatny znak '\t'!"},
        BadFile{"HighByteIsOneByte",
                withLine(1,
                         "1523\xc3\xa9"
                         "61"),
                "Sloupec 5 radku 1 hraci plochy obsahuje neplatny znak '\xc3'!"},
        BadFile{"RefillLetter", withLine(9, "12345612x4"),
                "Sloupec 9 radku 1 popisu doplnovacich kamenu obsahuje neplatny znak 'x'!"},
        BadFile{"ShortRefillReportsLengthFirst", withLine(13, "41x"),
                "Radek 5 popisu doplnovacich kamenu neobsahuje alespon 8 znaku!"},
        BadFile{"LoneCarriageReturns", "15232461\r42616535\r31452214\r",
                "Radek 1 hraci plochy neobsahuje 8 znaku!"},
        BadFile{"ByteOrderMark", "\xef\xbb\xbf" + validFile(),
                "Radek 1 hraci plochy neobsahuje 8 znaku!"},
        BadFile{"RunBeforeBadCharacterOnlyAfterAllLines",
                withLine(1, "11132461").substr(0, 70) + "5213416x\r\n",
                "Sloupec 8 radku 8 hraci plochy obsahuje neplatny znak 'x'!"},
        BadFile{"RunBeforeRefillFault", withLine(1, "11132461").substr(0, 80) + "12\r\n", kRun},
        BadFile{"VerticalRunBottomRightCorner",
                withLine(6, "15246322").substr(0, 60) + "33612452\r\n52134162\r\n", kRun},
        BadFile{"HorizontalRunBottomRow", withLine(8, "52134666"), kRun}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardFile, NulByteEndsTheReportedMessage) {
  // what() is NUL-terminated text, so the reported message ends at the opening apostrophe.
  tessor::GameBoard board;
  // The length 8 is given because construction from a plain C string would stop at the NUL after
  // 1523. The literal is split because \0461 would be read as the octal escape \046 followed by 1.
  std::istringstream in(withLine(1, std::string("1523\0"
                                                "461",
                                                8)));
  try {
    tessor::readBoardRows(board, in);
    FAIL() << "no error";
  } catch (const tessor::RuntimeException& error) {
    EXPECT_STREQ(error.what(), "Sloupec 5 radku 1 hraci plochy obsahuje neplatny znak '");
  }
}

TEST(BoardFile, RefillReaderContinuesRightAfterBoardLineEight) {
  std::istringstream in(validFile() + "extra\r\n");
  tessor::GameBoard board;
  tessor::readBoardRows(board, in);
  tessor::readRefillRows(board, in);
  std::string rest;
  std::getline(in, rest);
  // getline removes the LF but not the CR, hence the \r. A refill reader that read past its eighth
  // line would have taken some of this text.
  EXPECT_EQ(rest, "extra\r");
}

// The writer tessor_board uses: read then write gives the same bytes, write then read the same
// board, refill sequences of every length included.
TEST(BoardFile, WriterRoundTrips) {
  tessor::GameBoard board;
  // The text read has LF ends and the text written has CRLF, so the line ends come from the writer
  // and not from the input.
  ASSERT_EQ(load(validFile("\n"), board), "");
  EXPECT_EQ(tessor::formatBoardFile(board), validFile());

  // 8 is the shortest length the reader accepts. The cells are not touched, so the board stays
  // free of runs and the new text can load.
  board.refill[2].assign(300, 6);
  board.refill[7].assign(8, 1);
  tessor::GameBoard again;
  ASSERT_EQ(load(tessor::formatBoardFile(board), again), "");
  EXPECT_EQ(again.cells, board.cells);
  EXPECT_EQ(again.refill, board.refill);
}

}  // namespace
