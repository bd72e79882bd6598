// The one option parser of the tools, their refusal line and what a tool's main does with an
// exception.
#include "tools/common/command_line.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/runtime_exception.h"
#include "tools/common/tool_main.h"

namespace tessor {
namespace {

// Keeps what the parser returned beside what it handed to the tool, so a test can see both the
// error and how far the reading got before it.
struct Reading {
  ParsedCommandLine parsed;
  std::vector<std::string> applied;  // "FLAG" or "OPTION=VALUE", in the order handed over
};

// A tool with one flag and one option that takes a value; "-o bad" is refused by the tool.
Reading readArguments(const std::vector<std::string>& arguments,
                      PlainWords plainWords = PlainWords::kRefused) {
  // The flags come first, then the options that take a value, then what to do with a word that is
  // neither.
  const OptionTable table = {{"--fast"}, {"-o", "--out"}, plainWords};
  Reading reading;
  // The callback answers with an error text, and an empty string means the option was accepted. A
  // text such as the one for "bad" becomes the error of the whole reading.
  reading.parsed = parseCommandLine(
      arguments, table,
      [&reading](const std::string& option, const std::optional<std::string>& value) {
        // A flag arrives without a value, and an empty optional compares unequal to "bad", so
        // flags pass this check.
        if (value == "bad") return std::string("Hodnota bad nejde!");
        // The test is whether a value is present, not whether it has characters: "--out=" is
        // recorded as "--out=", while a flag is recorded by its name alone.
        reading.applied.push_back(value ? option + "=" + *value : option);
        return std::string();
      });
  return reading;
}

TEST(ToolCommandLine, HandsOverOptionsInTheirOrderWithTheirValues) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> applied;
  };
  const std::vector<Case> cases = {
      {{"--fast", "-o", "a", "--out=b", "--out", "c"}, {"--fast", "-o=a", "--out=b", "--out=c"}},
      {{"--out="}, {"--out="}},           // an empty value is the tool's to refuse
      {{"-o", "--fast"}, {"-o=--fast"}},  // the word after an option is its value, whatever it is
      {{"--out=x=y"}, {"--out=x=y"}},     // split at the first '='
      {{}, {}},
  };
  for (const Case& c : cases) {
    const Reading reading = readArguments(c.arguments);
    EXPECT_EQ(reading.parsed.error, "") << testing::PrintToString(c.arguments);
    EXPECT_FALSE(reading.parsed.help);
    EXPECT_EQ(reading.applied, c.applied) << testing::PrintToString(c.arguments);
  }
}

// Options before the fault have already been applied when the error comes back, so a caller that
// gets an error must not count on an untouched state. In the first case "--fast" is applied,
// "--slow" stops the reading and "-o a" is not reached.
TEST(ToolCommandLine, RefusesWithTheFirstFaultAndAppliesNothingAfterIt) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
    std::vector<std::string> applied;
  };
  const std::vector<Case> cases = {
      {{"--fast", "--slow", "-o", "a"}, "Neznama volba '--slow'!", {"--fast"}},
      {{"--fast=1"}, "Neznama volba '--fast=1'!", {}},  // a flag takes no value
      {{"-o=a"}, "Neznama volba '-o=a'!", {}},          // "=" is for long options only
      {{"file.txt"}, "Neznama volba 'file.txt'!", {}},
      {{"--"}, "Neznama volba '--'!", {}},
      {{"-o"}, "Volba -o vyzaduje hodnotu!", {}},
      {{"--fast", "--out"}, "Volba --out vyzaduje hodnotu!", {"--fast"}},
      {{"-o", "bad", "--fast"}, "Hodnota bad nejde!", {}},
      {{"-o", "bad", "--help"}, "Hodnota bad nejde!", {}},
      {{"--help=yes"}, "Neznama volba '--help=yes'!", {}},
  };
  for (const Case& c : cases) {
    const Reading reading = readArguments(c.arguments);
    EXPECT_EQ(reading.parsed.error, c.error);
    // In the case "-o bad --help" the refusal comes first, so the later request for help does not
    // count.
    EXPECT_FALSE(reading.parsed.help) << c.error;
    EXPECT_EQ(reading.applied, c.applied) << c.error;
  }
}

TEST(ToolCommandLine, HelpEndsTheReadingWhereItStands) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--fast", "--help", "--slow"}, {"-h", "-o"}}) {
    const Reading reading = readArguments(arguments);
    EXPECT_TRUE(reading.parsed.help) << testing::PrintToString(arguments);
    EXPECT_EQ(reading.parsed.error, "");
    // One list has an option before its help word. What follows help is not examined: neither the
    // unknown "--slow" nor the "-o" without a value gives an error.
    EXPECT_EQ(reading.applied.size(), arguments[0] == "--fast" ? 1u : 0u);
  }
}

TEST(ToolCommandLine, TakesPlainWordsAsOperandsOrAsTheStartOfACommand) {
  const Reading operands =
      readArguments({"a.txt", "--fast", "b.txt", "-o", "c"}, PlainWords::kCollected);
  EXPECT_EQ(operands.parsed.error, "");
  EXPECT_EQ(operands.parsed.words, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(operands.applied, (std::vector<std::string>{"--fast", "-o=c"}));
  // When words are collected, "--" is not a separator but an unknown option, as it is when plain
  // words are refused.
  EXPECT_EQ(readArguments({"a", "--"}, PlainWords::kCollected).parsed.error, "Neznama volba '--'!");

  // The first plain word ends the tool's own options. The second "--fast" and the "-h" belong to
  // the command and come back as words, neither applied nor taken as a request for help.
  const Reading command =
      readArguments({"--fast", "python3", "player.py", "--fast", "-h"}, PlainWords::kEndOptions);
  EXPECT_EQ(command.parsed.error, "");
  EXPECT_FALSE(command.parsed.help);
  EXPECT_EQ(command.parsed.words,
            (std::vector<std::string>{"python3", "player.py", "--fast", "-h"}));
  EXPECT_EQ(command.applied, (std::vector<std::string>{"--fast"}));
  // The first "--" ends the options and is dropped, so a command may start with a dash; the second
  // is already part of the command and stays.
  const Reading dashes = readArguments({"-o", "x", "--", "--fast", "--"}, PlainWords::kEndOptions);
  EXPECT_EQ(dashes.parsed.words, (std::vector<std::string>{"--fast", "--"}));
  EXPECT_EQ(dashes.applied, (std::vector<std::string>{"-o=x"}));
  // A missing command is not the parser's error: the word list is just empty, and the tool has to
  // check for it.
  EXPECT_EQ(readArguments({"--fast"}, PlainWords::kEndOptions).parsed.words.size(), 0u);
}

TEST(ToolCommandLine, HelpGoesToStandardOutputAndARefusalIsOneLineOnStandardError) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(showUsage("Pouziti: tessor_x [volby]\n  -h, --help\n"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Pouziti: tessor_x [volby]\n  -h, --help\n");

  // Fetching the captured text ended the first capture, so both streams have to be captured anew.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(refuseCommandLine("tessor_x", "Volba -o vyzaduje hodnotu!"), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Volba -o vyzaduje hodnotu! Napoveda: tessor_x --help\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The failure status 7 is passed in by the caller and differs from the 3 that work returns, so the
// table tells a status passed through from one set after an exception.
TEST(ToolMain, TurnsEveryExceptionIntoOneLineAndTheFailureStatus) {
  struct Case {
    std::function<int()> work;
    int status;
    std::string err;
  };
  // A RuntimeException is printed as it stands, while other exceptions get the tool's name in
  // front. Line breaks inside a message become spaces one for one, so CR LF leaves two spaces in
  // "cannot  stat" and the output stays on one line.
  const std::vector<Case> cases = {
      {[] { return 3; }, 3, ""},
      {[]() -> int { throw RuntimeException("Nelze zapsat soubor 'x'!"); }, 7,
       "Nelze zapsat soubor 'x'!\n"},
      {[]() -> int { throw std::runtime_error("filesystem error:\ncannot\r\nstat"); }, 7,
       "tessor_x: neocekavana chyba: filesystem error: cannot  stat\n"},
      {[]() -> int { throw std::bad_alloc(); }, 7, "tessor_x: neocekavana chyba: std::bad_alloc\n"},
      {[]() -> int { throw 42; }, 7, "tessor_x: neocekavana chyba neznameho druhu\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(runTool("tessor_x", 7, c.work), c.status) << c.err;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
  }
}

}  // namespace
}  // namespace tessor
