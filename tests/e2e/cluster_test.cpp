// End-to-end tests of tessor_tournament's options for long runs and clusters: the progress lines,
// compressed records (the built-in runner writes them, --collect and tessor_replay read them),
// --collect's summary and the Slurm script beside the job list. The real tool, judge and example
// player, in a fresh temporary directory each; tests/suites/slurm.sh runs the script on Slurm.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

using e2e::kBinaryDir;
using e2e::kSourceDir;
const fs::path kTournament = kBinaryDir / "tools/tournament/tessor_tournament";
const fs::path kReplay = kBinaryDir / "tools/replay/tessor_replay";
using e2e::kExamplePlayer;

// Two players on two boards: the example player plays every move, the illegal one none.
std::vector<std::string> smallTournament(const fs::path& output) {
  return {kTournament.string(),
          "--player",
          "cpp=" + kExamplePlayer.string(),
          "--player",
          "illegal=" + (kSourceDir / "examples/tournament/illegal.sh").string(),
          "--seeds",
          "1-2",
          "--moves",
          "20",
          "-o",
          output.string()};
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The CSV without the players' times, the one thing two runs of a tournament may differ in.
std::string withoutTimes(const std::string& csv) {
  std::string kept;
  for (const std::string& line : e2e::linesOf(csv)) kept += line.substr(0, line.rfind(',')) + "\n";
  return kept;
}

TEST(LongRuns, CompressedRecordsGiveTheSameTablesAndReadBackEverywhere) {
  e2e::TempDir dir;
  const e2e::RunResult plain = e2e::runProgram(smallTournament(dir / "plain"), dir.path());
  ASSERT_EQ(plain.exitStatus, 0) << plain.err;
  // Not a terminal: one line per match, the progress after it.
  const std::regex matchLine(
      R"(\[[1-4]/4\] (cpp|illegal) na plose seed-[12]: body [0-9]+, tahy [0-9]+, [a-z_]+ \| )"
      R"([0-9]+ %, ([0-9.]+|-) zapasu/min, (zbyva asi .*|zbyva \?|hotovo), bez vysledku 0, )"
      R"(chybou hrace [0-2])");
  int matchLines = 0;
  for (const std::string& line : e2e::linesOf(plain.out)) {
    matchLines += std::regex_match(line, matchLine);
  }
  EXPECT_EQ(matchLines, 4) << plain.out;
  EXPECT_EQ(plain.out.find('\r'), std::string::npos);

  const e2e::RunResult packed =
      e2e::runProgram(with(smallTournament(dir / "packed"), {"--compress-records"}), dir.path());
  ASSERT_EQ(packed.exitStatus, 0) << packed.err;
  for (const std::string board : {"seed-1", "seed-2"}) {
    for (const std::string player : {"cpp", "illegal"}) {
      const fs::path match = dir / ("packed/matches/" + player + "/" + board);
      EXPECT_TRUE(fs::is_regular_file(match / "zaznam.txt.gz")) << match;
      EXPECT_FALSE(fs::exists(match / "zaznam.txt")) << match;
      EXPECT_TRUE(fs::is_regular_file(match / "report.txt")) << match;
    }
    // The leaderboard's replay pages are made from the compressed records too.
    EXPECT_TRUE(fs::is_regular_file(dir / ("packed/matches/cpp/" + board + "/zaznam.html")));
    // Each names its match and links back from matches/PLAYER/BOARD/ to the leaderboard.
    const std::string page = e2e::readFile(dir / ("packed/matches/cpp/" + board + "/zaznam.html"));
    EXPECT_NE(page.find("<title>Zapas cpp na plose " + board + "</title>"), std::string::npos);
    EXPECT_NE(page.find("href=\"../../../leaderboard.html\""), std::string::npos);
    EXPECT_TRUE(
        fs::is_regular_file(dir / ("packed/matches/cpp/" + board + "/../../../leaderboard.html")));
  }
  const std::string packedCsv = e2e::readFile(dir / "packed/results.csv");
  EXPECT_EQ(withoutTimes(packedCsv), withoutTimes(e2e::readFile(dir / "plain/results.csv")));
  // The slowest move comes from the compressed record.
  EXPECT_TRUE(std::regex_search(packedCsv, std::regex("\ncpp,seed-1,20,[0-9]+,moves_used_up,"
                                                      "[^\r]*,[0-9]+\r\n")))
      << packedCsv;

  const e2e::RunResult collect = e2e::runProgram(
      {kTournament.string(), "--collect", "-o", (dir / "packed").string()}, dir.path());
  EXPECT_EQ(collect.exitStatus, 0) << collect.err;
  EXPECT_TRUE(std::regex_search(
      collect.out,
      std::regex(
          R"(^\[4/4\] 100 %, [0-9.]+ zapasu/min, hotovo, bez vysledku 0, chybou hrace 2\n)")))
      << collect.out;
  EXPECT_EQ(e2e::readFile(dir / "packed/results.csv"), packedCsv);

  const e2e::RunResult replay =
      e2e::runProgram({kReplay.string(), (dir / "packed/matches/cpp/seed-2/zaznam.txt.gz").string(),
                       "-b", (dir / "packed/boards/seed-2.txt").string()},
                      dir.path());
  EXPECT_EQ(replay.exitStatus, 0) << replay.err;
  EXPECT_NE(replay.out.find("(tahu v zaznamu: 20, dohrano)"), std::string::npos) << replay.out;
  EXPECT_TRUE(fs::is_regular_file(dir / "packed/matches/cpp/seed-2/zaznam.html"));
}

TEST(LongRuns, WritesASlurmScriptBesideTheJobListAndRefusesOptionsOutOfPlace) {
  e2e::TempDir dir;
  const fs::path script = dir / "t.sbatch";
  const e2e::RunResult written = e2e::runProgram(
      with(smallTournament(dir / "t"), {"--write-jobs", (dir / "jobs.txt").string(),
                                        "--slurm-script", script.string(), "--slurm-tasks", "3"}),
      dir.path());
  ASSERT_EQ(written.exitStatus, 0) << written.err;
  // Four matches in at most three tasks: two tasks of two.
  EXPECT_NE(written.out.find("(2 uloh, kazda nejvyse 2 zapasu)"), std::string::npos) << written.out;
  EXPECT_NE(written.out.find("sbatch --wait '" + script.string() + "'"), std::string::npos);
  const std::string text = e2e::readFile(script);
  EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u);
  EXPECT_NE(text.find("\n#SBATCH --array=1-2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("jobs='" + (dir / "jobs.txt").string() + "'\n"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(script.c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  EXPECT_TRUE(fs::is_directory(dir / "t/slurm")) << "sbatch needs the output folder to exist";
  EXPECT_EQ(e2e::linesOf(e2e::readFile(dir / "jobs.txt")).size(), 4u);

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--slurm-script", script.string()},
       "Volba --slurm-script patri k --write-jobs: skript spousti zapisany seznam uloh!"},
      {{"--write-jobs", "j.txt", "--slurm-tasks", "4"},
       "Volba --slurm-tasks patri k --slurm-script!"},
      {{"--write-jobs", "j.txt", "--slurm-script", "s", "--slurm-tasks", "0"},
       "Pocet uloh pole '0' (volba --slurm-tasks) neni kladne cele cislo!"},
  };
  for (const Case& c : cases) {
    const e2e::RunResult refused =
        e2e::runProgram(with(smallTournament(dir / "other"), c.args), dir.path());
    EXPECT_EQ(refused.exitStatus, 2) << c.args[0];
    EXPECT_EQ(refused.err, c.err + " Napoveda: tessor_tournament --help\n");
  }
  const e2e::RunResult collect = e2e::runProgram(
      {kTournament.string(), "--collect", "--compress-records", "-o", (dir / "t").string()},
      dir.path());
  EXPECT_EQ(collect.exitStatus, 2);
  EXPECT_FALSE(fs::exists(dir / "other"));
}

}  // namespace
