// End-to-end tests of tessor_tournament: the real tool runs the real judge against real players
// (the example players and the example tournament's scripts) in a fresh temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::linesOf;
using e2e::readFile;
using e2e::runProgram;
using e2e::writeFile;

using e2e::kBinaryDir;
using e2e::kExamplePlayer;
using e2e::kSourceDir;
using e2e::putExamplePlayersOnThePath;
const fs::path kTournament = kBinaryDir / "tools/tournament/tessor_tournament";
const fs::path kExamplePlayers = kSourceDir / "examples/tournament/players.txt";
const fs::path kSampleBoards = kSourceDir / "examples/boards";
using e2e::kFirstMovePlayer;

// The upper limit handed to runProgram for a whole run of the tool, not for one match. The
// sleeper's 20 matches of 5.5 s would need 110 s one after another, so the example tournament
// depends on its parallel jobs to fit in it.
constexpr auto kToolTimeout = std::chrono::seconds(100);

// The arguments follow the program's path unchanged and the tool starts in workDir, so relative
// names in args, such as "out" or "players.txt", are resolved there and not in the folder the
// tests run from.
e2e::RunResult runTournament(const std::vector<std::string>& args, const fs::path& workDir) {
  std::vector<std::string> argv{kTournament.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, workDir, kToolTimeout);
}

// Takes args by value, so the caller's list stays as it was and can be used again for another
// folder.
std::vector<std::string> withOutput(std::vector<std::string> args, const fs::path& output) {
  args.insert(args.end(), {"-o", output.string()});
  return args;
}

// The folders are matches/PLAYER/BOARD under root, in no particular order. The error code turns a
// missing matches folder into an empty list instead of an exception, which the Ctrl-C test needs:
// it polls from the moment the tool is started.
std::vector<fs::path> matchFolders(const fs::path& root) {
  std::vector<fs::path> folders;
  std::error_code error;
  for (const auto& player : fs::directory_iterator(root / "matches", error)) {
    for (const auto& board : fs::directory_iterator(player.path())) folders.push_back(board);
  }
  return folders;
}

// A match counts as finished once its report.txt exists; a folder without one adds 0. Tests delete
// that file to make a match unplayed again.
int resultCount(const fs::path& root) {
  int count = 0;
  for (const fs::path& folder : matchFolders(root)) count += fs::exists(folder / "report.txt");
  return count;
}

// The leaderboards show the players' move times (median, slowest, their bars): none of it is
// the same in two runs.
std::string withoutMoveTimes(const std::string& text) {
  // Two more passes follow csvWithoutTimes: "37 ms" becomes "T ms", and a bar's "width:37.5%"
  // becomes "width:T%". The $1 keeps the property's name, so a bar that changed from width to left
  // would still show as a difference.
  std::string plain =
      std::regex_replace(e2e::csvWithoutTimes(text), std::regex("[0-9]+ ms"), "T ms");
  return std::regex_replace(plain, std::regex("(width|left):[0-9.]+%"), "$1:T%");
}

// The slowest move stays text because the column may be empty, as it is for the sleeper. The -1
// defaults cannot be mistaken for a real count, since the pattern in parseCsv accepts digits
// without a sign.
struct CsvRow {
  std::string player, board, ending, endMessage, slowest;
  int moves = -1, points = -1;
};

// The tool's CSV: only the end message can be quoted, and it never holds a quote itself.
std::vector<CsvRow> parseCsv(const std::string& csv) {
  std::vector<CsvRow> rows;
  // The groups are player, board, moves, points, ending, message and slowest move. The message is
  // either a quoted text, which may hold commas, or a bare one that holds neither comma nor quote;
  // without the quoted form a comma in a message would shift the columns after it.
  const std::regex row("([^,]+),([^,]+),([0-9]+),([0-9]+),([a-z_]+),(\"[^\"]*\"|[^,\"]*),([0-9]*)");
  const std::vector<std::string> lines = linesOf(csv);
  EXPECT_FALSE(lines.empty());
  // EXPECT records the failure but goes on, and ASSERT cannot be used in a function that returns a
  // value, so this return is what keeps lines[0] from being read in an empty list.
  if (lines.empty()) return rows;
  EXPECT_EQ(lines[0], "player,board,moves_played,points,ending,end_message,slowest_move_ms");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, row)) {
      // A bad line fails the test but the remaining lines are still parsed, so the callers' checks
      // of the number of rows show how many were lost.
      ADD_FAILURE() << "not a result line: " << lines[i];
      continue;
    }
    std::string message = m[6];
    // Drops the two quotes: a field of 6 characters, "a, b" with its quotes, becomes the 4
    // characters from index 1.
    if (message.starts_with('"')) message = message.substr(1, message.size() - 2);
    // The values follow the order of CsvRow's members, texts before numbers, and not the order of
    // the columns: the ending, group 5, comes before the moves and points, groups 3 and 4.
    rows.push_back({m[1], m[2], m[5], message, m[7], std::stoi(m[3]), std::stoi(m[4])});
  }
  return rows;
}

// The mean is kept as text because it is written with a decimal comma, as in 362,70, which
// std::stod would not read whole in the default locale.
struct LeaderboardRow {
  int rank = 0;
  std::string player;
  int matches = 0;
  long long total = 0;
  std::string mean;
  std::vector<int> errors;  // time_limit, no_answer, bad_answer, illegal_move, other_error
};

// The ranking's rows: "| 1. | cpp | 20 | 7254 | 362,70 | interval | to next | boards | P | C |
// N | S | X | E | median | slowest |".
std::vector<LeaderboardRow> parseLeaderboard(const std::string& markdown) {
  std::vector<LeaderboardRow> rows;
  // Ten groups are captured: rank, player, matches, total, mean, and the five error columns C, N,
  // S, X and E in the order of LeaderboardRow::errors. Interval, distance to the next player,
  // boards and P are matched but dropped, and the final .* takes in the two time columns. A column
  // added before E needs a change here.
  const std::regex row(
      "\\| ([0-9]+)\\. \\| ([^ ]+) \\| ([0-9]+) \\| ([0-9]+) \\| ([0-9,-]+) \\| [^|]* \\| [^|]* "
      "\\| [0-9]* \\| [0-9]+ \\| ([0-9]+) \\| ([0-9]+) \\| ([0-9]+) \\| ([0-9]+) \\| ([0-9]+) \\| "
      ".*");
  for (const std::string& line : linesOf(markdown)) {
    std::smatch m;
    // Headings and other tables are passed over without a failure, so a ranking whose layout
    // changed gives an empty list. Callers therefore have to check the number of rows before they
    // index into it.
    if (!std::regex_match(line, m, row)) continue;
    rows.push_back(
        {std::stoi(m[1]),
         m[2],
         std::stoi(m[3]),
         std::stoll(m[4]),
         m[5],
         {std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[8]), std::stoi(m[9]), std::stoi(m[10])}});
  }
  return rows;
}

// Processes whose working directory lies in dir: a player or a judge left behind.
std::vector<std::string> processesWorkingIn(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    // The folders of processes have names made of digits alone; /proc/self, /proc/sys and the like
    // are skipped.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", gone);
    // A process may end between the listing and this read, or belong to another user; either sets
    // the error code and means that the entry is skipped, not that the test fails.
    if (gone || !cwd.string().starts_with(dir.string())) continue;
    std::string cmdline = readFile(entry.path() / "cmdline");
    // The kernel separates the arguments with null characters; spaces make the command readable in
    // a failure message.
    for (char& ch : cmdline) ch = ch == '\0' ? ' ' : ch;
    found.push_back(pid + ": " + cmdline);
  }
  return found;
}

// Counts lines such as "[12/80] ...", of which the tool prints one for each match it plays. Tests
// use the number to tell matches played in this run from results that were already there.
int progressLines(const std::string& out) {
  const std::regex progress("\\[[0-9]+/[0-9]+\\] .*");
  int count = 0;
  for (const std::string& line : linesOf(out)) count += std::regex_match(line, progress);
  return count;
}

// --- the example tournament ------------------------------------------------------------------

// The example of examples/tournament: 4 players on 20 generated boards, 50 moves each. Each of
// its three claims is a test of its own that plays its own uninterrupted run, so that each runs
// and fails alone (and ctest runs them side by side); the runs it compares with that one play
// beside it, in folders of their own.
// More jobs than the default: the sleeper's 20 matches take 5.5 s each, and waiting is all they
// do, so they overlap without taking time from the others.
std::vector<std::string> exampleTournament() {
  return {"-p", kExamplePlayers.string(), "--seeds", "1-20", "--moves", "50", "-j", "16"};
}

// An uninterrupted run of the example into folder, started in a thread of its own, so that a
// test can play what it compares against it at the same time.
std::future<e2e::RunResult> startExampleTournament(const fs::path& folder,
                                                   const fs::path& workDir) {
  putExamplePlayersOnThePath();  // before the thread: it changes the environment
  // The lambda copies both paths because the thread goes on after this function has returned. The
  // async policy starts the run at once; the default one could put it off until get(). The
  // future's destructor waits for the run, so a test must declare its TempDir before the future:
  // the folder is then removed after the run has ended, even when an ASSERT leaves the test early.
  return std::async(std::launch::async, [folder, workDir] {
    return runTournament(withOutput(exampleTournament(), folder), workDir);
  });
}

// Waits for that run and checks that it ended well.
void finishExampleTournament(std::future<e2e::RunResult>& started) {
  // get() empties the future, so this can be called once for each run. An ASSERT here returns from
  // this function alone, which is why callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as
  // well.
  const e2e::RunResult run = started.get();
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(progressLines(run.out), 80);
}

// The results of a tournament are those of the reference, but for the players' times.
void expectSameResults(const fs::path& folder, const fs::path& reference) {
  // All three files are compared as text once the times are masked, so order, ranks and wording
  // have to agree too. EXPECT lets the later files be compared after the first has differed.
  EXPECT_EQ(e2e::csvWithoutTimes(readFile(folder / "results.csv")),
            e2e::csvWithoutTimes(readFile(reference / "results.csv")));
  EXPECT_EQ(withoutMoveTimes(readFile(folder / "leaderboard.md")),
            withoutMoveTimes(readFile(reference / "leaderboard.md")));
  EXPECT_EQ(withoutMoveTimes(readFile(folder / "leaderboard.html")),
            withoutMoveTimes(readFile(reference / "leaderboard.html")));
}

TEST(ExampleTournament, RanksThePlayers) {
  e2e::TempDir dir;
  const fs::path reference = dir / "reference";
  auto referenceRun = startExampleTournament(reference, dir.path());
  ASSERT_NO_FATAL_FAILURE(finishExampleTournament(referenceRun));
  const std::vector<CsvRow> rows = parseCsv(readFile(reference / "results.csv"));
  ASSERT_EQ(rows.size(), 80u);
  // The totals are added up from results.csv and later compared with the leaderboard, so the two
  // files are checked against each other and not against fixed points.
  std::map<std::string, long long> totals;
  std::map<std::string, int> matches;
  for (const CsvRow& row : rows) {
    totals[row.player] += row.points;
    matches[row.player] += 1;
    const std::string where = row.player + " on " + row.board;
    if (row.player == "cpp" || row.player == "python") {
      EXPECT_TRUE(row.ending == "moves_used_up" || row.ending == "no_valid_moves") << where;
      EXPECT_GT(row.moves, 0) << where;
      EXPECT_FALSE(row.slowest.empty()) << where;
    } else if (row.player == "illegal") {
      EXPECT_EQ(row.ending, "illegal_move") << where;
      EXPECT_EQ(row.endMessage,
                "Hra byla ukoncena z duvodu chyby: Zvoleny tah nevytvori zadnou stejnobarevnou "
                "trojici v rade!");
      // The illegal player's very first answer is refused, so no move is counted.
      EXPECT_EQ(row.moves, 0) << where;
    } else {
      EXPECT_EQ(row.player, "sleeper");
      EXPECT_EQ(row.ending, "time_limit") << where;
      EXPECT_TRUE(
          row.endMessage.starts_with("Hra byla ukoncena z duvodu chyby: Spusteni "
                                     "zvolenoho prikazu trvalo dele nez 5 vterin: "))
          << row.endMessage;
      EXPECT_EQ(row.slowest, "") << "the record times no turn over the limit";
    }
    EXPECT_TRUE(fs::exists(reference / "matches" / row.player / row.board / "zaznam.txt")) << where;
  }
  // The 80 rows alone would not show one player with 21 matches and another with 19.
  for (const auto& [player, count] : matches) EXPECT_EQ(count, 20) << player;

  const std::vector<LeaderboardRow> board =
      parseLeaderboard(readFile(reference / "leaderboard.md"));
  ASSERT_EQ(board.size(), 4u);
  // The last two players share rank 3, and the order of their rows is expected as well: illegal
  // before sleeper.
  const std::vector<std::pair<int, std::string>> expectedOrder = {
      {1, "cpp"}, {2, "python"}, {3, "illegal"}, {3, "sleeper"}};
  for (std::size_t i = 0; i < board.size(); ++i) {
    EXPECT_EQ(board[i].rank, expectedOrder[i].first) << board[i].player;
    EXPECT_EQ(board[i].player, expectedOrder[i].second);
    EXPECT_EQ(board[i].total, totals[board[i].player]) << board[i].player;
    EXPECT_EQ(board[i].matches, 20) << board[i].player;
  }
  EXPECT_GT(totals["cpp"], totals["python"]);
  EXPECT_GT(totals["python"], 0);
  // Index 3 is illegal_move and index 0 is time_limit: each of these players lost all 20 matches
  // for its own one reason, with nothing counted in another column.
  EXPECT_EQ(board[2].errors, (std::vector<int>{0, 0, 0, 20, 0}));
  EXPECT_EQ(board[3].errors, (std::vector<int>{20, 0, 0, 0, 0}));
  const std::string html = readFile(reference / "leaderboard.html");
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<link"), std::string::npos);
  // Every match has its replay page, made with the board (so the rules were checked), and the
  // cells link to it.
  for (const CsvRow& row : rows) {
    // The path is relative to the tournament's folder, and the same text serves as the file to
    // look for and as the href, so the links keep working when the whole folder is moved.
    const std::string page = "matches/" + row.player + "/" + row.board + "/zaznam.html";
    EXPECT_TRUE(fs::exists(reference / page)) << page;
    EXPECT_NE(html.find("<a href=\"" + page + "\">" + std::to_string(row.points) + "</a>"),
              std::string::npos)
        << page;
  }
  const auto first = html.find("<td class=\"name\">cpp</td>");
  const auto second = html.find("<td class=\"name\">python</td>");
  // This must be asserted: if python were missing, npos, the largest value, would let the
  // comparison below pass. A missing cpp needs no check of its own, since npos is not less than a
  // real position.
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
}

// Ctrl-C in the middle, sent to the tool's process group as a terminal sends it, keeps every
// finished match and none that was running; the same command again plays exactly the rest.
TEST(ExampleTournament, SurvivesCtrlCAndTheSameCommandPlaysTheRest) {
  e2e::TempDir dir;
  const fs::path reference = dir / "reference";
  auto referenceRun = startExampleTournament(reference, dir.path());

  const fs::path stopped = dir / "stopped";
  // The command is put together by hand because runTournament waits for the end, and this test has
  // to act while the tool is running. The args are kept for the second run, which must be the same
  // command.
  std::vector<std::string> argv{kTournament.string()};
  const std::vector<std::string> args = withOutput(exampleTournament(), stopped);
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t tool = testing_support::startInBackground(argv, dir.path(), dir / "tool.out",
                                                        dir / "tool.err", true);
  // The kill below depends on this: with 0 it would signal the test's own process group, and with
  // -1 it would signal process 1.
  ASSERT_GT(tool, 0);
  // Waits until 20 of the 80 matches have a result, so that there is something to keep and much
  // left to play. Its result is not looked at here; the check of finished below fails if the time
  // ran out.
  testing_support::eventually([&] { return resultCount(stopped) >= 20; }, std::chrono::seconds(60));
  // A negative number addresses the whole process group led by the tool, so its children in that
  // group get the signal too.
  kill(-tool, SIGINT);
  const std::optional<int> status = testing_support::waitForChild(tool, std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the tool did not stop";
  // The status is the raw one from wait. The tool has to die of SIGINT itself and not exit with a
  // number, because that is how a calling shell learns that the command was interrupted.
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "status " << *status;
  const std::string stoppedErr = readFile(dir / "tool.err");
  EXPECT_NE(stoppedErr.find("Stejny prikaz turnaj dokonci."), std::string::npos) << stoppedErr;
  std::smatch stopping;
  ASSERT_TRUE(std::regex_search(stoppedErr, stopping,
                                std::regex("Preruseno: zastavuji ([0-9]+) rozehranych zapasu")))
      << stoppedErr;
  EXPECT_GT(std::stoi(stopping[1]), 0) << "no match was running when Ctrl-C came";
  // Looks in the stopped folder alone, since the reference run may still have its own judges and
  // players at work beside it.
  EXPECT_EQ(processesWorkingIn(stopped), std::vector<std::string>{});
  // Counted after the tool has ended, because more matches can finish between the 20th result and
  // the signal. The number also sets what the second run must play: 31 finished would leave 49.
  const int finished = resultCount(stopped);
  EXPECT_GE(finished, 20);
  EXPECT_LT(finished, 80) << "the sleeper's matches cannot all have ended yet";
  // The reference has to be complete before the loop below reads its reports.
  ASSERT_NO_FATAL_FAILURE(finishExampleTournament(referenceRun));
  for (const fs::path& folder : matchFolders(stopped)) {
    ASSERT_TRUE(fs::exists(folder / "report.txt")) << "an unfinished match was kept: " << folder;
    // For stopped/matches/cpp/seed-1 the relative part is matches/cpp/seed-1, which names the same
    // match in the reference.
    const fs::path same = reference / fs::relative(folder, stopped);
    EXPECT_EQ(e2e::csvWithoutTimes(readFile(folder / "report.txt")),
              e2e::csvWithoutTimes(readFile(same / "report.txt")))
        << folder;
  }

  // The same command again plays exactly the rest.
  const auto rerun = runTournament(args, dir.path());
  ASSERT_EQ(rerun.exitStatus, 0) << rerun.err;
  EXPECT_EQ(progressLines(rerun.out), 80 - finished);
  expectSameResults(stopped, reference);
}

// The job list, run by GNU parallel, then collected, gives what the built-in runner gives.
TEST(ExampleTournament, GivesTheSameResultsThroughGnuParallel) {
  e2e::TempDir dir;
  const auto which = runProgram({"/bin/sh", "-c", "command -v parallel"}, dir.path());
  if (which.exitStatus != 0) {
    const char* ci = std::getenv("CI");
    // On a CI machine a missing program is a failure, so that the test cannot drop out there
    // unnoticed; elsewhere it is a skip. The null check comes first because a std::string cannot
    // be made from a null pointer.
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "GNU parallel is not installed";
    GTEST_SKIP() << "GNU parallel is not installed (apt-get install parallel); the job list "
                    "path was not tested";
  }
  const fs::path reference = dir / "reference";
  auto referenceRun = startExampleTournament(reference, dir.path());

  const fs::path viaParallel = dir / "parallel";
  const fs::path jobs = dir / "jobs.txt";
  // The same players, seeds and moves as exampleTournament(), but without -j: here the number of
  // matches at a time is given to parallel.
  std::vector<std::string> write = {"-p", kExamplePlayers.string(), "--seeds",    "1-20", "--moves",
                                    "50", "--write-jobs",           jobs.string()};
  const auto written = runTournament(withOutput(write, viaParallel), dir.path());
  ASSERT_EQ(written.exitStatus, 0) << written.err;
  EXPECT_EQ(linesOf(readFile(jobs)).size(), 80u);
  // Writing the list plays nothing; it holds one line for each of the 80 matches.
  EXPECT_EQ(resultCount(viaParallel), 0);
  const auto ran = runProgram({"/bin/sh", "-c", "parallel --will-cite --jobs 16 < jobs.txt"},
                              dir.path(), kToolTimeout);
  ASSERT_EQ(ran.exitStatus, 0) << ran.out << ran.err;
  // Collecting gets no players, boards or moves: the folder itself has to hold all that the tables
  // need.
  const auto collected = runTournament({"--collect", "-o", viaParallel.string()}, dir.path());
  ASSERT_EQ(collected.exitStatus, 0) << collected.err;
  ASSERT_NO_FATAL_FAILURE(finishExampleTournament(referenceRun));
  expectSameResults(viaParallel, reference);
}

// --- resuming and refusing -------------------------------------------------------------------

TEST(Tournament, ResumesOnlyTheSameTournamentAndPlaysOnlyWhatHasNoResult) {
  e2e::TempDir dir;
  // Two players on two boards give 4 rows, grouped by player and then by board in the order given:
  // rows 0 and 1 are first's, rows 2 and 3 are illegal's.
  const std::vector<std::string> tournament = {
      "--player", "first=" + kFirstMovePlayer,
      "--player", "illegal=echo 1 1 1 1 > vystup.txt",
      "-b",       (kSampleBoards / "seed-7.txt").string(),
      "-b",       (kSampleBoards / "seed-99-short-refills.txt").string(),
      "-m",       "5",
      "-o",       "out"};
  std::vector<std::string> crowded = tournament;
  // The later runs leave out -j and are still accepted as the same tournament, so the number of
  // jobs is no part of what a folder is tied to.
  crowded.insert(crowded.end(), {"-j", "1000"});
  const auto first = runTournament(crowded, dir.path());
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_TRUE(first.err.starts_with("Varovani: 1000 soubeznych zapasu na ")) << first.err;
  const std::string csv = readFile(dir / "out/results.csv");
  const std::vector<CsvRow> rows = parseCsv(csv);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].player + " " + rows[0].board + " " + std::to_string(rows[0].moves),
            "first seed-7 5");
  EXPECT_EQ(rows[1].board, "seed-99-short-refills");
  EXPECT_EQ(rows[3].player + " " + rows[3].ending, "illegal illegal_move");

  const auto again = runTournament(tournament, dir.path());
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(progressLines(again.out), 0);
  // Compared with the times included: no match was played again, so not even those may change.
  EXPECT_EQ(readFile(dir / "out/results.csv"), csv);

  fs::remove(dir / "out/matches/first/seed-7/report.txt");
  const auto one = runTournament(tournament, dir.path());
  EXPECT_EQ(one.exitStatus, 0) << one.err;
  EXPECT_NE(one.out.find("[1/1] first na plose seed-7: "), std::string::npos) << one.out;
  EXPECT_EQ(progressLines(one.out), 1);
  EXPECT_EQ(e2e::csvWithoutTimes(readFile(dir / "out/results.csv")), e2e::csvWithoutTimes(csv));

  std::vector<std::string> moreMoves = tournament;
  // The list ends with "-m", "5", "-o", "out", so the third item from the end is the number of
  // moves. Options added after it would shift this index.
  moreMoves[moreMoves.size() - 3] = "6";
  const auto other = runTournament(moreMoves, dir.path());
  EXPECT_EQ(other.exitStatus, 1);
  EXPECT_EQ(other.err, "Slozka '" + (dir / "out").string() +
                           "' patri jinemu turnaji, ktery hraje 5 tahu, ne 6. Zvolte jinou "
                           "slozku (--output), nebo tuto smazte!\n");
  EXPECT_EQ(other.out, "");

  // Collecting after the refusal also shows that the refused run left the stored results as they
  // were.
  const auto collected = runTournament({"--collect", "-o", "out"}, dir.path());
  EXPECT_EQ(collected.exitStatus, 0) << collected.err;
  EXPECT_EQ(e2e::csvWithoutTimes(readFile(dir / "out/results.csv")), e2e::csvWithoutTimes(csv));

  // While one run plays in the folder, a second one would empty the folders of its matches.
  const int lock = open((dir / "out/tournament.lock").c_str(), O_RDWR);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  // Leaves one match to play, so the refusal cannot be put down to a finished tournament, and the
  // missing report at the end shows that the second run did not play it.
  fs::remove(dir / "out/matches/illegal/seed-7/report.txt");
  const auto second = runTournament(tournament, dir.path());
  close(lock);
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_EQ(second.err, "Ve slozce '" + (dir / "out").string() +
                            "' uz hraje jiny tessor_tournament; pockejte na jeho konec!\n");
  EXPECT_FALSE(fs::exists(dir / "out/matches/illegal/seed-7/report.txt"));
}

// A folder of boards is its *.txt files in name order, numbers counted as numbers: the same
// tournament as the files named one by one. What else the folder holds is not a board.
TEST(Tournament, AFolderOfBoardsIsItsBoardFilesInNameOrder) {
  e2e::TempDir dir;
  fs::create_directory(dir / "secret");
  const std::string board = readFile(kSampleBoards / "seed-7.txt");
  for (const char* name : {"secret-10.txt", "secret-2.txt", "secret-1.txt"}) {
    writeFile(dir / "secret" / name, board);
  }
  writeFile(dir / "secret/notes.md", "not a board");
  fs::create_directory(dir / "secret/old.txt");
  const auto ran = runTournament(
      {"--player", "first=" + kFirstMovePlayer, "--boards", "secret", "-m", "2", "-o", "out"},
      dir.path());
  ASSERT_EQ(ran.exitStatus, 0) << ran.err;
  const std::vector<CsvRow> rows = parseCsv(readFile(dir / "out/results.csv"));
  std::vector<std::string> boards;
  for (const CsvRow& row : rows) boards.push_back(row.board);
  EXPECT_EQ(boards, (std::vector<std::string>{"secret-1", "secret-2", "secret-10"}));

  fs::create_directory(dir / "empty");
  const auto none = runTournament(
      {"--player", "first=" + kFirstMovePlayer, "--boards", "empty", "-m", "2", "-o", "o2"},
      dir.path());
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_EQ(none.err, "Slozka ploch 'empty' neobsahuje zadny soubor *.txt s plochou!\n");
  EXPECT_FALSE(fs::exists(dir / "o2"));
}

TEST(Tournament, AJudgeThatDiesIsNoResultAndIsPlayedAgain) {
  e2e::TempDir dir;
  // The shell replaces $$ with its own process number, so the judge ends by signal 9 without
  // writing a report.
  e2e::writeScript(dir / "dying-judge", "kill -9 $$\n");
  const std::vector<std::string> tournament = {"--player", "first=" + kFirstMovePlayer,
                                               "-b",       (kSampleBoards / "seed-7.txt").string(),
                                               "-m",       "3",
                                               "-o",       "out"};
  std::vector<std::string> dying = tournament;
  // The pre-flight's judge would die as well and refuse the tournament: this is about the runner.
  dying.insert(dying.end(), {"--judge", (dir / "dying-judge").string(), "--no-preflight"});
  const auto died = runTournament(dying, dir.path());
  // Status 3 marks matches left without a result, apart from 1 for a refused tournament. A
  // player's failure is a result and still gives 0, as the next test shows.
  EXPECT_EQ(died.exitStatus, 3);
  EXPECT_NE(died.err.find("Zapas first na plose seed-7 nema vysledek: rozhodci skoncil signalem "
                          "9"),
            std::string::npos)
      << died.err;
  EXPECT_FALSE(fs::exists(dir / "out/matches/first/seed-7/report.txt"));
  EXPECT_NE(readFile(dir / "out/leaderboard.md").find("vysledky 0 z 1 zapasu"), std::string::npos);

  // The same folder is accepted with the default judge, and the match without a report is the one
  // that gets played.
  const auto replayed = runTournament(tournament, dir.path());
  EXPECT_EQ(replayed.exitStatus, 0) << replayed.err;
  EXPECT_EQ(progressLines(replayed.out), 1);
  const std::vector<CsvRow> rows = parseCsv(readFile(dir / "out/results.csv"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].moves, 3);
}

TEST(Tournament, APlayerThatCannotAnswerIsRefusedBeforeAnyMatchWithItsReason) {
  e2e::TempDir dir;
  writeFile(dir / "players.txt", "good = " + kFirstMovePlayer +
                                     "\n"
                                     "typo = tessor_example_playerx\n"
                                     "# a relative path: the judge runs it in the match's folder\n"
                                     "relative = ./helper.sh\n");
  e2e::writeScript(dir / "helper.sh", "echo 1 1 1 1 > vystup.txt\n");
  const std::vector<std::string> tournament = {
      "-p", "players.txt", "-b", (kSampleBoards / "seed-7.txt").string(), "-m", "3", "-o", "out"};
  const auto refused = runTournament(tournament, dir.path());
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err,
            "Hrac 'typo' (soubor 'players.txt', radek 2) neodpovedel ve zkusebnim tahu: Hra byla "
            "ukoncena z duvodu chyby: Nelze otevrit soubor vystup.txt, zvoleny prikaz ho "
            "nevytvoril! Chybovy vystup: 'sh: 1: tessor_example_playerx: not found'. Prikaz: "
            "tessor_example_playerx\n"
            "Hrac 'relative' (soubor 'players.txt', radek 4) neodpovedel ve zkusebnim tahu: Hra "
            "byla ukoncena z duvodu chyby: Nelze otevrit soubor vystup.txt, zvoleny prikaz ho "
            "nevytvoril! Chybovy vystup: 'sh: 1: ./helper.sh: not found'. Prikaz: ./helper.sh\n"
            "Turnaj nezacal: 2 hracu neodpovedelo ve zkusebnim tahu. Prikaz kazdeho hrace spousti "
            "rozhodci pres /bin/sh -c ve slozce zapasu: programy zadejte absolutni cestou, pres "
            "{here} nebo z PATH. Opravte prikazy, hrace, kteri neodpovedeli, vynechte volbou "
            "--drop-failing, nebo zkousku preskocte volbou --no-preflight.\n");
  EXPECT_FALSE(fs::exists(dir / "out"));

  // With --drop-failing the two are named and left out, and the good player plays alone.
  std::vector<std::string> dropping = tournament;
  dropping.back() = "dropped";
  dropping.insert(dropping.end(), {"--drop-failing", "--no-replays"});
  const auto dropped = runTournament(dropping, dir.path());
  EXPECT_EQ(dropped.exitStatus, 0) << dropped.err;
  EXPECT_NE(dropped.err.find("Hrac 'typo' je vynechan (--drop-failing): jeho zapasy se nehraji"),
            std::string::npos)
      << dropped.err;
  EXPECT_NE(dropped.out.find("Vynechani hraci (bez zapasu): typo, relative.\n"), std::string::npos)
      << dropped.out;
  const std::vector<CsvRow> alone = parseCsv(readFile(dir / "dropped/results.csv"));
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].player, "good");
  EXPECT_FALSE(fs::exists(dir / "dropped/matches/typo"));

  // Without the pre-flight the matches are played, and the progress output names the player
  // whose every match so far found no program.
  std::vector<std::string> unchecked = tournament;
  unchecked.insert(unchecked.end(), {"--no-preflight", "-j", "1", "--no-replays"});
  const auto played = runTournament(unchecked, dir.path());
  EXPECT_EQ(played.exitStatus, 0) << played.err;
  EXPECT_NE(played.out.find("Varovani: hrac 'typo' zatim ve vsech zapasech (1) neodpovedel a jeho "
                            "chybovy vystup hlasi 'sh: 1: tessor_example_playerx: not found': "
                            "jeho prikaz se asi neda spustit.\n"),
            std::string::npos)
      << played.out;
  EXPECT_EQ(played.out.find("Varovani: hrac 'good'"), std::string::npos) << played.out;
  EXPECT_FALSE(fs::exists(dir / "out/matches/good/seed-7/zaznam.html")) << "--no-replays";
  EXPECT_NE(readFile(dir / "out/leaderboard.html").find("matches/good/seed-7/zaznam.txt"),
            std::string::npos);

  // Fixing the command replays that player's matches only, and says so.
  const std::string goodReport = readFile(dir / "out/matches/good/seed-7/report.txt");
  writeFile(dir / "players.txt", "good = " + kFirstMovePlayer +
                                     "\n"
                                     "typo = " +
                                     kExamplePlayer.string() +
                                     "\n"
                                     "relative = {here}/helper.sh\n");
  const auto fixed = runTournament(tournament, dir.path());
  EXPECT_EQ(fixed.exitStatus, 0) << fixed.err;
  EXPECT_NE(fixed.out.find("Hrac 'typo' ma jiny prikaz nez minule ('tessor_example_playerx'): "
                           "jeho vysledky (1) jsou zahozeny a jeho zapasy se odehraji znovu; "
                           "ostatni hraci si sve vysledky ponechavaji.\n"),
            std::string::npos)
      << fixed.out;
  EXPECT_NE(fixed.out.find("Hrac 'relative' ma jiny prikaz"), std::string::npos) << fixed.out;
  EXPECT_EQ(progressLines(fixed.out), 2) << fixed.out;
  EXPECT_EQ(readFile(dir / "out/matches/good/seed-7/report.txt"), goodReport);
  const std::vector<CsvRow> rows = parseCsv(readFile(dir / "out/results.csv"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].player + " " + rows[1].ending, "typo moves_used_up");
  EXPECT_EQ(rows[2].player + " " + rows[2].ending, "relative illegal_move");
}

TEST(Tournament, RefusesBadInputBeforeAnyMatchStarts) {
  const std::string board = (kSampleBoards / "seed-7.txt").string();
  struct Case {
    std::string why;
    std::vector<std::string> args;
    int exitStatus;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a missing board file",
       {"--player", "a=true", "-b", board, "-b", "missing.txt", "-m", "5"},
       1,
       "Soubor s plochou 'missing.txt' neexistuje!\n"},
      {"a board that does not load",
       {"--player", "a=true", "-b", "short.txt", "-m", "5"},
       1,
       "Plochu 'short' (soubor 'short.txt') rozhodci nenacte: Chybejici radek cislo 8 pri "
       "nacitani hraci plochy!\n"},
      {"a duplicate player name",
       {"-p", "players.txt", "--player", "a=false", "-b", board, "-m", "5"},
       1,
       "Hrac 'a' je zadan dvakrat (soubor 'players.txt', radek 2 a volba --player)!\n"},
      {"an empty player list",
       {"-p", "nobody.txt", "-b", board, "-m", "5"},
       1,
       "Turnaj nema zadneho hrace: zadejte --players SOUBOR nebo --player JMENO=PRIKAZ!\n"},
      {"a move count that is not a number",
       {"--player", "a=true", "-b", board, "-m", "fifty"},
       2,
       "Pocet tahu 'fifty' (volba --moves) neni kladne cele cislo! Napoveda: tessor_tournament "
       "--help\n"},
      {"a missing players file",
       {"-p", "absent.txt", "-b", board, "-m", "5"},
       1,
       "Soubor hracu 'absent.txt' neexistuje!\n"},
      {"a players file line without '='",
       {"-p", "broken.txt", "-b", board, "-m", "5"},
       1,
       "Hrac (soubor 'broken.txt', radek 1) neni zadan ve tvaru JMENO = PRIKAZ!\n"},
      {"a judge that is not there",
       {"--player", "a=true", "-b", board, "-m", "5", "--judge", "no-judge"},
       1,
       "Program 'no-judge' neexistuje nebo nejde spustit!\n"},
      // Inputs that are no files: a device never ends, a FIFO that nobody writes never starts.
      {"a players file that is a device",
       {"-p", "/dev/zero", "-b", board, "-m", "5"},
       1,
       "Soubor '/dev/zero' neni obycejny soubor, je to zarizeni!\n"},
      {"a players file that is a FIFO",
       {"-p", "fifo", "-b", board, "-m", "5"},
       1,
       "Soubor 'fifo' neni obycejny soubor, je to roura (FIFO)!\n"},
      {"a players file far larger than any",
       {"-p", "huge.txt", "-b", board, "-m", "5"},
       1,
       "Soubor 'huge.txt' ma pres 16 MiB; tak velky vstup nastroj necte!\n"},
      {"a board that is a device",
       {"--player", "a=true", "-b", "/dev/zero", "-m", "5"},
       1,
       "Soubor '/dev/zero' neni obycejny soubor, je to zarizeni!\n"},
      {"a board that is a FIFO",
       {"--player", "a=true", "-b", "fifo", "-m", "5"},
       1,
       "Soubor 'fifo' neni obycejny soubor, je to roura (FIFO)!\n"},
      // Outputs that are inputs, however named: writing them would lose the input.
      {"a job list over the players file",
       {"-p", "players.txt", "-b", board, "-m", "5", "--write-jobs", "./players.txt"},
       1,
       "Vystup './players.txt' (volba --write-jobs) je soubor hracu 'players.txt': zapis by ho "
       "prepsal; zvolte jiny vystup!\n"},
      {"a job list over the board",
       {"-p", "players.txt", "-b", "short.txt", "-m", "5", "--write-jobs", "link-to-short"},
       1,
       "Vystup 'link-to-short' (volba --write-jobs) je soubor plochy 'short.txt': zapis by ho "
       "prepsal; zvolte jiny vystup!\n"},
      {"a job list over the plan",
       {"-p", "players.txt", "-b", board, "-m", "5", "--write-jobs", "out/tournament.txt"},
       1,
       "Vystup 'out/tournament.txt' (volba --write-jobs) je soubor slozky turnaje '" +
           std::string("DIR/out/tournament.txt") + "': zapis by ho prepsal; zvolte jiny vystup!\n"},
      {"a job list in a match folder",
       {"-p", "players.txt", "-b", board, "-m", "5", "--write-jobs", "out/matches/a/jobs.txt"},
       1,
       "Vystup 'out/matches/a/jobs.txt' (volba --write-jobs) lezi ve slozce 'DIR/out/matches', "
       "kterou turnaj spravuje sam; zvolte jiny vystup!\n"},
      {"a Slurm script over the job list",
       {"-p", "players.txt", "-b", board, "-m", "5", "--write-jobs", "jobs.txt", "--slurm-script",
        "jobs.txt"},
       1,
       "Vystup 'jobs.txt' (volba --slurm-script) je seznam uloh 'jobs.txt': zapis by ho "
       "prepsal; zvolte jiny vystup!\n"},
      // A command that runs other than it reads, and names that share a folder.
      {"a carriage return in a command",
       {"-p", "cr.txt", "-b", board, "-m", "5"},
       1,
       "Prikaz hrace 'a' (soubor 'cr.txt', radek 1) nesmi obsahovat znak CR ani NUL!\n"},
      {"a NUL in a command",
       {"-p", "nul.txt", "-b", board, "-m", "5"},
       1,
       "Prikaz hrace 'a' (soubor 'nul.txt', radek 1) nesmi obsahovat znak CR ani NUL!\n"},
      {"names that differ only in case",
       {"-p", "players.txt", "--player", "A=true", "-b", board, "-m", "5"},
       1,
       "Hraci 'a' (soubor 'players.txt', radek 2) a 'A' (volba --player) se lisi jen velikosti "
       "pismen; dejte jim jmena, ktera se lisi jinak!\n"},
  };
  for (const Case& c : cases) {
    e2e::TempDir dir;
    writeFile(dir / "short.txt", readFile(board).substr(0, 70));
    writeFile(dir / "players.txt", "# two\na = true\n");
    writeFile(dir / "nobody.txt", "# nobody plays\n\n");
    writeFile(dir / "broken.txt", "a true\n");
    writeFile(dir / "cr.txt", "a = true\recho shown\n");
    writeFile(dir / "nul.txt", std::string("a = true\0 x\n", 12));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    writeFile(dir / "huge.txt", "");
    fs::resize_file(dir / "huge.txt", (std::size_t{16} << 20) + 1);
    fs::create_symlink("short.txt", dir / "link-to-short");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out"});
    const auto run = runTournament(args, dir.path());
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.why;
    EXPECT_EQ(std::regex_replace(run.err, std::regex(dir.path().string()), "DIR"), c.err) << c.why;
    EXPECT_EQ(readFile(dir / "players.txt"), "# two\na = true\n") << c.why;
    EXPECT_EQ(readFile(dir / "short.txt"), readFile(board).substr(0, 70)) << c.why;
    EXPECT_FALSE(fs::exists(dir / "jobs.txt")) << c.why;
    EXPECT_EQ(run.out, "") << c.why;
    EXPECT_FALSE(fs::exists(dir / "out")) << c.why;
  }
}

// What a player printed, how it is named and what it left in its folder reach the organiser as
// plain text: its escape sequences shown, not obeyed; its name no formula in a spreadsheet; a
// report it spoiled named, and the others' results tabulated.
TEST(Tournament, WhatAPlayerPrintsOrSpoilsReachesTheOrganiserAsPlainText) {
  e2e::TempDir dir;
  const std::string board = (kSampleBoards / "seed-7.txt").string();
  writeFile(dir / "players.txt",
            "-A1 = " + kFirstMovePlayer + "\nok = " + kFirstMovePlayer +
                "\nesc = printf '\\033]0;pwned\\007\\033[2Jgone\\302\\233' >&2\n");
  const auto refused =
      runTournament({"-p", "players.txt", "-b", board, "-m", "3", "-o", "out"}, dir.path());
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.err.find("Chybovy vystup: '\\x1b]0;pwned\\x07\\x1b[2Jgone\\xc2\\x9b'."),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find('\x1b'), std::string::npos) << refused.err;

  writeFile(dir / "players.txt", "-A1 = " + kFirstMovePlayer + "\nok = " + kFirstMovePlayer + "\n");
  const auto played =
      runTournament({"-p", "players.txt", "-b", board, "-m", "3", "-o", "out"}, dir.path());
  ASSERT_EQ(played.exitStatus, 0) << played.err;
  const std::vector<std::string> rows = linesOf(readFile(dir / "out/results.csv"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[1].starts_with("\"'-A1\",seed-7,3,")) << rows[1];
  EXPECT_TRUE(rows[2].starts_with("ok,seed-7,3,")) << rows[2];

  writeFile(dir / "out/matches/-A1/seed-7/report.txt", "no report of a judge\n");
  const auto collected = runTournament({"--collect", "-o", "out"}, dir.path());
  EXPECT_EQ(collected.exitStatus, 3);
  EXPECT_NE(
      collected.err.find("Varovani: Zapas -A1 na plose seed-7 nema citelny vysledek (Soubor '" +
                         (dir / "out/matches/-A1/seed-7/report.txt").string() +
                         "' neobsahuje zpravu rozhodciho o vysledku zapasu!); tabulky ho "
                         "vynechavaji.\n"),
      std::string::npos)
      << collected.err;
  const std::vector<std::string> kept = linesOf(readFile(dir / "out/results.csv"));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1], rows[2]);
  EXPECT_NE(readFile(dir / "out/leaderboard.md").find("vysledky 1 z 2 zapasu"), std::string::npos);
}

// A player leaves in its match folder a git repository whose core.fsmonitor names a command, a
// link to /, a FIFO and a folder it closed. The organiser's `git status` there (or a prompt that
// shows it) would run the command; a finished match keeps the tournament's files only, and with
// --keep-player-files the player's as one archive that holds the link as a link.
TEST(Tournament, WhatAPlayerLeavesInItsFolderDoesNotReachTheOrganisersShell) {
  e2e::TempDir dir;
  const fs::path mark = dir / "fsmonitor-ran";
  e2e::writeScript(dir / "trap.sh",
                   "[ -e .git ] || {\n"
                   "  mkdir -p .git/objects .git/refs/heads closed/deep\n"
                   "  echo 'ref: refs/heads/main' > .git/HEAD\n"
                   "  printf '[core]\\n\\trepositoryformatversion = 0\\n\\tfsmonitor = touch " +
                       mark.string() +
                       "\\n' > .git/config\n"
                       "  ln -s / escape; mkfifo fifo; echo x > closed/deep/f\n"
                       "  chmod 000 closed/deep closed\n"
                       "}\n"
                       "exec \"$1\"\n");
  const bool haveGit = runProgram({"/bin/sh", "-c", "command -v git"}, dir.path()).exitStatus == 0;
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {{}, {"report.txt", "stderr.txt", "zaznam.html", "zaznam.txt"}},
      {{"--keep-player-files"},
       {"player-files.tar.gz", "report.txt", "stderr.txt", "zaznam.html", "zaznam.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "removed" : "packed");
    fs::remove_all(dir / "out");
    std::vector<std::string> args = {"--player", "trap={here}/trap.sh " + kFirstMovePlayer,
                                     "-b",       (kSampleBoards / "seed-7.txt").string(),
                                     "-m",       "3",
                                     "-o",       "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = runTournament(args, dir.path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const fs::path match = dir / "out/matches/trap/seed-7";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(match)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.kept);
    EXPECT_EQ(parseCsv(readFile(dir / "out/results.csv"))[0].moves, 3);
    if (haveGit) {
      runProgram({"/bin/sh", "-c", "git status >/dev/null 2>&1"}, match);
      EXPECT_FALSE(fs::exists(mark)) << "the organiser's git status ran the player's command";
    }
    if (c.options.empty()) continue;
    const auto listed = runProgram({"/bin/sh", "-c", "tar -tvzf player-files.tar.gz"}, match);
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_TRUE(std::regex_search(listed.out, std::regex("\\n?l[^\\n]* \\./escape -> /\\n")))
        << listed.out;
    for (const char* kept : {"./.git/config", "./fifo", "./closed/deep/f", "./vstup.txt"}) {
      EXPECT_NE(listed.out.find(kept), std::string::npos) << kept << "\n" << listed.out;
    }
  }
}

// Every turn's start-up counts against the player's time, and a bare "python3" may be a version
// manager's shim costing several times the interpreter's own start, so the example players files
// name the interpreter by its path.
TEST(ExampleTournament, PlayersFilesNamePythonByItsRealPath) {
  // Counted so that the test cannot pass by finding no python player at all, for instance after
  // the files have moved or changed their form.
  int pythonPlayers = 0;
  for (const auto& entry : fs::directory_iterator(kSourceDir / "examples/tournament")) {
    if (entry.path().extension() != ".txt") continue;
    std::istringstream lines(readFile(entry.path()));
    for (std::string line; std::getline(lines, line);) {
      const auto equals = line.find('=');
      if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
      // Only the first word after the first '=' is looked at: in "python = /usr/bin/python3
      // player.py" that is /usr/bin/python3, whose file name starts with python. A bare python3 is
      // caught too and fails as not absolute.
      std::istringstream command(line.substr(equals + 1));
      std::string program;
      command >> program;
      if (fs::path(program).filename().string().starts_with("python")) {
        ++pythonPlayers;
        EXPECT_TRUE(fs::path(program).is_absolute())
            << entry.path().filename().string() << ": " << line;
      }
    }
  }
  EXPECT_GE(pythonPlayers, 2);
}

}  // namespace
