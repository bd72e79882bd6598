/*
 * Checks the board tool's argument parser with two tables: argument lists with the request they
 * must give, and argument lists with the exact message that refuses them. Each row is parsed
 * afresh, so no row depends on another.
 */
#include "tools/board/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tessor::parseBoardToolArguments;

// The expected values include those that the arguments leave alone, so an option that disturbs
// another field shows up. The defaults are seed 1, both lengths 64, no required move and an empty
// path.
struct Accepted {
  std::vector<std::string> arguments;
  std::uint64_t seed;
  std::size_t minLength;
  std::size_t maxLength;
  bool requireValidMove;
  std::string outputPath;
};

TEST(BoardToolArguments, AcceptsEveryOptionInBothForms) {
  // Some rows fix how options combine: of two seeds the later one, 4, wins, and --refill 20 sets
  // both lengths before --refill-max 30 changes the upper one.
  const std::vector<Accepted> cases = {
      {{}, 1, 64, 64, false, ""},
      {{"--seed", "0"}, 0, 64, 64, false, ""},
      {{"--seed=18446744073709551615"}, 18446744073709551615u, 64, 64, false, ""},
      {{"--seed", "007"}, 7, 64, 64, false, ""},
      {{"--refill", "8"}, 1, 8, 8, false, ""},
      {{"--refill=256"}, 1, 256, 256, false, ""},
      {{"--refill-min", "10", "--refill-max", "200"}, 1, 10, 200, false, ""},
      {{"--refill-max=100"}, 1, 64, 100, false, ""},
      {{"--refill", "20", "--refill-max", "30"}, 1, 20, 30, false, ""},
      {{"--seed", "3", "--seed", "4"}, 4, 64, 64, false, ""},
      {{"--require-move"}, 1, 64, 64, true, ""},
      {{"-o", "board.txt", "--require-move", "--seed", "9"}, 9, 64, 64, true, "board.txt"},
      {{"--output=x y.txt"}, 1, 64, 64, false, "x y.txt"},
  };
  for (const Accepted& c : cases) {
    const tessor::BoardToolParse parse = parseBoardToolArguments(c.arguments);
    const std::string label = ::testing::PrintToString(c.arguments);
    // The request is compared only once the error is known to be empty; a refused row ends the
    // test.
    ASSERT_EQ(parse.error, "") << label;
    EXPECT_EQ(parse.request.generator.seed, c.seed) << label;
    EXPECT_EQ(parse.request.generator.minRefillLength, c.minLength) << label;
    EXPECT_EQ(parse.request.generator.maxRefillLength, c.maxLength) << label;
    EXPECT_EQ(parse.request.generator.requireValidMove, c.requireValidMove) << label;
    EXPECT_EQ(parse.request.outputPath, c.outputPath) << label;
    EXPECT_FALSE(parse.request.showHelp) << label;
  }
  // Help is checked apart, because the rows above all expect it to be off.
  EXPECT_TRUE(parseBoardToolArguments({"--seed", "2", "--help"}).request.showHelp);
  EXPECT_TRUE(parseBoardToolArguments({"-h"}).request.showHelp);
}

TEST(BoardToolArguments, RefusesBadOptionsWithAMessage) {
  const std::string range = "Delka doplnovaci rady musi byt 8 az 256, volba ";
  // The values sit just past the limits: 7 and 257 around the range 8 to 256, and a seed one above
  // the largest 64-bit number. A lone --refill-min 100 is refused because the upper length is
  // still 64.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--seed", "-1"}, "Hodnota '-1' volby --seed neni cele nezaporne cislo!"},
      {{"--seed", "+1"}, "Hodnota '+1' volby --seed neni cele nezaporne cislo!"},
      {{"--seed", "12abc"}, "Hodnota '12abc' volby --seed neni cele nezaporne cislo!"},
      {{"--seed="}, "Hodnota '' volby --seed neni cele nezaporne cislo!"},
      {{"--seed", "18446744073709551616"},
       "Hodnota '18446744073709551616' volby --seed neni cele nezaporne cislo!"},
      {{"--seed"}, "Volba --seed vyzaduje hodnotu!"},
      {{"--require-move", "--output"}, "Volba --output vyzaduje hodnotu!"},
      {{"--output="}, "Volba --output vyzaduje jmeno souboru!"},
      {{"--refill", "7"}, range + "--refill ma hodnotu '7'!"},
      {{"--refill-min", "0"}, range + "--refill-min ma hodnotu '0'!"},
      {{"--refill-max", "257"}, range + "--refill-max ma hodnotu '257'!"},
      {{"--refill", "x"}, "Hodnota 'x' volby --refill neni cele nezaporne cislo!"},
      {{"--refill-min", "100", "--refill-max", "50"},
       "Nejkratsi doplnovaci rada (--refill-min 100) je delsi nez nejdelsi (--refill-max 50)!"},
      {{"--refill-min", "100"},
       "Nejkratsi doplnovaci rada (--refill-min 100) je delsi nez nejdelsi (--refill-max 64)!"},
      {{"--sead", "1"}, "Neznama volba '--sead'!"},
      {{"7"}, "Neznama volba '7'!"},
      {{"--require-move=yes"}, "Neznama volba '--require-move=yes'!"},
  };
  for (const auto& [arguments, message] : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the printed arguments tell which
    // row failed.
    EXPECT_EQ(parseBoardToolArguments(arguments).error, message)
        << ::testing::PrintToString(arguments);
  }
}

}  // namespace
