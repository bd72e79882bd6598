// The built-in runner with a stand-in judge: it plays each match by the job line, in a folder
// emptied first, at most --jobs at a time, and says truly why a match has no result.
#include "tools/tournament/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tournament/plan.h"
#include "tools/tournament/tournament_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tessor::tournament;

const std::string kGoodBoard =
    "11234562\r\n34146123\r\n56351234\r\n23462345\r\n56351234\r\n23462345\r\n56351234\r\n"
    "23462345\r\n56123456\r\n61234561\r\n41234562\r\n23456123\r\n34561234\r\n12345612\r\n"
    "12345612\r\n12345612\r\n";

// Stands in for the judge: refuses a folder that is not fresh, runs the player's command itself
// (which may end it by a code or a signal, or set the report's end message), then prints a report.
const std::string kStandInJudge =
    "#!/bin/sh\n"
    "[ -e leftover ] && { echo 'not a fresh folder' >&2; exit 4; }\n"
    "eval \"$3\"\n"
    "echo \"${END:-Hra byla ukoncena}\"\necho 'Pocet uspesne odehranych tahu: 1'\n"
    "echo 'Pocet ziskanych bodu: 3'\n";

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tessor-runner-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RunOutput {
  RunSummary summary;
  std::string out;
  std::string err;
};

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    judge_ = temp_.path() / "judge";
    std::ofstream(judge_, std::ios::binary) << kStandInJudge;
    fs::permissions(judge_, fs::perms::owner_all);
  }

  Plan planOf(const std::vector<Player>& players, std::size_t boards) const {
    Plan plan;
    plan.moves = 1;
    plan.players = players;
    for (std::size_t b = 0; b < boards; ++b) {
      plan.boards.push_back({"b" + std::to_string(b), kGoodBoard, ""});
    }
    return plan;
  }

  // Plays every match of the folder that has no result, with the runner's output captured.
  RunOutput run(const Plan& plan, int jobs, bool compressRecords = false) {
    std::vector<MatchRef> matches;
    for (const MatchRef match : listingOrder(plan)) {
      if (!hasResult(root_, plan, match)) matches.push_back(match);
    }
    std::ostringstream out;
    std::ostringstream err;
    std::streambuf* const oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const oldErr = std::cerr.rdbuf(err.rdbuf());
    const RunSummary summary = runMatches(root_, plan, matches, judge_, jobs, compressRecords);
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    return {summary, out.str(), err.str()};
  }

  TempFolder temp_;
  fs::path judge_;
  fs::path root_ = temp_.path() / "turnaj";
};

// What a stopped run leaves of an unfinished match (a folder without a report) goes before the
// judge starts again, in the judge's own folder too (the sandbox's box/).
TEST_F(Runner, EmptiesTheFolderOfAnUnfinishedMatchBeforeItsJudgeStarts) {
  for (const std::string judgeFolder : {"", "box"}) {
    SCOPED_TRACE("judge folder '" + judgeFolder + "'");
    Plan plan = planOf({{"p", ":", ""}}, 1);
    plan.judgeFolder = judgeFolder;
    prepareTournamentFolder(root_, plan);
    const fs::path match = matchFolder(root_, plan, {0, 0});
    const fs::path judgeDir = judgeFolder.empty() ? match : match / judgeFolder;
    fs::create_directories(judgeDir);
    std::ofstream(judgeDir / "leftover") << "from a stopped run";
    std::ofstream(match / "report.part") << "half a report";

    const RunOutput run = this->run(plan, 1);
    EXPECT_EQ(run.summary.finished, 1) << run.err;
    EXPECT_EQ(run.summary.failed, 0);
    EXPECT_FALSE(fs::exists(judgeDir / "leftover"));
    EXPECT_FALSE(fs::exists(match / "report.part"));
    EXPECT_EQ(fileText(match / "report.txt"),
              "Hra byla ukoncena\nPocet uspesne odehranych tahu: 1\nPocet ziskanych bodu: 3\n");
    fs::remove_all(root_);
  }
}

// The progress counts as the player's errors only what the player did: a set-up error (here a
// record the judge could not open) is the organiser's.
TEST_F(Runner, CountsOnlyThePlayersOwnErrorsAsThePlayers) {
  const Plan plan =
      planOf({{"slow",
               "END='Hra byla ukoncena z duvodu chyby: Spusteni zvolenoho prikazu trvalo "
               "dele nez 5 vterin: 5001ms!'",
               ""},
              {"setup",
               "END='Hra byla ukoncena z duvodu chyby: Nelze otevrit soubor zaznam.txt "
               "pro zapis!'",
               ""}},
             1);
  prepareTournamentFolder(root_, plan);
  const RunOutput run = this->run(plan, 1);
  ASSERT_EQ(run.summary.finished, 2) << run.err;
  EXPECT_NE(run.out.find("slow na plose b0: body 3, tahy 1, time_limit"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("setup na plose b0: body 3, tahy 1, other_error"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("hotovo, bez vysledku 0, chybou hrace 1\n"), std::string::npos) << run.out;
}

TEST_F(Runner, SaysWhyAJudgeLeftNoResultAndKeepsNoneOfIt) {
  const Plan plan = planOf({{"ok", ":", ""},
                            {"code", "exit 3", ""},
                            {"signal", "kill -9 $$", ""},
                            {"garbled", "echo garbled; exit 0", ""},
                            {"blocked", ":", ""}},
                           1);
  prepareTournamentFolder(root_, plan);
  // No folder can be made for the blocked player's match.
  fs::create_directories(root_ / "matches");
  std::ofstream(root_ / "matches/blocked") << "a file where the player's folder goes";

  const RunOutput run = this->run(plan, 2);
  EXPECT_EQ(run.summary.finished, 1);
  EXPECT_EQ(run.summary.failed, 4);
  EXPECT_EQ(run.summary.discarded, 0);
  EXPECT_NE(run.out.find("ok na plose b0: body 3, tahy 1, "), std::string::npos) << run.out;
  const auto folderOf = [&](const std::string& player) {
    return (root_ / "matches" / player / "b0").string();
  };
  for (const auto& [player, why] : std::vector<std::pair<std::string, std::string>>{
           {"code", "skoncil s kodem 3"},
           {"signal", "skoncil signalem 9"},
           {"garbled", "nevypsal zpravu o vysledku"}}) {
    EXPECT_NE(
        run.err.find("Zapas " + player + " na plose b0 nema vysledek: rozhodci " + why +
                     " (slozka '" + folderOf(player) + "'); dalsi spusteni ho odehraje znovu.\n"),
        std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(fs::path(folderOf(player)) / "report.txt")) << player;
  }
  EXPECT_NE(run.err.find("Zapas blocked na plose b0 nelze spustit ve slozce '" +
                         folderOf("blocked") + "'!\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(fileText(fs::path(folderOf("garbled")) / "report.part"), "garbled\n");
}

// With compressRecords the line gzips the record before the report goes into place; what the
// player left in the record's places (its working folder) is not followed.
TEST_F(Runner, CompressesTheRecordAndFollowsNoLinkThePlayerLeft) {
  const fs::path secret = temp_.path() / "secret.txt";
  std::ofstream(secret) << "the organiser's file";
  const std::string linked =
      "ln -s " + secret.string() + " zaznam.txt; ln -s " + secret.string() + " zaznam.txt.gz";
  const Plan plan =
      planOf({{"plain", "printf 'Tah 1\\r\\n' > zaznam.txt", ""}, {"linked", linked, ""}}, 1);
  prepareTournamentFolder(root_, plan);
  const RunOutput run = this->run(plan, 2, true);
  EXPECT_EQ(run.summary.finished, 2) << run.err;

  const fs::path plain = matchFolder(root_, plan, {0, 0});
  EXPECT_FALSE(fs::exists(plain / "zaznam.txt"));
  EXPECT_EQ(readKeptRecord(plain), "Tah 1\r\n");
  // The player's links are neither compressed through nor kept.
  const fs::path link = matchFolder(root_, plan, {1, 0});
  EXPECT_FALSE(fs::exists(fs::symlink_status(link / "zaznam.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link / "zaznam.txt.gz")));
  EXPECT_EQ(fileText(secret), "the organiser's file");
}

// The interrupt reaches the judge as SIGTERM (the stand-in sends it to the runner itself and takes
// half a second to stop), and the folder goes only once the judge has gone: the job's shell ends
// at once, its judge outlives it.
TEST_F(Runner, AnInterruptStopsEachJudgeAndRemovesItsFolderOnceTheJudgeHasGone) {
  const fs::path ended = temp_.path() / "judge-ended";
  // The trap ends the sleep itself: a SIGTERM that comes while the shell starts it may be lost.
  const std::string stopSlowly = "trap 'kill $!; sleep 0.5; touch " + ended.string() +
                                 "; exit 1' TERM; sleep 30 & kill -TERM " +
                                 std::to_string(getpid()) + "; wait";
  const Plan plan = planOf({{"p", stopSlowly, ""}}, 1);
  prepareTournamentFolder(root_, plan);
  const RunOutput run = this->run(plan, 1);
  // The runner leaves the stop signals blocked for its caller, which would end by the signal.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&stopSignals, signal);
  sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
  EXPECT_EQ(run.summary.stopSignal, SIGTERM);
  EXPECT_EQ(run.summary.discarded, 1);
  EXPECT_EQ(run.summary.failed, 0);
  EXPECT_NE(run.err.find("Preruseno: zastavuji 1 rozehranych zapasu..."), std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::exists(ended)) << "the runner returned before the judge had stopped";
  EXPECT_FALSE(fs::exists(matchFolder(root_, plan, {0, 0})));
}

// Each judge notes its start and end in one log; at no point may more than --jobs be running.
// The first two wait for each other (up to 10 s), so that a busy machine cannot make them run
// one after the other; then each stays half a second, long enough to overlap a third.
TEST_F(Runner, RunsAtMostTheGivenNumberOfJudgesAtATime) {
  const std::string log = (temp_.path() / "log").string();
  const std::string note = "echo + >> " + log + "; n=0; until [ $(grep -c + " + log +
                           ") -ge 2 ] || [ $n -ge 100 ]; do sleep 0.1; n=$((n + 1)); done; "
                           "sleep 0.5; echo - >> " +
                           log;
  const Plan plan = planOf({{"p", note, ""}}, 4);
  prepareTournamentFolder(root_, plan);
  const RunOutput run = this->run(plan, 2);
  EXPECT_EQ(run.summary.finished, 4) << run.err;
  int running = 0;
  int most = 0;
  for (const char mark : fileText(log)) {
    if (mark == '+') most = std::max(most, ++running);
    if (mark == '-') --running;
  }
  EXPECT_EQ(running, 0);
  EXPECT_EQ(most, 2);
}

}  // namespace
