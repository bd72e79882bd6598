#include "files/match_record.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/runtime_exception.h"
#include "tests/support/files.h"
#include "tests/support/test_boards.h"

namespace {

using tessor::MatchRecord;
using tessor::RecordTurn;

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

}  // namespace
