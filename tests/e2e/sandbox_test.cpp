// End-to-end tests of tessor_sandbox with honest players: its --check, the example players
// playing the same matches in the box as outside it, and the example tournament with --sandbox.
// The hostile players are in sandbox_hostile_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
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
  EXPECT_NE(readFile(root / "sandboxed/leaderboard.md").find("| Pamet skupiny (max) | Cas CPU |"),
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

// The module's file of this build, or empty when the build has none (a sanitizer build).
std::string builtModule() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(kBinaryDir / "python", error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("tessor.") && name.ends_with(".so")) return name;
  }
  return "";
}

// The guide's turn with the module tessor, and a look at what lies beside the module in the box.
constexpr char kGuidePlayer[] = R"(import os
import sys

import tessor

movesLeft, board = tessor.readAiInput()
moves = tessor.findValidMoves(board)
simulator = tessor.sampledRefills(seed=1)
def worth(move):
    after = board.copy()
    points = tessor.applyMove(simulator, after, move)
    return points + tessor.playout(simulator, after, tessor.PlayoutPolicy.kGreedy, 10).points
tessor.writeAnswer(max(moves, key=worth))

print("modul:", sorted(os.listdir(os.path.dirname(tessor.__file__))), file=sys.stderr)
try:
    open(tessor.__file__, "ab").close()
    print("zapis modulu: ano", file=sys.stderr)
except OSError:
    print("zapis modulu: ne", file=sys.stderr)
)";

struct ResultRow {
  std::string player, board, ending;
  int points = -1;
};

std::vector<ResultRow> resultRows(const std::string& csv) {
  std::vector<ResultRow> rows;
  const std::vector<std::string> lines = e2e::linesOf(csv);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> fields;
    std::stringstream line(lines[i]);
    for (std::string field; std::getline(line, field, ',');) fields.push_back(field);
    if (fields.size() < 5) {
      ADD_FAILURE() << "not a result line: " << lines[i];
      continue;
    }
    rows.push_back({fields[0], fields[1], fields[4], std::stoi(fields[3])});
  }
  return rows;
}

// What the box is given besides the program's folders: a --show folder read-only (which stays out
// of sight without it), and the module's PYTHONPATH, which a --env PYTHONPATH replaces.
TEST(SandboxHonestPlayer, ShownFoldersAndTheEnvironmentReachTheBox) {
  SKIP_WITHOUT_SANDBOX();
  e2e::TempDir outside;
  fs::create_directories(outside / "data");
  e2e::writeFile(outside / "data/table.txt", "organiser's data\n");
  fs::create_directory(outside / "match");
  const fs::path log = outside / "log.txt";
  const std::string look = "cat " + shellQuoted((outside / "data/table.txt").string()) +
                           " || echo unseen; echo \"PYTHONPATH=$PYTHONPATH\"; "
                           "touch " +
                           shellQuoted((outside / "data/new").string()) + " || echo read-only";
  const auto box = [&](std::vector<std::string> options) {
    std::filesystem::remove(log);
    std::vector<std::string> argv = {kSandbox, "--log", log.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--", "/bin/sh", "-c", look});
    const e2e::RunResult run = runProgram(argv, outside / "match");
    EXPECT_EQ(run.err, "");
    return readFile(log);
  };
  const std::string module = builtModule();
  const std::string pythonPath =
      module.empty() ? "" : fs::canonical(kBinaryDir / "python").string();
  const std::string shown = box({"--show", (outside / "data").string()});
  EXPECT_TRUE(shown.starts_with("organiser's data\nPYTHONPATH=" + pythonPath + "\n")) << shown;
  EXPECT_NE(shown.find("read-only\n"), std::string::npos) << shown;
  EXPECT_FALSE(fs::exists(outside / "data/new"));
  const std::string hidden = box({"--env", "PYTHONPATH=/elsewhere"});
  EXPECT_NE(hidden.find("unseen\nPYTHONPATH=/elsewhere\n"), std::string::npos) << hidden;
}

// A contest in the box: the two search players of examples/, a player of the guide's own turn
// with the module tessor, which the box shows by itself, and a player whose program does not
// exist. --drop-failing names the broken one and leaves it out, and the others play to the end;
// so too through the job list. The module's folder shows the module alone, read-only.
TEST(SandboxTournament, TheModuleIsInTheBoxAndABrokenPlayerIsLeftOut) {
  SKIP_WITHOUT_SANDBOX();
  const std::string module = builtModule();
  if (module.empty()) GTEST_SKIP() << "the Python module is not built here";
  e2e::TempDir root;
  fs::create_directories(root / "contest/guide");
  e2e::writeFile(root / "contest/guide/player.py", kGuidePlayer);
  const std::string python = shellQuoted(e2e::pythonInterpreter());
  e2e::writeFile(
      root / "contest/players.txt",
      "search-cpp = " +
          shellQuoted((kBinaryDir / "examples/search_cpp_player/tessor_search_player").string()) +
          " --time-ms 20\n"
          "search-python = " +
          python + " " +
          shellQuoted((kSourceDir / "examples/search_python_player/player.py").string()) +
          " --time-ms 20\n"
          "guide = " +
          python +
          " {here}/guide/player.py\n"
          "broken = {here}/missing/player\n");
  const std::vector<std::string> tournament = {
      (kBinaryDir / "tools/tournament/tessor_tournament").string(),
      "-p",
      (root / "contest/players.txt").string(),
      "-b",
      (kSourceDir / "examples/boards/seed-7.txt").string(),
      "-b",
      (kSourceDir / "examples/boards/seed-99-short-refills.txt").string(),
      "--moves",
      "4",
      "--sandbox",
      "--drop-failing",
      "--no-replays"};
  const auto played = [&](const fs::path& output, std::vector<std::string> more) {
    std::vector<std::string> argv = tournament;
    argv.insert(argv.end(), {"-o", output.string()});
    argv.insert(argv.end(), more.begin(), more.end());
    return runProgram(argv, root.path(), std::chrono::seconds(200));
  };
  const auto checkTables = [&](const fs::path& output) {
    const std::vector<ResultRow> rows = resultRows(readFile(output / "results.csv"));
    ASSERT_EQ(rows.size(), 6u) << readFile(output / "results.csv");
    for (const ResultRow& row : rows) {
      EXPECT_NE(row.player, "broken");
      // The search players' moves depend on how far they get in their time: a board may also
      // run out of moves, but no match may end by a player's fault.
      EXPECT_TRUE(row.ending == "moves_used_up" || row.ending == "no_valid_moves")
          << row.player << " " << row.board << " " << row.ending;
      EXPECT_GT(row.points, 0) << row.player << " " << row.board;
    }
    EXPECT_FALSE(fs::exists(output / "matches/broken"));
    EXPECT_TRUE(readFile(output / "left-out.txt").starts_with("broken Hra byla ukoncena"))
        << readFile(output / "left-out.txt");
    const std::string markdown = readFile(output / "leaderboard.md");
    EXPECT_NE(markdown.find("Vynechanych hracu: 1."), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("## Vynechani hraci\n"), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("\n- broken: Hra byla ukoncena z duvodu chyby: Nelze otevrit soubor "
                            "vystup.txt"),
              std::string::npos)
        << markdown;
    EXPECT_EQ(markdown.find("| broken |"), std::string::npos) << "not ranked";
    EXPECT_NE(readFile(output / "leaderboard.html").find("<ul id=\"left-out\"><li><b>broken</b>: "),
              std::string::npos);
  };

  const e2e::RunResult run = played(root / "run", {"-j", "4"});
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("Hrac 'broken' (soubor '" + (root / "contest/players.txt").string() +
                         "', radek 4) neodpovedel ve zkusebnim tahu: "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Hrac 'broken' je vynechan (--drop-failing)"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("Hrac 'guide'"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("Vynechani hraci (bez zapasu): broken.\n"), std::string::npos) << run.out;
  checkTables(root / "run");
  EXPECT_EQ(readFile(root / "run/matches/guide/seed-7/player-log.txt"),
            "modul: ['" + module + "']\nzapis modulu: ne\n" + "modul: ['" + module +
                "']\nzapis modulu: ne\n" + "modul: ['" + module + "']\nzapis modulu: ne\n" +
                "modul: ['" + module + "']\nzapis modulu: ne\n");
  // Each turn's meta line says where in the log that turn's two lines lie.
  const std::string log = readFile(root / "run/matches/guide/seed-7/player-log.txt");
  const std::vector<tessor::SandboxRun> turns =
      tessor::parseSandboxRuns(readFile(root / "run/matches/guide/seed-7/sandbox-meta.txt"));
  ASSERT_EQ(turns.size(), 4u);
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const std::int64_t from = turns[i].logFrom;
    ASSERT_TRUE(from >= 0 && turns[i].logTo >= from && turns[i].logTo <= std::ssize(log)) << i;
    EXPECT_EQ(
        log.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(turns[i].logTo - from)),
        "modul: ['" + module + "']\nzapis modulu: ne\n")
        << i;
    EXPECT_FALSE(turns[i].logFull) << i;
  }

  // The same through the job list: the broken player's matches are not in it, and --collect
  // ranks the others and names it as left out.
  const e2e::RunResult written =
      played(root / "jobs", {"--write-jobs", (root / "jobs.txt").string()});
  ASSERT_EQ(written.exitStatus, 0) << written.out << written.err;
  const std::vector<std::string> jobs = e2e::linesOf(readFile(root / "jobs.txt"));
  ASSERT_EQ(jobs.size(), 6u);
  for (const std::string& job : jobs) {
    EXPECT_EQ(job.find("broken"), std::string::npos) << job;
    const e2e::RunResult ran =
        runProgram({"/bin/sh", "-c", job}, root.path(), std::chrono::seconds(60));
    EXPECT_EQ(ran.exitStatus, 0) << job << "\n" << ran.err;
  }
  const e2e::RunResult collected =
      runProgram({(kBinaryDir / "tools/tournament/tessor_tournament").string(), "--collect", "-o",
                  (root / "jobs").string(), "--no-replays"},
                 root.path());
  ASSERT_EQ(collected.exitStatus, 0) << collected.out << collected.err;
  EXPECT_NE(collected.out.find("Vysledky 6 z 6 zapasu"), std::string::npos) << collected.out;
  checkTables(root / "jobs");
}

// Under the sandbox a player's output goes to the box's log: the pre-flight quotes its last lines
// from there, bounded and with every control character shown, instead of calling it empty.
TEST(SandboxTournament, ThePreflightQuotesThePlayersOwnOutputFromTheBox) {
  SKIP_WITHOUT_SANDBOX();
  e2e::TempDir root;
  fs::create_directories(root / "contest/failing");
  e2e::writeFile(root / "contest/failing/player.py",
                 "import sys\n"
                 "sys.stderr.write('early line\\n' * 20 + 'title \\x1b]0;pwned\\x07 \\\\ end\\n')\n"
                 "import tessor_nowhere\n");
  const std::string script = (root / "contest/failing/player.py").string();
  const e2e::RunResult run =
      runProgram({(kBinaryDir / "tools/tournament/tessor_tournament").string(), "--player",
                  "failing=" + shellQuoted(e2e::pythonInterpreter()) + " " + shellQuoted(script),
                  "-b", (kSourceDir / "examples/boards/seed-7.txt").string(), "--moves", "2",
                  "--sandbox", "-o", (root / "out").string()},
                 root.path(), std::chrono::seconds(100));
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  const std::string quoted =
      " neodpovedel ve zkusebnim tahu: Hra byla ukoncena z duvodu chyby: Nelze otevrit soubor "
      "vystup.txt, zvoleny prikaz ho nevytvoril! Vystup hrace v sandboxu (player-log.txt): '... | "
      "early line | title \\x1b]0;pwned\\x07 \\ end | Traceback (most recent call last): | File "
      "\"" +
      script +
      "\", line 3, in <module> | import tessor_nowhere | ModuleNotFoundError: No module named "
      "'tessor_nowhere''. Prikaz: ";
  EXPECT_NE(run.err.find("Hrac 'failing' (volba --player)" + quoted), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("early line"), run.err.rfind("early line")) << "the last lines only";
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.err.find("prazdny"), std::string::npos);
  EXPECT_FALSE(fs::exists(root / "out"));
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
