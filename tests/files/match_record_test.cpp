#include "files/match_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/constants.h"
#include "common/runtime_exception.h"
#include "tests/support/files.h"
#include "tests/support/test_boards.h"
#include "tests/support/worked_record.h"

namespace {

using tessor::MatchRecord;
using tessor::RecordTurn;
using testing_support::joinLines;
using testing_support::rowsOf;
using testing_support::workedRecord;
using testing_support::workedRecordWith;

const std::vector<std::string> kFirstBoard = {"11234562", "34146123", "56351234", "23462345",
                                              "56351234", "23462345", "56351234", "23462345"};
const std::vector<std::string> kSecondBoard = {"56434562", "34246123", "56351234", "23462345",
                                               "56351234", "23462345", "56351234", "23462345"};

RecordTurn turn(std::int32_t movesLeft, const std::vector<std::string>& rows) {
  RecordTurn t;
  t.movesLeft = movesLeft;
  t.cells = testing_boards::boardFromRows(rows).cells;
  return t;
}

// The worked match of two moves, 3 1 3 2 after 153 ms and 4 1 4 2 after 147 ms, 3 points each.
MatchRecord workedMatch() {
  MatchRecord record;
  record.turns = {turn(2, kFirstBoard), turn(1, kSecondBoard)};
  record.turns[0].elapsedMs = 153;
  record.turns[0].move = testing_boards::move(0, 1, 2, 2);
  record.turns[0].points = tessor::TurnPoints{3, 3};
  record.turns[1].elapsedMs = 147;
  record.turns[1].move = testing_boards::move(0, 1, 3, 3);
  record.turns[1].points = tessor::TurnPoints{3, 6};
  return record;
}

// The same match as the judge writes it.
const std::string kWorkedBytes = testing_support::readFixture("worked-record.txt");

std::string written(const MatchRecord& record) {
  std::ostringstream out;
  tessor::writeMatchRecord(out, record);
  return out.str();
}

TEST(MatchRecordFormat, WritesTheWorkedMatchAndReadsItBack) {
  EXPECT_EQ(written(workedMatch()), kWorkedBytes);
  EXPECT_EQ(tessor::parseMatchRecord(kWorkedBytes, "zaznam.txt"), workedMatch());
}

// The judge stops writing a turn at the error that ends the match: each way a last turn can be
// cut short, and the larger numbers, write and read back as the same value.
TEST(MatchRecordFormat, EveryShapeOfLastTurnRoundTrips) {
  MatchRecord large = workedMatch();
  large.turns[0].movesLeft = 2147483647;
  large.turns[1].movesLeft = 2147483646;
  large.turns[0].elapsedMs = 0;
  large.turns[1].elapsedMs = 5000;
  large.turns[0].points = tessor::TurnPoints{300, 300};
  large.turns[1].points = tessor::TurnPoints{2147483346, 2147483646};
  large.turns[1].move = testing_boards::move(7, 7, 0, 7);
  std::vector<MatchRecord> records = {large};
  for (int parts = 0; parts < 3; ++parts) {
    MatchRecord cut = workedMatch();
    RecordTurn& last = cut.turns.back();
    last.points.reset();
    if (parts < 2) last.move.reset();
    if (parts < 1) last.elapsedMs.reset();
    records.push_back(cut);
  }
  for (const MatchRecord& record : records) {
    const std::string bytes = written(record);
    EXPECT_EQ(tessor::parseMatchRecord(bytes, "zaznam.txt"), record) << bytes;
    EXPECT_EQ(written(tessor::parseMatchRecord(bytes, "zaznam.txt")), bytes);
  }
}

// The judge's lines, written as the match loop writes it, turn part by turn part.
TEST(MatchRecordFormat, TheJudgesLinesAreTheWorkedBytes) {
  std::ostringstream out;
  tessor::writeTurnStart(out, 2, testing_boards::boardFromRows(kFirstBoard).cells);
  tessor::writeTurnTime(out, 153);
  tessor::writeTurnMove(out, testing_boards::move(0, 1, 2, 2));
  tessor::writeTurnPoints(out, {3, 3});
  EXPECT_EQ(out.str(), kWorkedBytes.substr(0, kWorkedBytes.find("Pocet tahu do konce hry: 1")));
}

std::string refusalOf(const std::string& bytes) {
  try {
    tessor::parseMatchRecord(bytes, "zaznam.txt");
  } catch (const tessor::RuntimeException& error) {
    return error.what();
  }
  return "";
}

std::string withLine(int n, const std::string& text) {
  std::string bytes = kWorkedBytes;
  std::size_t start = 0;
  for (int i = 1; i < n; ++i) start = bytes.find('\n', start) + 1;
  return bytes.replace(start, bytes.find('\r', start) - start, text);
}

// The judge's limit is inclusive: a command of exactly 5000 ms keeps its turn and its line.
TEST(MatchRecordFormat, ATurnOfExactlyTheTimeLimitIsAccepted) {
  const MatchRecord record =
      tessor::parseMatchRecord(withLine(10, "Pocitacova inteligence dobehla za 5000ms"), "z");
  EXPECT_EQ(record.turns[0].elapsedMs, 5000);
}

// Every scored move forms at least one triple, so 0 points is no score the judge writes.
TEST(MatchRecordFormat, AScoredTurnOfNoPointsIsRefused) {
  EXPECT_EQ(refusalOf(withLine(12, "Pocet bodu za zvoleny tah: 0, pocet bodu celkem: 0")),
            "Soubor 'zaznam.txt' neni zaznam zapasu: radek 12: body za tah musi byt kladny "
            "nasobek 3, ne 0!");
}

// What the tournament reads from a record damaged after the match: the turns before the damage.
TEST(MatchRecordFormat, ReadingKeepsTheTurnsBeforeTheFirstBadLine) {
  const tessor::RecordReading whole = tessor::readMatchRecord(kWorkedBytes, "zaznam.txt");
  EXPECT_EQ(whole.refusal, "");
  EXPECT_EQ(whole.record, workedMatch());

  MatchRecord firstTurn = workedMatch();
  firstTurn.turns.pop_back();
  const tessor::RecordReading tail =
      tessor::readMatchRecord(kWorkedBytes + "garbage\r\n", "zaznam.txt");
  EXPECT_EQ(tail.record, workedMatch());
  EXPECT_EQ(tail.refusal,
            "Soubor 'zaznam.txt' neni zaznam zapasu: radek 25: ocekavan radek 'Pocet tahu do "
            "konce hry: <pocet>', zacatek tahu!");

  // Cut inside the second turn's board: the turn is dropped, its board being incomplete.
  const tessor::RecordReading board = tessor::readMatchRecord(
      kWorkedBytes.substr(0, kWorkedBytes.find("34246123") + 4), "zaznam.txt");
  EXPECT_EQ(board.record, firstTurn);
  EXPECT_NE(board.refusal.find("zaznam je useknuty"), std::string::npos) << board.refusal;

  // A bad score keeps its turn as far as the move.
  MatchRecord unscored = workedMatch();
  unscored.turns[1].points.reset();
  const tessor::RecordReading score = tessor::readMatchRecord(
      withLine(24, "Pocet bodu za zvoleny tah: 3, pocet bodu celkem: 7"), "zaznam.txt");
  EXPECT_EQ(score.record, unscored);
  EXPECT_NE(score.refusal.find("radek 24:"), std::string::npos) << score.refusal;

  const tessor::RecordReading empty = tessor::readMatchRecord("", "zaznam.txt");
  EXPECT_TRUE(empty.record.turns.empty());
  EXPECT_NE(empty.refusal, "");
}

TEST(MatchRecordFormat, ReadsTheWorkedMatchWithEitherLineEnd) {
  for (const std::string end : {"\r\n", "\n"}) {
    const tessor::MatchRecord record =
        tessor::parseMatchRecord(joinLines(testing_support::workedRecordLines(),
                                           testing_support::workedRecordLines().size(), end),
                                 "z");
    ASSERT_EQ(record.turns.size(), 2u);
    const tessor::RecordTurn& first = record.turns[0];
    const tessor::RecordTurn& second = record.turns[1];
    EXPECT_EQ(first.movesLeft, 2);
    EXPECT_EQ(second.movesLeft, 1);
    EXPECT_EQ(rowsOf(first.cells),
              "11234562\n34146123\n56351234\n23462345\n56351234\n23462345\n56351234\n23462345\n");
    EXPECT_EQ(rowsOf(second.cells).substr(0, 18), "56434562\n34246123\n");
    EXPECT_EQ(first.elapsedMs, 153);
    EXPECT_EQ(second.elapsedMs, 147);
    // "3 1 3 2": column 3, row 1 with column 3, row 2.
    ASSERT_TRUE(first.move);
    EXPECT_EQ(first.move->cols, (std::array<std::uint8_t, 2>{2, 2}));
    EXPECT_EQ(first.move->rows, (std::array<std::uint8_t, 2>{0, 1}));
    ASSERT_TRUE(second.move);
    EXPECT_EQ(second.move->cols, (std::array<std::uint8_t, 2>{3, 3}));
    ASSERT_TRUE(first.points && second.points);
    EXPECT_EQ(first.points->move, 3);
    EXPECT_EQ(second.points->total, 6);
    EXPECT_EQ(tessor::recordEnd(record), tessor::RecordEnd::kCompleteTurn);
    EXPECT_EQ(tessor::completeTurnCount(record), 2);
  }
}

TEST(MatchRecordFormat, RefusesWhatTheJudgeCannotHaveWritten) {
  const std::string prefix = "Soubor 'zaznam.txt' neni zaznam zapasu: radek ";
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty file", "",
       "Soubor 'zaznam.txt' neobsahuje zadny tah: zapas skoncil pred prvnim tahem a neni co "
       "prehrat!"},
      {"a board file", testing_support::readFixture("worked-board.txt"),
       prefix + "1: ocekavan radek 'Pocet tahu do konce hry: <pocet>', zacatek tahu!"},
      {"an AI input file", "2\r\n" + workedRecord(9).substr(28),
       prefix + "1: ocekavan radek 'Pocet tahu do konce hry: <pocet>', zacatek tahu!"},
      {"cut inside the last line", workedRecord().substr(0, workedRecord().size() - 2),
       prefix + "24: radek neni ukonceny, zaznam je useknuty!"},
      {"cut inside the board", workedRecord(5),
       prefix + "6: zaznam konci uprostred plochy tahu 1!"},
      {"leading zero in moves left", workedRecordWith(1, "Pocet tahu do konce hry: 02"),
       prefix + "1: ocekavan radek 'Pocet tahu do konce hry: <pocet>', zacatek tahu!"},
      {"no moves left", workedRecordWith(1, "Pocet tahu do konce hry: 0"),
       prefix + "1: pocet tahu do konce hry neni kladny!"},
      {"moves left do not count down", workedRecordWith(13, "Pocet tahu do konce hry: 5"),
       prefix + "13: pocet tahu do konce hry ma byt 1, ne 5!"},
      {"colour 7", workedRecordWith(3, "34146723"),
       prefix + "3: ocekavan radek plochy, 8 cislic 1 az 6!"},
      {"colour 0", workedRecordWith(9, "23462340"),
       prefix + "9: ocekavan radek plochy, 8 cislic 1 az 6!"},
      {"nine cells", workedRecordWith(3, "341461231"),
       prefix + "3: ocekavan radek plochy, 8 cislic 1 az 6!"},
      {"time with a space", workedRecordWith(10, "Pocitacova inteligence dobehla za 153 ms"),
       prefix + "10: ocekavan radek 'Pocitacova inteligence dobehla za <cas>ms'!"},
      {"time without a number", workedRecordWith(10, "Pocitacova inteligence dobehla za ms"),
       prefix + "10: ocekavan radek 'Pocitacova inteligence dobehla za <cas>ms'!"},
      {"time over the limit", workedRecordWith(10, "Pocitacova inteligence dobehla za 5001ms"),
       prefix + "10: cas 5001 ms je nad limitem 5000 ms, takovy tah soudce nezapisuje!"},
      {"row 9", workedRecordWith(11, "Pocitacova inteligence vratila nasledujici tah: 3 1 3 9"),
       prefix + "11: ocekavan radek 'Pocitacova inteligence vratila nasledujici tah: x1 y1 x2 "
                "y2'!"},
      {"move spacing",
       workedRecordWith(11, "Pocitacova inteligence vratila nasledujici tah: 3 1 3  2"),
       prefix + "11: ocekavan radek 'Pocitacova inteligence vratila nasledujici tah: x1 y1 x2 "
                "y2'!"},
      {"points not of triples",
       workedRecordWith(12, "Pocet bodu za zvoleny tah: 4, pocet bodu celkem: 4"),
       prefix + "12: body za tah musi byt kladny nasobek 3, ne 4!"},
      {"total does not add up",
       workedRecordWith(24, "Pocet bodu za zvoleny tah: 3, pocet bodu celkem: 7"),
       prefix + "24: pocet bodu celkem ma byt 6, ne 7!"},
      {"points line without total", workedRecordWith(12, "Pocet bodu za zvoleny tah: 3"),
       prefix + "12: ocekavan radek 'Pocet bodu za zvoleny tah: <body>, pocet bodu celkem: "
                "<celkem>'!"},
      {"an unfinished turn followed by another",
       workedRecord(10) +
           joinLines(testing_support::workedRecordLines(), 24).substr(workedRecord(12).size()),
       prefix + "11: ocekavan radek 'Pocitacova inteligence vratila nasledujici tah: x1 y1 x2 "
                "y2'!"},
      {"an empty line after the match", workedRecord() + "\r\n",
       prefix + "25: ocekavan radek 'Pocet tahu do konce hry: <pocet>', zacatek tahu!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusalOf(c.bytes), c.message) << c.name;
  }
}

}  // namespace
