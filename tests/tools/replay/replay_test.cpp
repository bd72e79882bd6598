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
#include "tests/support/worked_record.h"
#include "tools/replay/board_replay.h"
#include "tools/replay/replay_page.h"

namespace {

namespace support = testing_support;

using tessor::RecordEnd;

// The worked match: two moves, each completing a triple in row 1 for 3 points, in 153 and 147 ms.
const std::vector<std::string>& kWorkedRecord = support::workedRecordLines();
using support::joinLines;
using support::rowsOf;
using support::workedRecord;
using support::workedRecordWith;

// The board file of the worked match: its first board, and refill sequences that deal 5, 6 and 4
// into columns 1 to 3 after the first move and 1, 2 and 3 into columns 3 to 5 after the second.
const std::string kWorkedBoardFile = support::readFixture("worked-board.txt");

tessor::GameBoard workedBoard() {
  std::istringstream in(kWorkedBoardFile, std::ios::binary);
  tessor::GameBoard board;
  // Both readers take from the same stream, so the board rows have to be read before the refill
  // rows that follow them.
  tessor::readBoardRows(board, in);
  tessor::readRefillRows(board, in);
  return board;
}

std::string replayRefusal(const std::string& recordBytes, const tessor::GameBoard& board) {
  try {
    // Parsing happens inside the same try block, so a record the parser refuses also returns a
    // message. The expected texts tell the two apart: those of the replay begin with "Zaznam",
    // those of the parser with "Soubor".
    tessor::replayWithBoardFile(tessor::parseMatchRecord(recordBytes, "zaznam.txt"), board,
                                "zaznam.txt", "plocha.txt");
  } catch (const tessor::RuntimeException& error) {
    return error.what();
  }
  return "";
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
  // Each count ends the record at another point of a turn: 21 lines stop after the second board,
  // 22 after its time, 23 after its move, 24 after its points. After 12 lines the last turn is
  // complete, yet one move was still left, so the match counts as stopped.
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
    // No board file is given here, so the ending has to be told from the record alone.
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

// The reader refuses a record without a turn; a page asked of one all the same says so.
TEST(MatchRecord, APageOfNoTurnSaysSo) {
  const tessor::ReplayInput input;
  EXPECT_EQ(tessor::recordEnd(input.record), RecordEnd::kNoTurn);
  EXPECT_EQ(tessor::completeTurnCount(input.record), 0);
  EXPECT_EQ(tessor::describeEnding(input).kind, "noTurn");
}

// The last move is in the record but its result is not, so the replay has to compute it. Swapping
// column 4 of rows 1 and 2 turns 56434562 into 56444562; the three fours go, and the refills 1, 2
// and 3 make it 56123562. Row 2 becomes 34236123.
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
  // Swaps the last two cells of row 1, a 6 and a 2, so the board file differs from the record
  // before any move is made.
  std::swap(otherStart.cells[6], otherStart.cells[7]);
  EXPECT_EQ(replayRefusal(workedRecord(), otherStart), prefix + "1: pocatecni plocha se lisi!");
  EXPECT_EQ(replayRefusal(workedRecordWith(15, "34246132"), workedBoard()),
            prefix + "2: plocha se lisi od prehraneho tahu!");
  std::vector<std::string> lines = kWorkedRecord;
  // Both points lines change together, so that the totals still add up (6, then 6 + 3 = 9) and the
  // parser accepts the record. Only the replay can find that the first move made one triple, worth
  // 3.
  lines[11] = "Pocet bodu za zvoleny tah: 6, pocet bodu celkem: 6";
  lines[23] = "Pocet bodu za zvoleny tah: 3, pocet bodu celkem: 9";
  EXPECT_EQ(replayRefusal(joinLines(lines, lines.size()), workedBoard()),
            prefix + "1: tah ma 3 bodu, zaznam uvadi 6!");
  // The coordinates lie within 1 to 8, so the parser accepts the move. The replay then refuses it
  // and quotes the reason given by the rules.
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
  // The replayed end is set by hand, not computed: with the same cells, the validMoveLeft value
  // alone decides between a board with no move left and a match that was stopped.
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
            "\"finalBoard\":null,\"output\":null,\"ending\":{\"kind\":\"moveNotApplied\",\"label\":"
            "\"neplatny "
            "tah\",\"text\":\"" +
                tessor::describeEnding(input).text + "\"}}");
}

TEST(ReplayPage, IsOneSelfContainedFileThatNoDataCanBreak) {
  tessor::ReplayInput input;
  input.title = "a</script><script>alert(1)</script>\"&.txt";
  input.record = tessor::parseMatchRecord(workedRecord(), "zaznam.txt");
  // A player's output is data of the same kind, bytes that would end a line of script included.
  input.playerOutputGiven = true;
  input.playerOutput = {{"<!-- </script> \xe2\x80\xa8\xe2\x80\xa9", ""}, {"", ""}};
  const std::string page = tessor::renderReplayPage(input);
  EXPECT_EQ(page.find("{{REPLAY_DATA}}"), std::string::npos);
  EXPECT_NE(page.find("a\\u003c/script\\u003e\\u003cscript\\u003ealert(1)"), std::string::npos);
  EXPECT_NE(page.find("\\u003c!-- \\u003c/script\\u003e \\u2028\\u2029"), std::string::npos);
  EXPECT_EQ(page.find("\xe2\x80\xa8"), std::string::npos);
  EXPECT_EQ(page.find("<!-- "), std::string::npos);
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

TEST(ReplayPage, IsTitledAndLinkedBackWithEveryTextEscaped) {
  tessor::ReplayInput input;
  input.record = tessor::parseMatchRecord(workedRecord(), "zaznam.txt");
  input.title = "Zapas a</title><script>alert(1)</script>&\"'{{REPLAY_DATA}} na plose b";
  input.backLink = "../x\"><script>alert(2)</script>&y.html";
  const std::string page = tessor::renderReplayPage(input);
  const std::string title =
      "Zapas a&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;&quot;&#39;{{REPLAY_DATA}} "
      "na plose b";
  EXPECT_NE(page.find("<title>" + title + "</title>"), std::string::npos) << page.substr(0, 400);
  EXPECT_NE(page.find("<h1 id=\"title\">" + title + "</h1>"), std::string::npos);
  EXPECT_NE(page.find("<a id=\"back-link\" href=\"../x&quot;&gt;&lt;script&gt;alert(2)&lt;/"
                      "script&gt;&amp;y.html\">"),
            std::string::npos);
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  // The title's own "{{REPLAY_DATA}}" stays text: the data goes in once, into its script.
  EXPECT_EQ(page.find("{{PAGE_TITLE}}"), std::string::npos);
  EXPECT_EQ(page.find("{{BACK_LINK}}"), std::string::npos);
  EXPECT_EQ(page.find("\"turns\":[", page.find("<title>")), page.rfind("\"turns\":["));
  EXPECT_EQ(page.find("href="), page.rfind("href=")) << "one link, the one back";

  input.backLink.clear();
  EXPECT_EQ(tessor::renderReplayPage(input).find("back-link"), std::string::npos);

  for (const char* plain : {"../../../leaderboard.html", "leaderboard.html", "https://a.cz/t/",
                            "HTTP://a.cz", "a/b:c", "?x=1:2", "#turn=3"}) {
    EXPECT_TRUE(tessor::isPlainLink(plain)) << plain;
  }
  for (const char* other : {"javascript:alert(1)", "JavaScript:x", "data:text/html,x", "vbscript:x",
                            "file:///etc/passwd", "a\nb", "\tjavascript:x"}) {
    EXPECT_FALSE(tessor::isPlainLink(other)) << other;
  }
}

// The program itself, run in a fresh directory each time.
class ReplayProgram : public ::testing::Test {
 protected:
  // The directory is the program's working directory, so tests pass bare file names and the
  // messages quote them without a path that changes from run to run.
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
  // The time of the second turn shows that the page holds the whole record, not just its first
  // turn.
  EXPECT_NE(support::readFile(dir / "zaznam.html").find("\"ms\":147"), std::string::npos);

  support::writeFile(dir / "plocha.txt", kWorkedBoardFile);
  const support::RunResult asked = replay({"zaznam.txt", "-b", "plocha.txt", "-o", "match.html"});
  EXPECT_EQ(asked.exitStatus, 0) << asked.err;
  EXPECT_EQ(asked.out, "Stranka zapasu zapsana do 'match.html' (tahu v zaznamu: 2, dohrano).\n");
  // The final board needs the refills, so it is in the data only because -b was given.
  EXPECT_NE(support::readFile(dir / "match.html")
                .find("\"finalBoard\":\"5612356234236123563512342346234556351234234623455635123423"
                      "462345\""),
            std::string::npos);
}

// A tournament run with --compress-records keeps zaznam.txt.gz: the same page, and beside it
// zaznam.html as for the plain record. gzip writes the file, as the tournament's job lines do.
TEST_F(ReplayProgram, NamesThePageAndLinksBackAsAsked) {
  support::writeFile(dir / "zaznam.txt", workedRecord());
  ASSERT_EQ(replay({"zaznam.txt"}).exitStatus, 0);
  const std::string byHand = support::readFile(dir / "zaznam.html");
  EXPECT_NE(byHand.find("<title>Zapas zaznam.txt</title>"), std::string::npos);
  EXPECT_EQ(byHand.find("href="), std::string::npos);

  const support::RunResult named =
      replay({"zaznam.txt", "--title", "Zapas cpp<b> na plose seed-3", "--back-link",
              "../../../leaderboard.html", "-o", "named.html"});
  EXPECT_EQ(named.exitStatus, 0) << named.err;
  const std::string page = support::readFile(dir / "named.html");
  EXPECT_NE(page.find("<title>Zapas cpp&lt;b&gt; na plose seed-3</title>"), std::string::npos);
  EXPECT_NE(page.find("href=\"../../../leaderboard.html\""), std::string::npos);

  const support::RunResult refused =
      replay({"zaznam.txt", "--back-link", "javascript:alert(1)", "-o", "bad.html"});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(refused.err,
            "Odkaz 'javascript:alert(1)' neni relativni adresa ani adresa http(s), na stranku "
            "nepatri! Napoveda: tessor_replay --help\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.html"));
  EXPECT_EQ(replay({"zaznam.txt", "--title", ""}).exitStatus, 2);
}

// The sandbox's log and figures of the worked match's two turns: each turn's output in the page's
// data, escaped; a log that is a link, or a FIFO, costs the page its output and nothing else.
TEST_F(ReplayProgram, ShowsEachTurnsOutputFromTheSandboxsFiles) {
  support::writeFile(dir / "zaznam.txt", workedRecord());
  support::writeFile(dir / "player-log.txt", "first </script>\nsecond\x1b\n");
  support::writeFile(dir / "sandbox-meta.txt",
                     "wall_ms=5 cpu_ms=4 peak_kib=900 exit=0 limit=none log_from=0 log_to=16 "
                     "log_full=0\nwall_ms=5 cpu_ms=4 peak_kib=900 exit=0 limit=none log_from=16 "
                     "log_to=24 log_full=0\n");
  const std::vector<std::string> files = {"--player-log", "player-log.txt", "--sandbox-meta",
                                          "sandbox-meta.txt"};
  std::vector<std::string> args = {"zaznam.txt"};
  args.insert(args.end(), files.begin(), files.end());
  const support::RunResult shown = replay(args);
  EXPECT_EQ(shown.exitStatus, 0) << shown.err;
  EXPECT_NE(support::readFile(dir / "zaznam.html")
                .find("\"output\":{\"note\":\"\",\"turns\":[{\"text\":\"first "
                      "\\u003c/script\\u003e\\u000a\","
                      "\"note\":\"\"},\n{\"text\":\"second\\\\x1b\\u000a\",\"note\":\"\"}]}"),
            std::string::npos);

  for (const std::string other : {"link", "fifo"}) {
    if (other == "link") {
      std::filesystem::create_symlink("player-log.txt", dir / other);
    } else {
      ASSERT_EQ(mkfifo((dir / other).c_str(), 0600), 0);
    }
    const support::RunResult withoutOutput =
        replay({"zaznam.txt", "-o", other + ".html", "--player-log", other, "--sandbox-meta",
                "sandbox-meta.txt"});
    EXPECT_EQ(withoutOutput.exitStatus, 0) << withoutOutput.err;
    const std::string page = support::readFile(dir / (other + ".html"));
    EXPECT_NE(page.find("\"output\":{\"note\":\"Vystup hrace nelze ukazat."), std::string::npos)
        << other;
    EXPECT_EQ(page.find("first \\u003c"), std::string::npos) << other;
  }

  for (std::size_t alone = 0; alone < files.size(); alone += 2) {
    const support::RunResult refused =
        replay({"zaznam.txt", "-o", "alone.html", files[alone], files[alone + 1]});
    EXPECT_EQ(refused.exitStatus, 2) << files[alone];
    EXPECT_NE(refused.err.find("patri k sobe"), std::string::npos) << refused.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "alone.html"));
}

TEST_F(ReplayProgram, ReadsARecordKeptCompressed) {
  support::writeFile(dir / "zaznam.txt", workedRecord());
  ASSERT_EQ(replay({"zaznam.txt", "-o", "plain.html"}).exitStatus, 0);
  const std::string gzip = "cd '" + dir.path().string() + "' && gzip -n zaznam.txt";
  ASSERT_EQ(std::system(gzip.c_str()), 0);
  const support::RunResult run = replay({"zaznam.txt.gz"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // The same page but for its title, the record's file name (in the title, the heading and the
  // data).
  std::string page = support::readFile(dir / "zaznam.html");
  int names = 0;
  for (std::size_t at = page.find("Zapas zaznam.txt.gz"); at != std::string::npos;
       at = page.find("Zapas zaznam.txt.gz", at)) {
    page.erase(at + 16, 3);
    ++names;
  }
  EXPECT_EQ(names, 3);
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
  // "1 1 1 1" can be read as a move, so the judge records it before finding that it cannot be
  // played, while "tah" is no move at all. With "true" nothing is written in the second turn, and
  // the answer left from the first must not count as a new one.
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
    // The number of moves left tells the script which turn it is: 2 in the first, 1 in the second.
    // The carriage return is removed first, because otherwise the comparison with 2 would fail.
    support::writeScript(dir / "player.sh",
                         "left=$(head -n 1 vstup.txt | tr -d '\\r')\n"
                         "if [ \"$left\" = 2 ]; then echo '3 1 3 2' > vystup.txt; else " +
                             c.secondAnswer + "; fi\n");
    const support::RunResult judge =
        support::runProgram({TESSOR_JUDGE_PATH, "plocha.txt", "2", "./player.sh"}, dir.path());
    // The judge exits with 0 even when the player fails on its second turn, so the kind of ending
    // has to be read from the record.
    ASSERT_EQ(judge.exitStatus, 0) << judge.out << judge.err;

    const tessor::MatchRecord record =
        tessor::parseMatchRecord(support::readFile(dir / "zaznam.txt"), "zaznam.txt");
    ASSERT_EQ(record.turns.size(), 2u);
    EXPECT_EQ(tessor::recordEnd(record), c.end);
    // The boards are compared rather than the whole text, as the recorded times differ from run to
    // run. The first answer is the same in every case, so the second board is too.
    EXPECT_EQ(record.turns[0].cells, workedBoard().cells);
    EXPECT_EQ(record.turns[1].cells, tessor::parseMatchRecord(workedRecord(), "z").turns[1].cells);

    // The board file is passed as well, so a complete record goes through the replay, and the page
    // must still name the same kind of ending.
    const support::RunResult page = support::runProgram(
        {TESSOR_REPLAY_PATH, "zaznam.txt", "-b", "plocha.txt", "-o", "match.html"}, dir.path());
    EXPECT_EQ(page.exitStatus, 0) << page.err;
    EXPECT_NE(support::readFile(dir / "match.html").find("\"kind\":\"" + c.kind + "\""),
              std::string::npos);
  }
}

}  // namespace
