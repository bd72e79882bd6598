/*
 * Checks how text is cut into lines, running each sample once with the carriage return dropped and
 * once with it kept. A line feed closes a line rather than opening another, so "a\n" is one line
 * and empty text has none.
 */
#include "tools/common/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessor {
namespace {

TEST(TextLines, SplitAtLineFeedsWithOrWithoutTheCarriageReturn) {
  struct Case {
    std::string text;
    std::vector<std::string_view> dropped;
    std::vector<std::string_view> kept;
  };
  const std::vector<Case> cases = {
      {"", {}, {}},
      {"a", {"a"}, {"a"}},
      {"a\n", {"a"}, {"a"}},
      {"a\n\n", {"a", ""}, {"a", ""}},
      {"\n", {""}, {""}},
      {"a\r\nb", {"a", "b"}, {"a\r", "b"}},
      {"a\r\r\n", {"a\r"}, {"a\r\r"}},  // one line end, one carriage return
      {"a\rb\n", {"a\rb"}, {"a\rb"}},   // a carriage return alone ends no line
      {"x\r", {"x"}, {"x\r"}},
  };
  for (const Case& c : cases) {
    // Both modes must find the same line ends and may differ only in a carriage return at the end
    // of a line.
    EXPECT_EQ(splitLines(c.text, CarriageReturn::kDrop), c.dropped)
        << testing::PrintToString(c.text);
    EXPECT_EQ(splitLines(c.text, CarriageReturn::kKeep), c.kept) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace tessor
