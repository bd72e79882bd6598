// End-to-end tests of the C++ search example player, tessor_search_player: real matches through
// the real judge in a fresh directory each, on a small time budget so that they stay quick.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

using e2e::readFile;
using e2e::runJudge;
using e2e::runProgram;
using e2e::shellQuoted;

const fs::path kSearchPlayer =
    fs::path(TESSOR_BINARY_DIR) / "examples/search_cpp_player/tessor_search_player";
const fs::path kSampleBoards = fs::path(TESSOR_SOURCE_DIR) / "examples/boards";

TEST(SearchPlayer, PlaysMatchesThroughTheJudgeWithinItsBudget) {
  struct Case {
    std::string board;
    int moves;
  };
  // The last board is stuck from the start: the judge never runs the player.
  const std::vector<Case> cases = {{"seed-7.txt", 12},
                                   {"seed-99-short-refills.txt", 12},
                                   {"worked-match.txt", 2},
                                   {"example.txt", 5}};
  for (const Case& c : cases) {
    e2e::TempDir dir;
    const std::string command = shellQuoted(kSearchPlayer.string()) + " --time-ms 50";
    const auto run = runJudge(
        dir.path(), {(kSampleBoards / c.board).string(), std::to_string(c.moves), command});
    ASSERT_EQ(run.exitStatus, 0) << c.board;
    const std::vector<std::string> report = e2e::linesOf(run.out);
    ASSERT_EQ(report.size(), 3u) << run.out;
    if (c.board == "example.txt") {
      EXPECT_EQ(run.out, e2e::report("Hra byla ukoncena, protoze nejsou k dispozici zadne platne "
                                     "tahy.",
                                     0, 0));
      continue;
    }
    EXPECT_EQ(report[0], "Hra byla ukoncena po vycerpani poctu tahu.") << c.board;
    EXPECT_EQ(report[1], "Pocet uspesne odehranych tahu: " + std::to_string(c.moves)) << c.board;
    EXPECT_TRUE(run.err.empty()) << run.err;
  }
}

// The same turn gives the same answer: the seed comes from the board and the moves left.
TEST(SearchPlayer, AnswersTheSameTurnAlikeAndRefusesWhatItCannotPlay) {
  const std::string input =
      "12\r\n11234562\r\n34146123\r\n56351234\r\n23462345\r\n56351234\r\n23462345\r\n"
      "56351234\r\n23462345\r\n";
  std::vector<std::string> answers;
  for (int i = 0; i < 2; ++i) {
    e2e::TempDir dir;
    e2e::writeFile(dir / "vstup.txt", input);
    // A budget of 0 plays one round of futures only, so both runs do exactly the same work.
    const auto run = runProgram({kSearchPlayer.string(), "--time-ms", "0"}, dir.path());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    answers.push_back(readFile(dir / "vystup.txt"));
  }
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0].size(), 9u) << answers[0];  // "x y x y\r\n"

  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int exitStatus;
    std::string err;
  };
  const std::string usage =
      "Pouziti: tessor_search_player [--time-ms 0-4500] [--horizon 0-1000] [--seed N]\n";
  const std::vector<Case> cases = {
      {{}, "", 1, "Nelze nacist hraci plochu ze souboru vstup.txt!\n"},
      {{}, "3\r\n" + input.substr(4, 50), 1, "Nelze nacist hraci plochu ze souboru vstup.txt!\n"},
      {{},
       "3\r\n13513513\r\n24624624\r\n35135135\r\n46246246\r\n51351351\r\n62462462\r\n"
       "13513513\r\n24624624\r\n",
       1,
       "Hraci plocha nenabizi zadny platny tah!\n"},
      {{"--time-ms", "5000"}, input, 2, usage},
      {{"--horizon"}, input, 2, usage},
      {{"--depth", "3"}, input, 2, usage},
  };
  for (const Case& c : cases) {
    e2e::TempDir dir;
    e2e::writeFile(dir / "vstup.txt", c.input);
    std::vector<std::string> argv = {kSearchPlayer.string()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto run = runProgram(argv, dir.path());
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(fs::exists(dir / "vystup.txt"));
  }
}

}  // namespace
