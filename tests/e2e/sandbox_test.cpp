// End-to-end tests of tessor_sandbox with honest players: its --check, the example players
// playing the same matches in the box as outside it, and the example tournament with --sandbox.
// The hostile players are in sandbox_hostile_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "files/sandbox_run_file.h"

#ifndef __has_feature
#define __has_feature(x) 0
#endif

namespace {

namespace fs = std::filesystem;
using e2e::readFile;
using e2e::runProgram;
using e2e::shellQuoted;

#ifdef TESSOR_SANDBOX_PATH
const std::string kSandbox = TESSOR_SANDBOX_PATH;
#else
const std::string kSandbox;
#endif
using e2e::kBinaryDir;
using e2e::kExamplePlayer;
using e2e::kSourceDir;
using e2e::putExamplePlayersOnThePath;
const fs::path kPythonPlayer = kSourceDir / "examples/python_player/player.py";
const fs::path kBoard = kSourceDir / "examples/boards/seed-7.txt";

// Empty when the box can be had here; otherwise why not, in --check's own words.
const std::string& whyNoSandbox() {
  static const std::string reason = []() -> std::string {
    if (kSandbox.empty()) return "tessor_sandbox is not built on this system";
    e2e::TempDir dir;
    const e2e::RunResult run = runProgram({kSandbox, "--check"}, dir.path());
    if (run.exitStatus == 0) return "";
    return "tessor_sandbox --check fails here, so the sandbox tests are skipped:\n" + run.out +
           run.err;
  }();
  return reason;
}

#define SKIP_WITHOUT_SANDBOX() \
  if (!whyNoSandbox().empty()) GTEST_SKIP() << whyNoSandbox()

TEST(SandboxCheck, SaysInALineEachWhatTheMachineAllows) {
  if (kSandbox.empty()) GTEST_SKIP() << "tessor_sandbox is not built on this system";
  e2e::TempDir dir;
  const e2e::RunResult run = runProgram({kSandbox, "--check"}, dir.path());
  const std::vector<std::string> lines = e2e::linesOf(run.out);
  ASSERT_FALSE(lines.empty()) << run.err;
  for (const char* topic : {"volajici: ", "pamet: ", "procesy: ", "cas procesoru: "}) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.starts_with(topic); }),
              1)
        << topic << "\n"
        << run.out;
  }
  // The last line is the verdict, and the exit status says the same.
  EXPECT_EQ(lines.back(), run.exitStatus == 0 ? "prostor: lze pouzit" : "prostor: NELZE pouzit")
      << run.out;
  // It tried a real box in a folder of its own and left nothing behind there.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SandboxCheck, RefusedOptionsRunNothing) {
  if (kSandbox.empty()) GTEST_SKIP() << "tessor_sandbox is not built on this system";
  e2e::TempDir dir;
  const e2e::RunResult run =
      runProgram({kSandbox, "--memory", "lots", "--", "/bin/sh", "-c", "touch ran"}, dir.path());
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.err,
            "Velikost 'lots' (volba --memory) neni kladne cislo bajtu, pripadne s K, M nebo G! "
            "Napoveda: tessor_sandbox --help\n");
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

struct HonestPlayer {
  std::string name;
  std::string command;  // for the judge's command line, quoted
};

std::vector<HonestPlayer> honestPlayers() {
  return {{"cpp", shellQuoted(kExamplePlayer.string())},
          {"python",
           shellQuoted(e2e::pythonInterpreter()) + " " + shellQuoted(kPythonPlayer.string())}};
}

// The same match in the box and outside it: the same moves, the same record (but for the time
// each turn took), the same report; and one line of figures per turn.
TEST(SandboxHonestPlayer, ExamplePlayersPlayTheSameMatchInTheBox) {
  SKIP_WITHOUT_SANDBOX();
  constexpr int kMoves = 30;
  for (const HonestPlayer& player : honestPlayers()) {
    e2e::TempDir bare;
    // The match folder below a temporary folder of root's alone, as a root caller's box needs.
    e2e::TempDir boxedRoot;
    const fs::path boxed = boxedRoot / "match";
    fs::create_directory(boxed);
    e2e::TempDir outside;  // the meta and log files, out of the player's reach
    const fs::path meta = outside / "meta.txt";
    const fs::path log = outside / "log.txt";
    const e2e::RunResult plain =
        e2e::runJudge(bare.path(), {kBoard.string(), std::to_string(kMoves), player.command});
    const e2e::RunResult sandboxed =
        e2e::runJudge(boxed, {kBoard.string(), std::to_string(kMoves),
                              shellQuoted(kSandbox) + " --meta " + shellQuoted(meta.string()) +
                                  " --log " + shellQuoted(log.string()) + " -- " + player.command});
    EXPECT_EQ(sandboxed.out, plain.out) << player.name << "\n" << readFile(log);
    EXPECT_EQ(sandboxed.out, e2e::report("Hra byla ukoncena po vycerpani poctu tahu.", kMoves,
                                         std::stoi(e2e::linesOf(plain.out).back().substr(21))))
        << player.name;
    EXPECT_EQ(e2e::recordWithoutTimes(readFile(boxed / "zaznam.txt")),
              e2e::recordWithoutTimes(readFile(bare / "zaznam.txt")))
        << player.name;
    EXPECT_EQ(readFile(boxed / "vystup.txt"), readFile(bare / "vystup.txt")) << player.name;
    const std::vector<tessor::SandboxRun> runs = tessor::parseSandboxRuns(readFile(meta));
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(kMoves)) << readFile(meta);
    for (const tessor::SandboxRun& run : runs) {
      // The exit status is not compared: under the sanitizers the leak checker of a compiled
      // player cannot stop its threads in the box and exits 1 after the answer is written.
      EXPECT_FALSE(run.killedBySignal) << player.name << " " << tessor::formatSandboxRun(run);
      EXPECT_EQ(run.limit, tessor::SandboxLimit::kNone) << player.name;
      EXPECT_GT(run.peakMemoryKib, 0) << player.name;
    }
#if !defined(__SANITIZE_ADDRESS__) && !__has_feature(address_sanitizer)
    EXPECT_EQ(readFile(log), "") << player.name;
#endif
  }
}

e2e::RunResult runExampleTournament(const fs::path& output, bool sandboxed) {
  std::vector<std::string> argv = {(kBinaryDir / "tools/tournament/tessor_tournament").string(),
                                   "-p",
                                   (kSourceDir / "examples/tournament/players.txt").string(),
                                   "--seeds",
                                   "1-2",
                                   "--moves",
                                   "20",
                                   "-j",
                                   "4",
                                   "-o",
                                   output.string()};
  if (sandboxed) argv.push_back("--sandbox");
  return runProgram(argv, output.parent_path(), std::chrono::seconds(200));
}

// The ranking rows of leaderboard.md up to the players' points: rank, name, matches, total.
std::vector<std::string> rankingOf(const std::string& markdown) {
  std::vector<std::string> rows;
  const std::regex row(R"(^\| [0-9]+\. \| [^|]+ \| [0-9]+ \| [0-9]+ \|)");
  for (const std::string& line : e2e::linesOf(markdown)) {
    std::smatch found;
    if (std::regex_search(line, found, row)) rows.push_back(found.str());
  }
  return rows;
}

// Every match of the example tournament ends as it does without the sandbox, so the players rank
// the same; each match folder keeps the figures of every turn and the record where it was.
TEST(SandboxTournament, ExampleTournamentRanksThePlayersAsWithoutIt) {
  SKIP_WITHOUT_SANDBOX();
  putExamplePlayersOnThePath();
  e2e::TempDir root;
  const e2e::RunResult plain = runExampleTournament(root / "plain", false);
  const e2e::RunResult sandboxed = runExampleTournament(root / "sandboxed", true);
  ASSERT_EQ(plain.exitStatus, 0) << plain.out << plain.err;
  ASSERT_EQ(sandboxed.exitStatus, 0) << sandboxed.out << sandboxed.err;
  EXPECT_EQ(e2e::csvWithoutTimes(readFile(root / "sandboxed/results.csv")),
            e2e::csvWithoutTimes(readFile(root / "plain/results.csv")));
  // The same ranking; the sandboxed leaderboard adds each player's memory and processor time.
  EXPECT_EQ(rankingOf(readFile(root / "sandboxed/leaderboard.md")),
            rankingOf(readFile(root / "plain/leaderboard.md")));
  EXPECT_NE(readFile(root / "sandboxed/leaderboard.md").find("| Pamet (max) | Cas CPU |"),
            std::string::npos);

  for (const char* player : {"cpp", "python", "illegal", "sleeper"}) {
    const fs::path match = root / "sandboxed/matches" / player / "seed-1";
    // The record is kept out of the judge's folder, which goes with what the player left.
    const std::string record = readFile(match / "zaznam.txt");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(match / "zaznam.txt"))) << player;
    EXPECT_FALSE(fs::exists(match / "box")) << player;
    const std::size_t turns = static_cast<std::size_t>(
        std::count(record.begin(), record.end(), '\n') / 12 + (record.empty() ? 0 : 1));
    const std::vector<tessor::SandboxRun> runs =
        tessor::parseSandboxRuns(readFile(match / "sandbox-meta.txt"));
    // One run per turn the judge started; the record's last block may be cut short by the
    // match's end.
    EXPECT_GE(runs.size(), turns - 1) << player;
    EXPECT_LE(runs.size(), turns) << player;
    EXPECT_TRUE(fs::exists(match / "player-log.txt")) << player;
  }
  // The judge waited for the sleeper's full turn and then killed it; the sandbox saw it end.
  const auto sleeper = tessor::parseSandboxRuns(
      readFile(root / "sandboxed/matches/sleeper/seed-1/sandbox-meta.txt"));
  ASSERT_EQ(sleeper.size(), 1u);
  EXPECT_GE(sleeper[0].wallMs, 5000);
}

// A record kept compressed is taken out of the box first: the link to it goes, the record is
// compressed where the tournament keeps it, and the tables are those of a plain run.
TEST(SandboxTournament, CompressedRecordsLeaveTheBox) {
  SKIP_WITHOUT_SANDBOX();
  putExamplePlayersOnThePath();
  e2e::TempDir root;
  const auto tournament = [&](const std::string& name, std::vector<std::string> more) {
    std::vector<std::string> argv = {(kBinaryDir / "tools/tournament/tessor_tournament").string(),
                                     "--player",
                                     "cpp=tessor_example_player",
                                     "--seeds",
                                     "1-2",
                                     "--moves",
                                     "10",
                                     "-o",
                                     (root / name).string()};
    argv.insert(argv.end(), more.begin(), more.end());
    return runProgram(argv, root.path(), std::chrono::seconds(120));
  };
  const e2e::RunResult plain = tournament("plain", {});
  const e2e::RunResult packed = tournament("packed", {"--sandbox", "--compress-records"});
  ASSERT_EQ(plain.exitStatus, 0) << plain.out << plain.err;
  ASSERT_EQ(packed.exitStatus, 0) << packed.out << packed.err;
  for (const char* board : {"seed-1", "seed-2"}) {
    const fs::path match = root / "packed/matches/cpp" / board;
    EXPECT_TRUE(fs::is_regular_file(match / "zaznam.txt.gz")) << match;
    EXPECT_FALSE(fs::exists(fs::symlink_status(match / "zaznam.txt"))) << match;
    EXPECT_FALSE(fs::exists(match / "box/zaznam.txt")) << match;
  }
  EXPECT_EQ(e2e::csvWithoutTimes(readFile(root / "packed/results.csv")),
            e2e::csvWithoutTimes(readFile(root / "plain/results.csv")));
}

}  // namespace
