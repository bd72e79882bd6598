#include "tools/replay/player_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tessor::SandboxRun;
using tessor::TurnOutput;

SandboxRun run(std::int64_t from, std::int64_t to, bool full = false) {
  SandboxRun run;
  run.logFrom = from;
  run.logTo = to;
  run.logFull = full;
  return run;
}

// A line of an older sandbox: figures, no offsets.
SandboxRun oldRun() { return SandboxRun{}; }

struct Expected {
  std::string text;
  std::string noteHas;  // empty: no note at all
};

struct CutCase {
  const char* what;
  std::string log;
  std::vector<SandboxRun> runs;
  std::vector<Expected> turns;
};

// "first\n" is bytes 0 to 6, "second\n" 6 to 13.
const std::string kLog = "first\nsecond\n";

TEST(PlayerOutput, EachTurnGetsItsOwnBytesAndNeverAnothersTurns) {
  const std::vector<CutCase> cases = {
      {"two turns", kLog, {run(0, 6), run(6, 13)}, {{"first\n", ""}, {"second\n", ""}}},
      {"a turn that printed nothing",
       kLog,
       {run(0, 6), run(6, 6), run(6, 13)},
       {{"first\n", ""}, {"", ""}, {"second\n", ""}}},
      {"a log that was there before the match",
       "old\n" + kLog,
       {run(4, 10), run(10, 17)},
       {{"first\n", ""}, {"second\n", ""}}},
      {"the log reached its bound in turn 1, turn 2 printed into a full log",
       kLog,
       {run(0, 13, true), run(13, 13, true)},
       {{kLog, "Vystup zkracen: zaznam vystupu hrace dosahl sve meze"}, {"", "byl uz plny"}}},
      {"an older sandbox's lines, without offsets",
       kLog,
       {oldRun(), oldRun()},
       {{"", "starsi verze"}, {"", "starsi verze"}}},
      {"the last line cut off: the rest of the log is the last turn's",
       kLog,
       {run(0, 6)},
       {{"first\n", ""}, {"second\n", "nezapsal mereni"}}},
      {"no figures at all: the whole log is the first turn's, later turns unknown",
       kLog,
       {},
       {{kLog, "nezapsal mereni"}, {"", "neni znamy"}}},
      {"the rest of the log is nobody's after an older line",
       kLog,
       {oldRun()},
       {{"", "starsi verze"}, {"", "neni znamy"}}},
      {"offsets past the log's end",
       kLog,
       {run(0, 6), run(6, 100)},
       {{"first\n", ""}, {"", "poskozeny"}}},
      {"offsets going backwards",
       kLog,
       {run(6, 13), run(0, 6)},
       {{"second\n", ""}, {"", "poskozeny"}}},
      {"a range whose end is before its start, then one inside it",
       kLog,
       {run(6, 0), run(0, 6), run(6, 13)},
       {{"", "poskozeny"}, {"", "poskozeny"}, {"second\n", ""}}},
      {"a range over an earlier turn's bytes",
       kLog,
       {run(0, 13), run(6, 13)},
       {{kLog, ""}, {"", "poskozeny"}}},
      {"a damaged line before a missing one: the tail is nobody's",
       kLog,
       {run(0, 99)},
       {{"", "poskozeny"}, {"", "neni znamy"}}},
      {"more runs than turns", kLog, {run(0, 6), run(6, 13)}, {{"first\n", ""}}},
  };
  for (const CutCase& c : cases) {
    const std::vector<TurnOutput> cut = tessor::cutPlayerLog(c.log, c.runs, c.turns.size());
    ASSERT_EQ(cut.size(), c.turns.size()) << c.what;
    for (std::size_t i = 0; i < cut.size(); ++i) {
      EXPECT_EQ(cut[i].text, c.turns[i].text) << c.what << ", turn " << i + 1;
      if (c.turns[i].noteHas.empty()) {
        EXPECT_EQ(cut[i].note, "") << c.what << ", turn " << i + 1;
      } else {
        EXPECT_NE(cut[i].note.find(c.turns[i].noteHas), std::string::npos)
            << c.what << ", turn " << i + 1 << ": " << cut[i].note;
      }
    }
  }
}

TEST(PlayerOutput, ATurnAndThePageShowNoMoreThanTheirBoundsAndSaySo) {
  // One turn far over the turn's bound, its cut inside a two-byte letter.
  std::string many = "x";
  for (int i = 0; i < 3000; ++i) many += "\xc5\xbe";
  const std::vector<TurnOutput> one =
      tessor::cutPlayerLog(many, {run(0, static_cast<std::int64_t>(many.size()))}, 1);
  EXPECT_LE(one[0].text.size(), tessor::kMostShownTurnOutputBytes);
  EXPECT_GT(one[0].text.size(), tessor::kMostShownTurnOutputBytes - 4);
  EXPECT_EQ(one[0].text.find("\\x"), std::string::npos) << "a letter cut in two";
  EXPECT_NE(one[0].note.find("Vystup zkracen"), std::string::npos) << one[0].note;

  // Every turn at the turn's bound: the page's bound ends the text, and the turns past it say why.
  const std::size_t turns = 2 * tessor::kMostShownOutputBytes / tessor::kMostShownTurnOutputBytes;
  const std::string turnText(tessor::kMostShownTurnOutputBytes, 'a');
  std::string log;
  std::vector<SandboxRun> runs;
  for (std::size_t i = 0; i < turns; ++i) {
    runs.push_back(run(static_cast<std::int64_t>(log.size()),
                       static_cast<std::int64_t>(log.size() + turnText.size())));
    log += turnText;
  }
  const std::vector<TurnOutput> cut = tessor::cutPlayerLog(log, runs, turns);
  std::size_t shown = 0;
  for (const TurnOutput& output : cut) shown += output.text.size();
  EXPECT_EQ(shown, tessor::kMostShownOutputBytes);
  EXPECT_EQ(cut.front().note, "");
  EXPECT_EQ(cut.back().text, "");
  EXPECT_NE(cut.back().note.find("stranka ukazuje nejvyse"), std::string::npos) << cut.back().note;
}

TEST(PlayerOutput, EveryByteThatWouldNotShowIsWrittenOut) {
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"tah 1\tok\n", "tah 1\tok\n"},
      {"zlut\xc5\xa5ouck\xc3\xbd \xe2\x82\xac \xf0\x9f\x98\x80",
       "zlut\xc5\xa5ouck\xc3\xbd \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\x1b[2J\r\x07\x7f", "\\x1b[2J\\x0d\\x07\\x7f"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},  // C1, as the pre-flight writes it
      {"\xe2\x80\xae"
       "evil\xe2\x80\xa8\xe2\x80\xa9",
       "\\u202eevil\\u2028\\u2029"},
      {"\xff\xfe", "\\xff\\xfe"},                    // not UTF-8 at all
      {"\xc0\xaf", "\\xc0\\xaf"},                    // an overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xe2\x82", "\\xe2\\x82"},                    // cut off
      {"\xc3(", "\\xc3("},
  };
  for (const auto& c : cases) EXPECT_EQ(tessor::visibleOutput(c.bytes), c.shown) << c.shown;
}

}  // namespace
