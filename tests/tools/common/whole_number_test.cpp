/*
 * Checks the strict reading of whole numbers and the message for a refused one. Text is either a
 * run of digits whose value lies in the given range, or no value at all; signs, spaces,
 * hexadecimal and exponents are refused.
 */
#include "tools/common/whole_number.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessor {
namespace {

// The largest 64-bit value, 18446744073709551615, so a range up to here leaves overflow as the
// only upper limit.
constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

TEST(WholeNumber, TakesDecimalDigitsInTheRangeAndNothingElse) {
  struct Case {
    std::string text;
    std::uint64_t least;
    std::uint64_t most;
    std::optional<std::uint64_t> value;
  };
  // Leading zeros are accepted. The last four rows show that both ends belong to the range: 1 and
  // 1000 pass, 0 and 1001 do not.
  const std::vector<Case> cases = {
      {"0", 0, kMost, 0},
      {"007", 0, kMost, 7},
      {"18446744073709551615", 0, kMost, kMost},
      {"18446744073709551616", 0, kMost, std::nullopt},  // one past the largest, not wrapped
      {"99999999999999999999", 0, kMost, std::nullopt},
      {"", 0, kMost, std::nullopt},
      {"-1", 0, kMost, std::nullopt},
      {"+1", 0, kMost, std::nullopt},
      {" 1", 0, kMost, std::nullopt},
      {"1 ", 0, kMost, std::nullopt},
      {"0x10", 0, kMost, std::nullopt},
      {"1e3", 0, kMost, std::nullopt},
      {"0", 1, 1000, std::nullopt},
      {"1", 1, 1000, 1},
      {"1000", 1, 1000, 1000},
      {"1001", 1, 1000, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseWholeNumber(c.text, c.least, c.most), c.value)
        << "'" << c.text << "' in " << c.least << " to " << c.most;
  }
}

TEST(WholeNumber, MessageNamesTheTextTheOptionAndTheRange) {
  EXPECT_EQ(wholeNumberMessage("Pocet", "--cpus", "x", 1, 4096),
            "Pocet 'x' (volba --cpus) neni cele cislo 1 az 4096!");
}

}  // namespace
}  // namespace tessor
