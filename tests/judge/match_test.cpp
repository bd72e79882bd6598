#include "judge/match.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "files/board_file.h"

namespace {

TEST(Match, TimeLimitIsFiveThousandMillisecondsInclusive) {
  struct Case {
    std::int64_t elapsedMs;
    bool stoppedByJudge;
    bool over;
  };
  for (const Case& c : {Case{0, false, false}, Case{5000, false, false}, Case{5001, false, true},
                        Case{5200, false, true}, Case{300, true, true}}) {
    EXPECT_EQ(tessor::overTimeLimit({c.elapsedMs, c.stoppedByJudge}), c.over)
        << c.elapsedMs << " ms, stopped " << c.stoppedByJudge;
  }
}

#ifndef _WIN32
// The match plays in the working folder, as the judge does: each case in a fresh one.
class MatchInFreshFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "tessor-match-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path folder_;
};

// The guide's worked match: "3 1 3 2" is a legal move in each of its first turns, "1 1 2 1" forms
// no triple.
tessor::MatchEnd play(std::int32_t moves, const std::string& command) {
  std::ifstream in(TESSOR_SOURCE_DIR "/examples/boards/worked-match.txt", std::ios::binary);
  tessor::GameBoard board;
  tessor::readBoardRows(board, in);
  tessor::readRefillRows(board, in);
  std::ostringstream record;
  return tessor::playMatch(board, record, moves, command);
}

TEST_F(MatchInFreshFolder, ReturnsHowTheMatchEndedWithTheCountersOfTheLastCompletedMove) {
  const tessor::MatchEnd usedUp = play(2, "echo 3 1 3 2 > vystup.txt");
  EXPECT_EQ(usedUp.ending, tessor::EndingKind::kMovesUsedUp);
  EXPECT_FALSE(usedUp.endedByError());
  EXPECT_EQ(usedUp.errorText, "");
  EXPECT_EQ(usedUp.movesPlayed, 2);
  EXPECT_EQ(usedUp.points, 6);

  // One answer, then none: the second turn ends the match, the first one still counts.
  const tessor::MatchEnd noAnswer =
      play(3, "[ -f answered ] || { echo 3 1 3 2 > vystup.txt; touch answered; }");
  EXPECT_EQ(noAnswer.ending, tessor::EndingKind::kNoAnswerFile);
  EXPECT_TRUE(noAnswer.endedByError());
  EXPECT_EQ(noAnswer.errorText, "Nelze otevrit soubor vystup.txt, zvoleny prikaz ho nevytvoril!");
  EXPECT_EQ(noAnswer.movesPlayed, 1);
  EXPECT_EQ(noAnswer.points, 3);

  // A move the rules refuse ends the match with the catalogue's text for the refusal.
  const tessor::MatchEnd refused = play(3, "echo 1 1 2 1 > vystup.txt");
  EXPECT_EQ(refused.ending, tessor::EndingKind::kNoTriple);
  EXPECT_EQ(refused.errorText, "Zvoleny tah nevytvori zadnou stejnobarevnou trojici v rade!");
  EXPECT_EQ(refused.movesPlayed, 0);
  EXPECT_EQ(refused.points, 0);
}
#endif

}  // namespace
