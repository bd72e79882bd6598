#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime_exception.h"
#include "files/board_file.h"
#include "files/match_record.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/replay/board_replay.h"
#include "tools/replay/replay_page.h"

namespace {

namespace support = testing_support;

using tessor::RecordEnd;

// The worked match: two moves, each completing a triple in row 1 for 3 points, in 153 and 147 ms.
const std::vector<std::string> kWorkedRecord =
    support::linesOf(support::readFixture("worked-record.txt"));

// The board file of the worked match: its first board, and refill sequences that deal 5, 6 and 4
// into columns 1 to 3 after the first move and 1, 2 and 3 into columns 3 to 5 after the second.
const std::string kWorkedBoardFile = support::readFixture("worked-board.txt");

std::string joinLines(const std::vector<std::string>& lines, std::size_t count,
                      const std::string& end = "\r\n") {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += lines[i] + end;
  return text;
}

std::string workedRecord(std::size_t lineCount = kWorkedRecord.size()) {
  return joinLines(kWorkedRecord, lineCount);
}

// The worked record with line n (1-based) replaced.
std::string workedRecordWith(int n, const std::string& text) {
  std::vector<std::string> lines = kWorkedRecord;
  lines[n - 1] = text;
  return joinLines(lines, lines.size());
}

std::string refusal(const std::string& bytes) {
  try {
    tessor::parseMatchRecord(bytes, "zaznam.txt");
  } catch (const tessor::RuntimeException& error) {
    return error.what();
  }
  return "";
}

std::string rowsOf(const std::array<std::uint8_t, tessor::kCellCount>& cells) {
  std::string rows;
  for (int i = 0; i < tessor::kCellCount; ++i) {
    rows += static_cast<char>('0' + cells[i]);
    if (i % tessor::kBoardSize == tessor::kBoardSize - 1) rows += '\n';
  }
  return rows;
}

tessor::GameBoard workedBoard() {
  std::istringstream in(kWorkedBoardFile, std::ios::binary);
  tessor::GameBoard board;
  tessor::readBoardRows(board, in);
  tessor::readRefillRows(board, in);
  return board;
}

std::string replayRefusal(const std::string& recordBytes, const tessor::GameBoard& board) {
  try {
    tessor::replayWithBoardFile(tessor::parseMatchRecord(recordBytes, "zaznam.txt"), board,
                                "zaznam.txt", "plocha.txt");
  } catch (const tessor::RuntimeException& error) {
    return error.what();
  }
  return "";
}

TEST(MatchRecord, ReadsTheWorkedMatchWithEitherLineEnd) {
  for (const std::string end : {"\r\n", "\n"}) {
    const tessor::MatchRecord record =
        tessor::parseMatchRecord(joinLines(kWorkedRecord, kWorkedRecord.size(), end), "z");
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
    EXPECT_EQ(tessor::recordEnd(record), RecordEnd::kCompleteTurn);
    EXPECT_EQ(tessor::completeTurnCount(record), 2);
  }
}

// A match that ended on an error leaves the lines of its last turn written before the error.
TEST(MatchRecord, TellsHowAnUnfinishedLastTurnEnds) {
  struct Case {
    std::size_t lines;
    RecordEnd end;
    std::size_t turns;
    std::string kind;
    std::string mentions;  // what the ending text must quote from the record
  };
  const std::vector<Case> cases = {
      {12, RecordEnd::kCompleteTurn, 1, "stopped",
       "po tahu 1, ale pocet tahu do konce hry byl jeste 1"},
      {21, RecordEnd::kNoTime, 2, "noTime", "neuvadi cas programu"},
      {22, RecordEnd::kNoMove, 2, "noMove", "dobehl za 147 ms"},
      {23, RecordEnd::kMoveNotApplied, 2, "moveNotApplied", "vratil tah 4 1 4 2"},
      {24, RecordEnd::kCompleteTurn, 2, "allMoves", "vsechny tahy zapasu (2), body celkem: 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    tessor::ReplayInput input;
    input.record = tessor::parseMatchRecord(workedRecord(c.lines), "zaznam.txt");
    EXPECT_EQ(tessor::recordEnd(input.record), c.end);
    EXPECT_EQ(input.record.turns.size(), c.turns);
    const tessor::MatchEnding ending = tessor::describeEnding(input);
    EXPECT_EQ(ending.kind, c.kind);
    EXPECT_NE(ending.text.find(c.mentions), std::string::npos) << ending.text;
    // The judge's own end message is not in the record, so the page must not claim one.
    EXPECT_EQ(ending.text.find("Hra byla ukoncena"), std::string::npos) << ending.text;
  }
}

TEST(MatchRecord, RefusesWhatTheJudgeCannotHaveWritten) {
  const std::string prefix = "Soubor 'zaznam.txt' neni zaznam zapasu: radek ";
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty file", "",
       "Soubor 'zaznam.txt' je prazdny: zapas skoncil pred prvnim tahem a neni co prehrat!"},
      {"a board file", kWorkedBoardFile,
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
       workedRecord(10) + joinLines(kWorkedRecord, 24).substr(workedRecord(12).size()),
       prefix + "11: ocekavan radek 'Pocitacova inteligence vratila nasledujici tah: x1 y1 x2 "
                "y2'!"},
      {"an empty line after the match", workedRecord() + "\r\n",
       prefix + "25: ocekavan radek 'Pocet tahu do konce hry: <pocet>', zacatek tahu!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(c.bytes), c.message) << c.name;
  }
}

TEST(BoardReplay, AddsTheBoardAfterTheLastMove) {
  const tessor::MatchRecord record = tessor::parseMatchRecord(workedRecord(), "zaznam.txt");
  const std::optional<tessor::ReplayedEnd> replayed =
      tessor::replayWithBoardFile(record, workedBoard(), "zaznam.txt", "plocha.txt");
  ASSERT_TRUE(replayed);
  EXPECT_EQ(rowsOf(replayed->cells),
            "56123562\n34236123\n56351234\n23462345\n56351234\n23462345\n56351234\n23462345\n");
  EXPECT_TRUE(replayed->validMoveLeft);

  // The board of an unfinished last turn is in the record already.
  EXPECT_FALSE(tessor::replayWithBoardFile(tessor::parseMatchRecord(workedRecord(23), "z"),
                                           workedBoard(), "z", "p"));
}

TEST(BoardReplay, RefusesARecordOfAnotherBoard) {
  const std::string prefix = "Zaznam 'zaznam.txt' nepatri k souboru plochy 'plocha.txt': tah ";
  tessor::GameBoard otherStart = workedBoard();
  std::swap(otherStart.cells[6], otherStart.cells[7]);
  EXPECT_EQ(replayRefusal(workedRecord(), otherStart), prefix + "1: pocatecni plocha se lisi!");
  EXPECT_EQ(replayRefusal(workedRecordWith(15, "34246132"), workedBoard()),
            prefix + "2: plocha se lisi od prehraneho tahu!");
  std::vector<std::string> lines = kWorkedRecord;
  lines[11] = "Pocet bodu za zvoleny tah: 6, pocet bodu celkem: 6";
  lines[23] = "Pocet bodu za zvoleny tah: 3, pocet bodu celkem: 9";
  EXPECT_EQ(replayRefusal(joinLines(lines, lines.size()), workedBoard()),
            prefix + "1: tah ma 3 bodu, zaznam uvadi 6!");
  EXPECT_EQ(
      replayRefusal(workedRecordWith(11, "Pocitacova inteligence vratila nasledujici tah: 8 8 8 8"),
                    workedBoard()),
      prefix +
          "1: tah nelze na teto plose provest (Zvoleny tah nevytvori zadnou stejnobarevnou "
          "trojici v rade!)!");
}

TEST(ReplayPage, TellsTheEndFromTheBoardFileOnlyWhenItIsGiven) {
  tessor::ReplayInput input;
  input.record = tessor::parseMatchRecord(workedRecord(12), "zaznam.txt");
  EXPECT_EQ(tessor::describeEnding(input).kind, "stopped");
  input.boardFileGiven = true;
  input.replayed = tessor::ReplayedEnd{input.record.turns[0].cells, false};
  EXPECT_EQ(tessor::describeEnding(input).kind, "noValidMove");
  input.replayed->validMoveLeft = true;
  const tessor::MatchEnding ending = tessor::describeEnding(input);
  EXPECT_EQ(ending.kind, "stopped");
  EXPECT_NE(ending.text.find("platne tahy zbyvaly"), std::string::npos) << ending.text;
}

TEST(ReplayPage, EmbedsTheMatchAsData) {
  tessor::ReplayInput input;
  input.title = "zaznam.txt";
  input.record = tessor::parseMatchRecord(workedRecord(23), "zaznam.txt");
  EXPECT_EQ(tessor::replayDataJson(input),
            "{\"title\":\"zaznam.txt\",\"timeLimitMs\":5000,\"turns\":["
            "{\"left\":2,\"board\":\"11234562341461235635123423462345563512342346234556351234"
            "23462345\",\"ms\":153,\"move\":[3,1,3,2],\"points\":3,\"total\":3},\n"
            "{\"left\":1,\"board\":\"56434562342461235635123423462345563512342346234556351234"
            "23462345\",\"ms\":147,\"move\":[4,1,4,2],\"points\":null,\"total\":null}],"
            "\"finalBoard\":null,\"ending\":{\"kind\":\"moveNotApplied\",\"label\":\"neplatny "
            "tah\",\"text\":\"" +
                tessor::describeEnding(input).text + "\"}}");
}

TEST(ReplayPage, IsOneSelfContainedFileThatNoDataCanBreak) {
  tessor::ReplayInput input;
  input.title = "a</script><script>alert(1)</script>\"&.txt";
  input.record = tessor::parseMatchRecord(workedRecord(), "zaznam.txt");
  const std::string page = tessor::renderReplayPage(input);
  EXPECT_EQ(page.find("{{REPLAY_DATA}}"), std::string::npos);
  EXPECT_NE(page.find("a\\u003c/script\\u003e\\u003cscript\\u003ealert(1)"), std::string::npos);
  // Only the page's own two script elements end.
  std::size_t scripts = 0;
  for (std::size_t at = page.find("</script>"); at != std::string::npos;
       at = page.find("</script>", at + 1)) {
    ++scripts;
  }
  EXPECT_EQ(scripts, 2u);
  for (const char* external : {"src=", "href=", "@import", "url(", "http:", "https:"}) {
    EXPECT_EQ(page.find(external), std::string::npos) << external;
  }
}

// The program itself, run in a fresh directory each time.
class ReplayProgram : public ::testing::Test {
 protected:
  support::RunResult replay(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TESSOR_REPLAY_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return support::runProgram(argv, dir.path());
  }

  support::TempDir dir;
};

TEST_F(ReplayProgram, WritesThePageBesideTheRecordOrWhereAsked) {
  support::writeFile(dir / "zaznam.txt", workedRecord());
  const support::RunResult beside = replay({"zaznam.txt"});
  EXPECT_EQ(beside.exitStatus, 0) << beside.err;
  EXPECT_NE(support::readFile(dir / "zaznam.html").find("\"ms\":147"), std::string::npos);

  support::writeFile(dir / "plocha.txt", kWorkedBoardFile);
  const support::RunResult asked = replay({"zaznam.txt", "-b", "plocha.txt", "-o", "match.html"});
  EXPECT_EQ(asked.exitStatus, 0) << asked.err;
  EXPECT_EQ(asked.out, "Stranka zapasu zapsana do 'match.html' (tahu v zaznamu: 2, dohrano).\n");
  EXPECT_NE(support::readFile(dir / "match.html")
                .find("\"finalBoard\":\"5612356234236123563512342346234556351234234623455635123423"
                      "462345\""),
            std::string::npos);
}

// A tournament run with --compress-records keeps zaznam.txt.gz: the same page, and beside it
// zaznam.html as for the plain record. gzip writes the file, as the tournament's job lines do.
TEST_F(ReplayProgram, ReadsARecordKeptCompressed) {
  support::writeFile(dir / "zaznam.txt", workedRecord());
  ASSERT_EQ(replay({"zaznam.txt", "-o", "plain.html"}).exitStatus, 0);
  const std::string gzip = "cd '" + dir.path().string() + "' && gzip -n zaznam.txt";
  ASSERT_EQ(std::system(gzip.c_str()), 0);
  const support::RunResult run = replay({"zaznam.txt.gz"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // The same page but for its title, the record's file name.
  std::string page = support::readFile(dir / "zaznam.html");
  const std::size_t title = page.find("\"title\":\"zaznam.txt.gz\"");
  ASSERT_NE(title, std::string::npos);
  page.replace(title, 23, "\"title\":\"zaznam.txt\"");
  EXPECT_TRUE(page == support::readFile(dir / "plain.html"));

  const std::string compressed = support::readFile(dir / "zaznam.txt.gz");
  support::writeFile(dir / "cut.gz", compressed.substr(0, compressed.size() / 2));
  const support::RunResult cut = replay({"cut.gz"});
  EXPECT_EQ(cut.exitStatus, 1);
  EXPECT_EQ(cut.err, "Soubor 'cut.gz' neni platny soubor gzip!\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "cut.html"));
}

TEST_F(ReplayProgram, RefusesWithAMessageAndLeavesNoHalfPage) {
  support::writeFile(dir / "plocha.txt", kWorkedBoardFile);
  support::writeFile(dir / "zaznam.txt", workedRecord());
  support::writeFile(dir / "old.html", "the page of an earlier match");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("zaznam.txt", dir / "link-to-record");
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"plocha.txt", "-o", "old.html"},
       1,
       "Soubor 'plocha.txt' neni zaznam zapasu: radek 1: ocekavan radek 'Pocet tahu do konce "
       "hry: <pocet>', zacatek tahu!\n"},
      {{"chybi.txt", "-o", "old.html"}, 1, "Nelze nacist soubor 'chybi.txt' se zaznamem zapasu!\n"},
      {{".", "-o", "old.html"}, 1, "Nelze nacist soubor '.' se zaznamem zapasu!\n"},
      {{"zaznam.txt", "-b", "zaznam.txt", "-o", "old.html"},
       1,
       "Soubor plochy 'zaznam.txt': Radek 1 hraci plochy neobsahuje 8 znaku!\n"},
      // Inputs that are no files: a device that never ends, a FIFO that nobody writes.
      {{"/dev/zero", "-o", "old.html"},
       1,
       "Soubor '/dev/zero' neni obycejny soubor, je to zarizeni!\n"},
      {{"fifo", "-o", "old.html"}, 1, "Soubor 'fifo' neni obycejny soubor, je to roura (FIFO)!\n"},
      {{"zaznam.txt", "-b", "fifo", "-o", "old.html"},
       1,
       "Soubor 'fifo' neni obycejny soubor, je to roura (FIFO)!\n"},
      // A page written over an input would replace it, however the input is named.
      {{"zaznam.txt", "-o", "zaznam.txt"},
       1,
       "Vystup 'zaznam.txt' (volba -o) je zaznam zapasu 'zaznam.txt': zapis by ho prepsal; "
       "zvolte jiny vystup!\n"},
      {{"link-to-record", "-o", "./zaznam.txt"},
       1,
       "Vystup './zaznam.txt' (volba -o) je zaznam zapasu 'link-to-record': zapis by ho "
       "prepsal; zvolte jiny vystup!\n"},
      {{"zaznam.txt", "-b", "plocha.txt", "-o", "plocha.txt"},
       1,
       "Vystup 'plocha.txt' (volba -o) je soubor plochy 'plocha.txt': zapis by ho prepsal; "
       "zvolte jiny vystup!\n"},
      {{"zaznam.txt", "-o", "folder"}, 1, "Nelze zapsat stranku do souboru 'folder'!\n"},
      {{"zaznam.txt", "-o", "no/such/dir/page.html"},
       1,
       "Nelze zapsat stranku do souboru 'no/such/dir/page.html'!\n"},
      {{}, 2, "Chybi soubor se zaznamem zapasu! Napoveda: tessor_replay --help\n"},
      {{"zaznam.txt", "-o"}, 2, "Volba -o vyzaduje hodnotu! Napoveda: tessor_replay --help\n"},
      {{"zaznam.txt", "--fast"}, 2, "Neznama volba '--fast'! Napoveda: tessor_replay --help\n"},
      {{"zaznam.txt", "old.html"},
       2,
       "Zaznam zapasu muze byt jen jeden, 'old.html' je navic! Napoveda: tessor_replay --help\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0] + " " + c.args.back());
    const support::RunResult run = replay(c.args);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(support::readFile(dir / "old.html"), "the page of an earlier match");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
    EXPECT_EQ(support::readFile(dir / "zaznam.txt"), workedRecord());
    EXPECT_EQ(support::readFile(dir / "plocha.txt"), kWorkedBoardFile);
  }
}

// The record as the real judge writes it, against small player scripts. A script reads the moves
// left from vstup.txt and answers the worked match's moves, or fails in its own way on the second.
TEST(ReplayOfRealMatch, ReadsWhatTheJudgeWrites) {
  struct Case {
    std::string secondAnswer;  // shell commands for the second turn
    RecordEnd end;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"echo '4 1 4 2' > vystup.txt", RecordEnd::kCompleteTurn, "allMoves"},
      {"echo '1 1 1 1' > vystup.txt", RecordEnd::kMoveNotApplied, "moveNotApplied"},
      {"echo 'tah' > vystup.txt", RecordEnd::kNoMove, "noMove"},
      {"true", RecordEnd::kNoMove, "noMove"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secondAnswer);
    support::TempDir dir;
    support::writeFile(dir / "plocha.txt", kWorkedBoardFile);
    support::writeScript(dir / "player.sh",
                         "left=$(head -n 1 vstup.txt | tr -d '\\r')\n"
                         "if [ \"$left\" = 2 ]; then echo '3 1 3 2' > vystup.txt; else " +
                             c.secondAnswer + "; fi\n");
    const support::RunResult judge =
        support::runProgram({TESSOR_JUDGE_PATH, "plocha.txt", "2", "./player.sh"}, dir.path());
    ASSERT_EQ(judge.exitStatus, 0) << judge.out << judge.err;

    const tessor::MatchRecord record =
        tessor::parseMatchRecord(support::readFile(dir / "zaznam.txt"), "zaznam.txt");
    ASSERT_EQ(record.turns.size(), 2u);
    EXPECT_EQ(tessor::recordEnd(record), c.end);
    EXPECT_EQ(record.turns[0].cells, workedBoard().cells);
    EXPECT_EQ(record.turns[1].cells, tessor::parseMatchRecord(workedRecord(), "z").turns[1].cells);

    const support::RunResult page = support::runProgram(
        {TESSOR_REPLAY_PATH, "zaznam.txt", "-b", "plocha.txt", "-o", "match.html"}, dir.path());
    EXPECT_EQ(page.exitStatus, 0) << page.err;
    EXPECT_NE(support::readFile(dir / "match.html").find("\"kind\":\"" + c.kind + "\""),
              std::string::npos);
  }
}

}  // namespace
