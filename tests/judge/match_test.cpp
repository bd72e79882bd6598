#include "judge/match.h"

#include <gtest/gtest.h>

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

}  // namespace
