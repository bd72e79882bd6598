// End-to-end tests of tessor_judge: the real binary in a fresh directory against real players.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace {

using e2e::readFile;
using e2e::report;
using e2e::runJudge;
using e2e::writeFile;
using e2e::writeScript;

using e2e::kFirstMovePlayer;

// The worked two-move match: the answers 3 1 3 2 and 4 1 4 2 complete a triple in row 1 each, and
// the refill stones that fall in form nothing more.
const std::string kWorkedBoard = testing_support::readFixture("worked-board.txt");
const std::string kWorkedRecord = testing_support::readFixture("worked-record.txt");
const std::string kWorkedLastInput = testing_support::readFixture("worked-last-input.txt");

// The board of the worked match's second turn, after 3 1 3 2.
const std::string kWorkedSecondBoard = kWorkedLastInput.substr(3);

using e2e::kOpenBoard;

// The pattern board: no triple and no valid move.
const std::string kStuckBoard =
    "13513513\r\n24624624\r\n35135135\r\n46246246\r\n51351351\r\n62462462\r\n13513513\r\n"
    "24624624\r\n12345612\r\n12345612\r\n12345612\r\n12345612\r\n12345612\r\n12345612\r\n"
    "12345612\r\n12345612\r\n";

// Exactly one kind of move scores here (a run of four in the bottom row, 3 7 3 8), and the board it
// leaves offers no valid move.
const std::string kOneMoveBoard =
    "13513513\r\n24624624\r\n35135135\r\n46246246\r\n51351351\r\n62462462\r\n13213513\r\n"
    "22624624\r\n12345612\r\n12345612\r\n23456123\r\n34561234\r\n51234655\r\n45612345\r\n"
    "56123456\r\n61234561\r\n";

// Expected when the answer file cannot be opened at all, either because it is absent or because it
// is a link to itself. An answer that exists but yields no line gives kUnreadableAnswer instead.
const std::string kNoAnswer =
    "Hra byla ukoncena z duvodu chyby: Nelze otevrit soubor vystup.txt, zvoleny prikaz ho "
    "nevytvoril!";
const std::string kUnreadableAnswer =
    "Hra byla ukoncena z duvodu chyby: Nelze nacist radek s popisem tahu!";
// Has no line end, so tests that don't care about the totals compare it with the output up to the
// first '\n'.
const std::string kMovesUsedUp = "Hra byla ukoncena po vycerpani poctu tahu.";

// Each of the 8 lines takes 8 digits plus CR LF, so 8 * 10 = 80 bytes. The further lines of a
// board file are cut off, because neither the input file nor the record shows them.
std::string boardBlock(const std::string& boardFile) {
  return boardFile.substr(0, 80);  // the 8 board lines with their CR LF
}

// Signal 0 delivers nothing and just asks whether the process can be signalled. The text is what a
// script wrote with echo: stol stops at the line end, and an empty text counts as not alive. A
// zombie still counts as alive.
bool processAlive(const std::string& pidText) {
  if (pidText.empty()) return false;
  return kill(static_cast<pid_t>(std::stol(pidText)), 0) == 0;
}

// googletest builds a new fixture object for each test, so each one starts in its own directory.
// Files stay between several runs within one test, and some tests rely on that.
class Judge : public ::testing::Test {
 protected:
  e2e::TempDir dir;
  std::string path(const std::string& name) const { return (dir / name).string(); }
  void board(const std::string& bytes) { writeFile(dir / "board.txt", bytes); }
  // The board is passed by its relative name, which works because the judge is run in dir. Call
  // board() first unless the test is about a missing board. Each element of command becomes a
  // separate argument, and joining them is left to the judge.
  e2e::RunResult play(const std::string& moves, const std::vector<std::string>& command) {
    std::vector<std::string> args{"board.txt", moves};
    args.insert(args.end(), command.begin(), command.end());
    return runJudge(dir.path(), args);
  }
};

TEST_F(Judge, PlaysTheWorkedMatchByteForByte) {
  board(kWorkedBoard);
  // The script keeps a copy of each turn's input under the number of moves left, such as
  // vstup-2.txt, since the next turn overwrites vstup.txt. The tr call drops the CR of the header
  // line; with it, the comparison with 2 would fail.
  writeScript(dir / "player.sh",
              "cp vstup.txt \"vstup-$(head -n 1 vstup.txt | tr -d '\\r').txt\"\n"
              "if [ \"$(head -n 1 vstup.txt | tr -d '\\r')\" = 2 ]; then echo 3 1 3 2 > vystup.txt;"
              " else echo 4 1 4 2 > vystup.txt; fi\n");
  const auto run = play("2", {"./player.sh"});
  EXPECT_EQ(run.exitStatus, 0);
  // Two moves of one triple each: 3 + 3 = 6 points.
  EXPECT_EQ(run.out, report(kMovesUsedUp, 2, 6));
  EXPECT_EQ(run.err, "");

  // Running times differ from run to run, so both records are compared with the measured
  // milliseconds replaced by a fixed mark.
  EXPECT_EQ(e2e::recordWithoutTimes(readFile(dir / "zaznam.txt")),
            e2e::recordWithoutTimes(kWorkedRecord));
  EXPECT_EQ(readFile(dir / "vstup-2.txt"), "2\r\n" + boardBlock(kWorkedBoard));
  // The header "2\r\n" takes 3 bytes and the board 80.
  EXPECT_EQ(readFile(dir / "vstup-2.txt").size(), 83u);
  // The files of the last turn stay behind.
  EXPECT_EQ(readFile(dir / "vstup.txt"), kWorkedLastInput);
  EXPECT_EQ(readFile(dir / "vystup.txt"), "4 1 4 2\n");
}

TEST_F(Judge, RefusesBadCommandLinesWithoutTouchingFiles) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The usage text ends with a line feed while the message for a bad count does not. The
  // comparison is exact, so the difference matters.
  const std::string usage = "Pouziti: tessor_judge soubor_plochy pocet_tahu prikaz ke spusteni\n";
  const std::string badCount = "Zadany pocet tahu nelze prevest na cislo!";
  // No board.txt is written here, so a judge that looked at the board before its arguments would
  // give another message. The counts fail in two ways: "abc", the empty text and "-" hold no
  // number, while 2147483648 is one more than an int can hold and the last one is too big even for
  // 64 bits.
  const std::vector<Case> cases = {
      {{}, usage},
      {{"board.txt"}, usage},
      {{"board.txt", "5"}, usage},
      {{"board.txt", "abc", "true"}, badCount},
      {{"board.txt", "", "true"}, badCount},
      {{"board.txt", "-", "true"}, badCount},
      {{"board.txt", "2147483648", "true"}, badCount},
      {{"board.txt", "99999999999999999999", "true"}, badCount},
  };
  writeFile(dir / "zaznam.txt", "old record");
  for (const Case& c : cases) {
    const auto run = runJudge(dir.path(), c.args);
    EXPECT_EQ(run.exitStatus, 1) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(readFile(dir / "zaznam.txt"), "old record");
  EXPECT_FALSE(std::filesystem::exists(dir / "vstup.txt"));
}

TEST_F(Judge, MoveCountTakesWhatStoiTakes) {
  board(kOpenBoard);
  // std::stoi skips leading blanks, accepts a sign and stops at the first character that is not a
  // decimal digit, so "12abc" gives 12 and "0x10" gives 0. The smallest int is still in range and,
  // being negative, plays no move.
  const std::vector<std::pair<std::string, int>> cases = {
      {"12abc", 12}, {" 7", 7}, {"+3", 3}, {"0x10", 0}, {"-2147483648", 0}, {"0", 0}};
  for (const auto& [count, moves] : cases) {
    const auto run = play(count, {kFirstMovePlayer});
    EXPECT_EQ(run.exitStatus, 0) << count;
    ASSERT_EQ(run.out.substr(0, run.out.find('\n')), kMovesUsedUp) << count;
    // The line end in the searched text closes the number, so an expected 1 could not match a
    // printed 12.
    EXPECT_NE(run.out.find("tahu: " + std::to_string(moves) + "\n"), std::string::npos) << count;
    const std::string record = readFile(dir / "zaznam.txt");
    // One time line per turn. The runs share a directory, so the exact count also shows that each
    // run replaces the record of the one before: 7 lines after 12, not 19.
    EXPECT_EQ(e2e::recordTimes(record).size(), static_cast<std::size_t>(moves)) << count;
  }
}

TEST_F(Judge, NoMovesPlayedLeavesAnEmptyRecordAndNoInput) {
  board(kOpenBoard);
  // The command does not exist, so starting it even once would end the match with kNoAnswer
  // instead of the expected report.
  auto run = play("-5", {"./never-run"});
  EXPECT_EQ(run.out, report(kMovesUsedUp, 0, 0));
  EXPECT_EQ(readFile(dir / "zaznam.txt"), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "vstup.txt"));

  board(kStuckBoard);
  run = play("10", {"./never-run"});
  EXPECT_EQ(run.out,
            report("Hra byla ukoncena, protoze nejsou k dispozici zadne platne tahy.", 0, 0));
  EXPECT_EQ(readFile(dir / "zaznam.txt"), "");
}

TEST_F(Judge, MovesLeftAreTestedBeforeTheValidMoves) {
  board(kOneMoveBoard);
  writeScript(dir / "player.sh", "echo 3 7 3 8 > vystup.txt\n");
  // After this single move both end conditions hold: no moves are left and the board offers none.
  // The report must name the used-up count. With a count of 2 below, just the missing valid move
  // remains as a reason.
  auto run = play("1", {"./player.sh"});
  EXPECT_EQ(run.out, report(kMovesUsedUp, 1, 6));
  run = play("2", {"./player.sh"});
  EXPECT_EQ(run.out,
            report("Hra byla ukoncena, protoze nejsou k dispozici zadne platne tahy.", 1, 6));
  EXPECT_EQ(e2e::recordTimes(readFile(dir / "zaznam.txt")).size(), 1u);
}

TEST_F(Judge, BadBoardFileKeepsTheOldRecord) {
  writeFile(dir / "zaznam.txt", "old record");
  auto run = runJudge(dir.path(), {"a.txt", "5", "true"});
  // A match ended by an error still exits with 0, unlike a refused command line, which exits with
  // 1.
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out,
            report("Hra byla ukoncena z duvodu chyby: Nelze nacist soubor 'a.txt' s herni plochou!",
                   0, 0));
  // 50 bytes are five whole lines of 10, so the sixth is the first one missing.
  board(kOpenBoard.substr(0, 50));
  run = play("5", {"true"});
  EXPECT_EQ(run.out, report("Hra byla ukoncena z duvodu chyby: Chybejici radek cislo 6 pri "
                            "nacitani hraci plochy!",
                            0, 0));
  // The board is read and refused even when no move is to be played.
  run = play("0", {"true"});
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "Hra byla ukoncena z duvodu chyby: Chybejici radek cislo 6 pri nacitani hraci plochy!");
  // Holds after all three runs: the board must be read before the record is opened for writing.
  // With a good board even a match of no moves empties the record.
  EXPECT_EQ(readFile(dir / "zaznam.txt"), "old record");
}

// A board file that is no file is one the judge cannot read, and says so at once: a device never
// ends, a FIFO that nobody writes would hold the judge up. A real file keeps its own messages,
// however long its first line is.
TEST_F(Judge, BoardFileThatIsNoFileCannotBeRead) {
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  writeFile(dir / "zaznam.txt", "old record");
  for (const std::string name : {"/dev/zero", "fifo", "folder"}) {
    const auto run = runJudge(dir.path(), {name, "5", "true"}, std::chrono::seconds(20));
    EXPECT_EQ(run.out, report("Hra byla ukoncena z duvodu chyby: Nelze nacist soubor '" + name +
                                  "' s herni plochou!",
                              0, 0))
        << name;
  }
  writeFile(dir / "long.txt", std::string(std::size_t{64} << 20, '0'));
  const auto run = runJudge(dir.path(), {"long.txt", "5", "true"});
  EXPECT_EQ(run.out, report("Hra byla ukoncena z duvodu chyby: Radek 1 hraci plochy neobsahuje 8 "
                            "znaku!",
                            0, 0));
  EXPECT_EQ(readFile(dir / "zaznam.txt"), "old record");
}

TEST_F(Judge, JoinsTheCommandWithSingleSpaces) {
  board(kOpenBoard);
  // printf repeats its format for each argument, so every word the script receives ends in a bar
  // and the splitting becomes visible.
  writeScript(dir / "args.sh", "printf '%s|' \"$@\" > args.txt\n");
  // "2 3" reaches the judge as one argument, but the joined command is parsed again by the shell,
  // which splits it into two words.
  play("1", {"./args.sh", "-x", "2 3"});
  EXPECT_EQ(readFile(dir / "args.txt"), "-x|2|3|");
  // Quotes pass through unchanged, so the shell sees exactly one space between the two words.
  play("1", {"./args.sh", "'a", "b'"});
  EXPECT_EQ(readFile(dir / "args.txt"), "a b|");
}

TEST_F(Judge, InputFileIsRewrittenWholeEveryTurn) {
  board(kOpenBoard);
  writeFile(dir / "vstup.txt", std::string(1000, 'x'));  // longer than any input
  // Saves the input of each turn under its header number, then runs the player given as the first
  // argument.
  writeScript(dir / "player.sh",
              "cp vstup.txt \"vstup-$(head -n 1 vstup.txt | tr -d '\\r').txt\"\n\"$1\"\n");
  play("10", {"./player.sh", kFirstMovePlayer});
  const std::string ten = readFile(dir / "vstup-10.txt");
  const std::string nine = readFile(dir / "vstup-9.txt");
  // The header shrinks from "10\r\n" to "9\r\n", so the input goes from 84 to 83 bytes. A file
  // that was not truncated between turns would keep a stray last byte, and the 1000 filler bytes
  // would show the same fault in the first turn.
  EXPECT_EQ(ten.size(), 84u);
  EXPECT_EQ(ten.substr(0, 4 + 80), "10\r\n" + boardBlock(kOpenBoard));
  ASSERT_EQ(nine.size(), 83u);
  EXPECT_EQ(nine.substr(0, 3), "9\r\n");
  EXPECT_EQ(readFile(dir / "vstup.txt").size(), 83u);
}

TEST_F(Judge, NonZeroExitAfterAValidAnswerCounts) {
  // The script leaves with status 3 each turn, so reaching 3 moves shows that the answer file
  // decides and the exit status does not.
  board(kOpenBoard);
  writeScript(dir / "player.sh", "\"$1\"; exit 3\n");
  const auto run = play("3", {"./player.sh", kFirstMovePlayer});
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), kMovesUsedUp);
  EXPECT_NE(run.out.find("tahu: 3\n"), std::string::npos);
}

TEST_F(Judge, CommandThatWritesNoAnswerEndsTheMatch) {
  board(kOpenBoard);
  // A link that points at itself cannot be opened either.
  for (const std::string command : {"true", "./no-such-program", "ln -s vystup.txt vystup.txt"}) {
    // Removes a link itself rather than following it, so the write below creates a plain file
    // whatever the previous command left.
    std::filesystem::remove(dir / "vystup.txt");
    writeFile(dir / "vystup.txt", "1 2 1 3\r\n");  // left over: must not count as an answer
    const auto run = play("4", {command});
    EXPECT_EQ(run.out, report(kNoAnswer, 0, 0)) << command;
    const std::string record = readFile(dir / "zaznam.txt");
    // The time line is written once the command has ended, before the answer is opened, so it is
    // present even though no answer follows.
    EXPECT_EQ(e2e::recordWithoutTimes(record), "Pocet tahu do konce hry: 4\r\n" +
                                                   boardBlock(kOpenBoard) +
                                                   "Pocitacova inteligence dobehla za Tms\r\n");
  }
}

TEST_F(Judge, IllegalMoveIsRecordedBeforeTheMatchEnds) {
  board(kOpenBoard);
  // Four positive numbers in the right form, so the answer passes parsing and fails just on the
  // rules. That is why the move line appears in the record, but no points line after it.
  writeScript(dir / "player.sh", "echo 1 1 2 1 > vystup.txt\n");
  const auto run = play("4", {"./player.sh"});
  EXPECT_EQ(run.out, report("Hra byla ukoncena z duvodu chyby: Zvoleny tah nevytvori zadnou "
                            "stejnobarevnou trojici v rade!",
                            0, 0));
  EXPECT_EQ(e2e::recordWithoutTimes(readFile(dir / "zaznam.txt")),
            "Pocet tahu do konce hry: 4\r\n" + boardBlock(kOpenBoard) +
                "Pocitacova inteligence dobehla za Tms\r\n"
                "Pocitacova inteligence vratila nasledujici tah: 1 1 2 1\r\n");
}

TEST_F(Judge, ErrorInTheThirdTurnKeepsTwoMoves) {
  board(kOpenBoard);
  // The header counts down 10, 9, 8, so the third turn is the one headed 8. Its answer has three
  // numbers instead of four.
  writeScript(dir / "player.sh",
              "if [ \"$(head -n 1 vstup.txt | tr -d '\\r')\" = 8 ]; then echo 4 1 5 > vystup.txt;"
              " else \"$1\"; fi\n");
  const auto run = play("10", {"./player.sh", kFirstMovePlayer});
  const std::string record = readFile(dir / "zaznam.txt");
  // A malformed answer leaves the turn's time line but no move line.
  EXPECT_EQ(record.find("tah: ", record.rfind("Pocet tahu do konce hry: 8")), std::string::npos);
  EXPECT_EQ(run.out, report("Hra byla ukoncena z duvodu chyby: Radek s popisem tahu neobsahuje 4 "
                            "kladna cisla!",
                            2, 9));  // the first-move player's 6 and 3 points on this board
  // Three turns ran but two moves counted: the time of the failed turn is recorded too.
  EXPECT_EQ(e2e::recordTimes(record).size(), 3u);
  const std::string lastTime =
      "Pocitacova inteligence dobehla za " + std::to_string(e2e::recordTimes(record)[2]) + "ms\r\n";
  EXPECT_TRUE(record.ends_with(lastTime));
}

// Numbers one past the 32 bits either way are no numbers at all; the last ones within are
// coordinates off the board. The judge's whole output tells them apart.
TEST_F(Judge, AnswerNumbersOutsideThirtyTwoBitsAreNotCoordinates) {
  board(kOpenBoard);
  const std::string notFour =
      "Hra byla ukoncena z duvodu chyby: Radek s popisem tahu neobsahuje 4 kladna cisla!";
  const struct {
    std::string answer;
    std::string endMessage;
  } cases[] = {
      {"-2147483649 1 5 1", notFour},
      {"2147483648 1 5 1", notFour},
      {"4 -2147483649 5 1", notFour},
      {"-2147483648 1 5 1",
       "Hra byla ukoncena z duvodu chyby: Popis tahu obsahuje neplatnou souradnici sloupce "
       "'-2147483648'!"},
  };
  for (const auto& test : cases) {
    writeScript(dir / "player.sh", "echo '" + test.answer + "' > vystup.txt\n");
    const auto run = play("3", {"./player.sh"});
    EXPECT_EQ(run.exitStatus, 0) << test.answer;
    EXPECT_EQ(run.out, report(test.endMessage, 0, 0)) << test.answer;
    EXPECT_EQ(run.err, "") << test.answer;
  }
}

TEST_F(Judge, CommandOverTheLimitLosesItsTurn) {
  board(kWorkedBoard);
  // The second turn takes 5.3 s, over the 5 s limit but short enough to end by itself before the
  // judge stops commands at 10 s. It does write a valid answer, which must not count: one move and
  // 3 points remain.
  writeScript(dir / "player.sh",
              "if [ \"$(head -n 1 vstup.txt | tr -d '\\r')\" = 2 ]; then echo 3 1 3 2 > vystup.txt;"
              " else sleep 5.3; echo 4 1 4 2 > vystup.txt; fi\n");
  const auto run = play("2", {"./player.sh"});
  const std::regex over(
      "Hra byla ukoncena z duvodu chyby: Spusteni zvolenoho prikazu trvalo dele nez 5 vterin: "
      "([0-9]+)ms!\nPocet uspesne odehranych tahu: 1\nPocet ziskanych bodu: 3\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(run.out, match, over)) << run.out;
  EXPECT_GT(std::stoll(match[1]), 5000);
  // The record ends with the second turn's header and board: no time line for a lost turn.
  EXPECT_EQ(e2e::recordWithoutTimes(readFile(dir / "zaznam.txt")),
            "Pocet tahu do konce hry: 2\r\n" + boardBlock(kWorkedBoard) +
                "Pocitacova inteligence dobehla za Tms\r\n"
                "Pocitacova inteligence vratila nasledujici tah: 3 1 3 2\r\n"
                "Pocet bodu za zvoleny tah: 3, pocet bodu celkem: 3\r\n"
                "Pocet tahu do konce hry: 1\r\n" +
                kWorkedSecondBoard);
}

TEST_F(Judge, CommandThatNeverEndsIsStoppedWithItsChildren) {
  board(kOpenBoard);
  // The sleep runs in the background as a child of the script, and wait keeps the script alive.
  // Ending the shell alone would leave the sleep running, so both pids are saved and checked.
  writeScript(dir / "player.sh", "echo $$ > shell.pid\nsleep 1000 &\necho $! > child.pid\nwait\n");
  const auto run = play("3", {"./player.sh"});
  std::smatch match;
  ASSERT_TRUE(std::regex_search(run.out, match, std::regex("vterin: ([0-9]+)ms!"))) << run.out;
  const long long ms = std::stoll(match[1]);
  // The reported time is at least the 10 000 ms after which the judge stops a command. The upper
  // bound leaves room for a slow machine, yet is far below the 1000 s sleep.
  EXPECT_GE(ms, 10000);
  EXPECT_LT(ms, 20000);
  EXPECT_FALSE(processAlive(readFile(dir / "shell.pid")));
  EXPECT_FALSE(processAlive(readFile(dir / "child.pid")));
}

TEST_F(Judge, PlayerThatIgnoresTermIsKilledAfterTheGrace) {
  board(kOpenBoard);
  // The command processor itself ignores SIGTERM, so only SIGKILL ends the command.
  const auto run = play("1", {"trap '' TERM; sleep 1000 & echo $! > child.pid; wait"});
  std::smatch match;
  // The lower bound below is 10 000 + 500 ms with 50 ms of slack. A shell that died from SIGTERM
  // would be reported near 10 000 and fail it.
  ASSERT_TRUE(std::regex_search(run.out, match, std::regex("vterin: ([0-9]+)ms!"))) << run.out;
  // Stopped at 10 000 ms, the shell outlives SIGTERM and dies by SIGKILL 500 ms later.
  EXPECT_GE(std::stoll(match[1]), 10450);
  EXPECT_LT(std::stoll(match[1]), 20000);
  EXPECT_FALSE(processAlive(readFile(dir / "child.pid")));
}

TEST_F(Judge, CtrlCReachesThePlayerAndTheTurnIsJudged) {
  board(kOpenBoard);
  // The player answers only when interrupted; a second turn shows the match goes on.
  writeScript(dir / "player.sh",
              "trap '\"$1\"; exit 0' INT\n"
              "if [ ! -e interrupted-once ]; then touch interrupted-once; sleep 30 & wait; fi\n"
              "\"$1\"\n");
  pid_t judge = 0;
  std::jthread interrupter;
  const auto run = e2e::runProgram(
      {TESSOR_JUDGE_PATH, "board.txt", "2", "./player.sh", kFirstMovePlayer}, dir.path(),
      std::chrono::seconds(60), [&](pid_t pid) {
        // The thread outlives this callback and captures by reference, so the pid is copied to a
        // variable of the test; a reference to the parameter would dangle.
        judge = pid;
        interrupter = std::jthread([&] {
          // Waits up to 100 * 50 ms = 5 s for the mark that the player has set its trap and begun
          // its first turn. An interrupt before that would find no trap.
          for (int i = 0; i < 100 && !std::filesystem::exists(dir / "interrupted-once"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          // The mark is made just before the sleep starts, so this pause lets the script reach its
          // wait, which a trapped signal interrupts at once.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          // Sent to the judge's pid alone, not to a process group, so the player sees the
          // interrupt just if the judge passes it on.
          kill(judge, SIGINT);
        });
      });
  interrupter.join();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), kMovesUsedUp) << run.out;
  EXPECT_NE(run.out.find("tahu: 2\n"), std::string::npos);
  // Less than the player's 30 s sleep, so the run cannot have waited for it to finish.
  EXPECT_LT(run.wallTime, std::chrono::seconds(25));
}

TEST_F(Judge, TermStopsThePlayerAndLeavesACompleteRecord) {
  board(kOpenBoard);
  // The turn headed 3 is answered normally. The turn headed 2 hangs, and child.pid tells the test
  // that it has begun.
  writeScript(dir / "player.sh",
              "if [ \"$(head -n 1 vstup.txt | tr -d '\\r')\" = 2 ]; then sleep 1000 & echo $! > "
              "child.pid; wait; fi\n\"$1\"\n");
  const auto run =
      e2e::runProgram({TESSOR_JUDGE_PATH, "board.txt", "3", "./player.sh", kFirstMovePlayer},
                      dir.path(), std::chrono::seconds(60), [&](pid_t pid) {
                        // Polls for up to 200 * 50 ms = 10 s until the pid has been written, not
                        // merely until the file exists, so that SIGTERM arrives in the second turn
                        // with the child running.
                        for (int i = 0; i < 200 && readFile(dir / "child.pid").empty(); ++i) {
                          std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        }
                        kill(pid, SIGTERM);
                      });
  // The judge must end by the signal itself rather than with an exit status, and print no report.
  EXPECT_EQ(run.termSignal, SIGTERM);
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(processAlive(readFile(dir / "child.pid")));
  // The record holds the first turn and the header and board of the second.
  const std::string record = readFile(dir / "zaznam.txt");
  EXPECT_EQ(e2e::recordTimes(record).size(), 1u);
  EXPECT_NE(record.find("Pocet tahu do konce hry: 2\r\n"), std::string::npos);
  // The header line is 28 bytes with its CR LF and the board 80. Nothing may follow them, neither
  // a partial line nor a time line for the stopped turn.
  EXPECT_EQ(record.size() - record.find("Pocet tahu do konce hry: 2\r\n"), 28u + 80u);
}

TEST_F(Judge, HugeAnswerLineIsJudgedInConstantMemory) {
  board(kOpenBoard);
  // 128 MiB, twice the memory bound checked below, so a judge that held the whole line would
  // exceed it.
  const long long padding = 128LL << 20;
  const auto run = play("1", {kFirstMovePlayer, std::to_string(padding)});
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), kMovesUsedUp) << run.out;
  // Confirms that the player really wrote the padding; otherwise the memory check would prove
  // nothing.
  EXPECT_GE(std::filesystem::file_size(dir / "vystup.txt"), static_cast<std::uintmax_t>(padding));
  rusage usage{};
  // Gives the peak of the largest descendant waited for so far, in KiB on Linux. It covers the
  // whole test process, so children of earlier tests run in the same process count as well.
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak KiB of the judge and its players";
}

TEST_F(Judge, AnswerThatIsNotARegularFileNeverBlocks) {
  board(kOpenBoard);
  // Each one would trap a plain read in its own way: a fifo without a writer blocks on opening, a
  // directory cannot be read as a file, and /dev/zero never delivers a line end or an end of file.
  for (const std::string make :
       {"mkfifo vystup.txt", "mkdir vystup.txt", "ln -s /dev/zero vystup.txt"}) {
    writeScript(dir / "player.sh", make + "\n");
    const auto run = play("2", {"./player.sh"});
    EXPECT_EQ(run.out, report(kUnreadableAnswer, 0, 0)) << make;
    std::filesystem::remove_all(dir / "vystup.txt");
  }
}

TEST_F(Judge, FifosInPlaceOfTheJudgesFilesNeverBlock) {
  board(kOpenBoard);
  // The player answers first and then swaps the input file for a fifo, so the first move counts
  // and the failure comes when the judge writes the input of the second turn. Opening a fifo for
  // writing normally blocks until a reader appears.
  writeScript(dir / "player.sh", "\"$1\"\nrm vstup.txt\nmkfifo vstup.txt\n");
  auto run = play("3", {"./player.sh", kFirstMovePlayer});
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "Hra byla ukoncena z duvodu chyby: Nelze otevrit soubor vstup.txt pro zapis!");
  EXPECT_NE(run.out.find("tahu: 1\n"), std::string::npos);

  std::filesystem::remove(dir / "zaznam.txt");
  // mkfifo fails if the name is taken, so the record of the first run is removed beforehand. The
  // report of 0 moves shows that the match ends before any turn is played.
  ASSERT_EQ(mkfifo(path("zaznam.txt").c_str(), 0644), 0);
  run = play("3", {kFirstMovePlayer});
  EXPECT_EQ(
      run.out,
      report("Hra byla ukoncena z duvodu chyby: Nelze otevrit soubor zaznam.txt pro zapis!", 0, 0));
}

TEST_F(Judge, AnswerFileThatCannotBeRemovedEndsTheMatch) {
  board(kOpenBoard);
  // The inner folder matters: an empty directory could be removed by a plain remove call, one with
  // content cannot.
  std::filesystem::create_directories(dir / "vystup.txt" / "inside");
  const auto run = play("2", {kFirstMovePlayer});
  EXPECT_EQ(run.out, report("Hra byla ukoncena z duvodu chyby: Nelze odstranit soubor vystup.txt "
                            "pred spustenim zvoleneho prikazu!",
                            0, 0));
  // The record has been opened and emptied, but the removal fails before the header and board of
  // the first turn are written.
  EXPECT_EQ(readFile(dir / "zaznam.txt"), "");
}

TEST_F(Judge, FailedWritesAreNotReportedAsSuccess) {
  board(kOpenBoard);
  // A file size limit below the length of vstup.txt: the record goes to the null device, which
  // has no size to limit.
  std::filesystem::create_symlink("/dev/null", dir / "zaznam.txt");
  // prlimit sets the limit and then becomes the judge, which inherits it. The input needs 3 + 80 =
  // 83 bytes, so a limit of 40 cuts it short. By default the system kills a process that exceeds
  // this limit, so the expected report also shows that the judge survives to print it.
  auto run = e2e::runProgram(
      {"/usr/bin/prlimit", "--fsize=40", TESSOR_JUDGE_PATH, "board.txt", "5", kFirstMovePlayer},
      dir.path());
  EXPECT_EQ(run.out,
            report("Hra byla ukoncena z duvodu chyby: Nelze zapsat do souboru vstup.txt!", 0, 0));

  std::filesystem::remove(dir / "vstup.txt");
  // Removes just the link, not the null device behind it.
  std::filesystem::remove(dir / "zaznam.txt");
  // /dev/full opens normally but refuses each write as if the disk were full, so the error must be
  // noticed on writing or flushing, not on opening.
  std::filesystem::create_symlink("/dev/full", dir / "zaznam.txt");
  run = play("5", {kFirstMovePlayer});
  EXPECT_EQ(run.out,
            report("Hra byla ukoncena z duvodu chyby: Nelze zapsat do souboru zaznam.txt!", 0, 0));
}

}  // namespace
