#include "tools/tournament/results_csv.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessor::tournament {
namespace {

// A line break inside an unquoted field would start a new row for every CSV reader; the judge's
// end messages are single lines today, but a player name or a message is not ours to trust.
TEST(ResultsCsv, QuotesAFieldThatHoldsALineBreak) {
  EXPECT_EQ(csvField("a\nb"), "\"a\nb\"");
  EXPECT_EQ(csvField("a\rb"), "\"a\rb\"");
}

// A spreadsheet would take these for formulas: a player named "-A1" would show a number, and
// "=HYPERLINK(...)" a link. A quote in front keeps them text; other cells stay as they are.
TEST(ResultsCsv, KeepsACellThatLooksLikeAFormulaText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-A1", "\"'-A1\""},
      {"+1", "\"'+1\""},
      {"=1+1", "\"'=1+1\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"=a,\"b\"", "\"'=a,\"\"b\"\"\""},
      {"cpp-2", "cpp-2"},
      {"", ""},
  };
  for (const auto& [field, written] : cases) EXPECT_EQ(csvField(field), written) << field;
}

}  // namespace
}  // namespace tessor::tournament
