#include "tools/tournament/results_csv.h"

#include <gtest/gtest.h>

namespace tessor::tournament {
namespace {

// A line break inside an unquoted field would start a new row for every CSV reader; the judge's
// end messages are single lines today, but a player name or a message is not ours to trust.
TEST(ResultsCsv, QuotesAFieldThatHoldsALineBreak) {
  EXPECT_EQ(csvField("a\nb"), "\"a\nb\"");
  EXPECT_EQ(csvField("a\rb"), "\"a\rb\"");
}

}  // namespace
}  // namespace tessor::tournament
