// End-to-end tests of what a contestant and an organiser get out of the box: the board generator,
// the sample boards, the example players and the sessions of the player's and the organiser's
// guides, each run for real against the real judge in a fresh directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

using e2e::linesOf;
using e2e::pythonInterpreter;
using e2e::readFile;
using e2e::runJudge;
using e2e::runProgram;
using e2e::shellQuoted;
using e2e::writeFile;

using e2e::kBinaryDir;
using e2e::kSourceDir;
const fs::path kBoardTool = kBinaryDir / "tools/board/tessor_board";
using e2e::kExamplePlayer;
const fs::path kPythonPlayer = kSourceDir / "examples/python_player/player.py";
const fs::path kSampleBoards = kSourceDir / "examples/boards";
const fs::path kGuide = kSourceDir / "docs/writing-a-player.md";
const fs::path kOrganiserGuide = kSourceDir / "docs/organiser-guide.md";

const std::string kMovesUsedUp = "Hra byla ukoncena po vycerpani poctu tahu.";
const std::string kNoValidMove = "Hra byla ukoncena, protoze nejsou k dispozici zadne platne tahy.";

struct Report {
  std::string endMessage;
  int moves = -1;
  int points = -1;
};

// Takes the output apart only if it is the three lines of a report and nothing else: regex_match
// must cover the whole text and the dot does not match a line end, so an extra line is refused. On
// a mismatch the failure is recorded without stopping the test, and the caller gets an empty
// message with both counts at -1.
Report parseReport(const std::string& out) {
  static const std::regex layout(
      "(.*)\nPocet uspesne odehranych tahu: (-?[0-9]+)\nPocet ziskanych bodu: (-?[0-9]+)\n");
  std::smatch match;
  if (!std::regex_match(out, match, layout)) {
    ADD_FAILURE() << "not a report:\n" << out;
    return {};
  }
  return {match[1], std::stoi(match[2]), std::stoi(match[3])};
}

// Each match has a working directory of its own, so two matches in one test cannot read each
// other's vstup.txt. The judge runs there, so the board's path has to hold from that directory.
// The 300 seconds cover the whole match, not a turn.
Report playMatch(const fs::path& board, int moves, const std::string& command) {
  e2e::TempDir dir;
  const auto run = runJudge(dir.path(), {board.string(), std::to_string(moves), command},
                            std::chrono::seconds(300));
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  return parseReport(run.out);
}

std::vector<std::string> sampleBoardNames() {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(kSampleBoards)) {
    if (entry.path().extension() == ".txt") names.push_back(entry.path().filename().string());
  }
  // A directory is read in no fixed order; sorting keeps the tests in the same order on every
  // machine.
  std::sort(names.begin(), names.end());
  return names;
}

// Makes a name GoogleTest accepts for a parameterised test, out of letters, digits and
// underscores: "seed-1.txt" becomes "seed_1_txt". Boards named a-b.txt and a_b.txt would end up
// with the same name, and GoogleTest refuses duplicates.
std::string testNameOf(std::string text) {
  for (char& ch : text) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return text;
}

// --- tessor_board ---------------------------------------------------------------------------

TEST(BoardTool, BoardsOfAThousandSeedsAllLoadInTheJudge) {
  e2e::TempDir dir;
  // The seeds take turns with four option sets, so both refill bounds and the valid-move option
  // are all exercised.
  const std::vector<std::vector<std::string>> optionSets = {
      {},
      {"--refill", "8"},
      {"--refill-min", "8", "--refill-max", "256", "--require-move"},
      {"--refill", "256"}};
  for (int seed = 0; seed < 1000; ++seed) {
    std::vector<std::string> argv{kBoardTool.string(), "--seed", std::to_string(seed), "-o",
                                  "board.txt"};
    // Seed 6 takes set 6 % 4 = 2, the one with --require-move; each set gets 250 seeds.
    const auto& options = optionSets[seed % optionSets.size()];
    argv.insert(argv.end(), options.begin(), options.end());
    const auto made = runProgram(argv, dir.path());
    ASSERT_EQ(made.exitStatus, 0) << "seed " << seed << ": " << made.err;
    // A match of zero moves needs no answer from the command, so the expected report shows that
    // the judge accepted the board. ASSERT stops at the first bad seed, while its board is still
    // there to be printed.
    const auto run = runJudge(dir.path(), {"board.txt", "0", "true"});
    ASSERT_EQ(run.out, e2e::report(kMovesUsedUp, 0, 0)) << "seed " << seed << ":\n"
                                                        << readFile(dir / "board.txt");
  }
}

TEST(BoardTool, SameSeedGivesTheSameBytesOnStandardOutputAndInAFile) {
  e2e::TempDir dir;
  const auto first = runProgram({kBoardTool.string(), "--seed", "12345"}, dir.path());
  const auto second = runProgram({kBoardTool.string(), "--seed", "12345"}, dir.path());
  const auto other = runProgram({kBoardTool.string(), "--seed", "12346"}, dir.path());
  // The joined form --seed=12345 must mean the same as two arguments, and the file must hold the
  // very bytes that went to standard output.
  const auto toFile =
      runProgram({kBoardTool.string(), "--output", "board.txt", "--seed=12345"}, dir.path());
  EXPECT_EQ(first.exitStatus, 0);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(linesOf(first.out).size(), 16u);
  EXPECT_EQ(first.out, second.out);
  EXPECT_NE(first.out, other.out);
  EXPECT_EQ(toFile.exitStatus, 0);
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(readFile(dir / "board.txt"), first.out);
}

TEST(BoardTool, RefusesBadOptionsAndUnwritableFilesWithoutWritingABoard) {
  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string err;
  };
  // Status 2 stands for a refused command line, 1 for a file that cannot be opened. Several cases
  // name board.txt ahead of the faulty option, so a tool that opened the file while still reading
  // its options would leave it behind and fail.
  const std::vector<Case> cases = {
      {{"--refill", "5", "-o", "board.txt"},
       2,
       "Delka doplnovaci rady musi byt 8 az 256, volba --refill ma hodnotu '5'! Napoveda: "
       "tessor_board --help\n"},
      {{"-o", "board.txt", "--seed", "-3"},
       2,
       "Hodnota '-3' volby --seed neni cele nezaporne cislo! Napoveda: tessor_board --help\n"},
      {{"-o", "board.txt", "--refill-min", "90", "--refill-max", "80"},
       2,
       "Nejkratsi doplnovaci rada (--refill-min 90) je delsi nez nejdelsi (--refill-max 80)! "
       "Napoveda: tessor_board --help\n"},
      {{"-o", "board.txt", "--colours", "4"},
       2,
       "Neznama volba '--colours'! Napoveda: tessor_board --help\n"},
      {{"-o", "board.txt", "--seed"},
       2,
       "Volba --seed vyzaduje hodnotu! Napoveda: tessor_board --help\n"},
      {{"-o", "no-such-folder/board.txt"},
       1,
       "Nelze otevrit soubor 'no-such-folder/board.txt' pro zapis!\n"},
  };
  for (const Case& c : cases) {
    e2e::TempDir dir;
    std::vector<std::string> argv{kBoardTool.string()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto run = runProgram(argv, dir.path());
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_FALSE(fs::exists(dir / "board.txt")) << c.err;
  }
  e2e::TempDir dir;
  const auto help = runProgram({kBoardTool.string(), "--help"}, dir.path());
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(help.out.starts_with("Pouziti: tessor_board [volby]\n")) << help.out;
}

// --- sample boards --------------------------------------------------------------------------

// The commands in the boards' README remake every generated sample byte for byte: the proof that
// a seed keeps giving the same board from one build and machine to the next.
TEST(SampleBoards, GeneratedOnesComeBackFromTheCommandsInTheirReadme) {
  // Takes only a line that is a command from start to end, with -o last and a plain file name
  // after it: "tessor_board --seed 1 -o seed-1.txt" gives the options "--seed 1" and the name
  // "seed-1.txt".
  const std::regex command("^tessor_board (.*) -o ([a-z0-9.-]+)$");
  std::vector<std::string> remade;
  for (const std::string& line : linesOf(readFile(kSampleBoards / "README.md"))) {
    std::smatch match;
    if (!std::regex_match(line, match, command)) continue;
    e2e::TempDir dir;
    std::vector<std::string> argv{kBoardTool.string()};
    std::istringstream words(match[1].str());
    for (std::string word; words >> word;) argv.push_back(word);
    argv.insert(argv.end(), {"-o", match[2].str()});
    const auto run = runProgram(argv, dir.path());
    ASSERT_EQ(run.exitStatus, 0) << line << "\n" << run.err;
    EXPECT_EQ(readFile(dir / match[2].str()), readFile(kSampleBoards / match[2].str())) << line;
    remade.push_back(match[2].str());
  }
  for (const std::string& name : sampleBoardNames()) {
    // Only names that start with seed- must have a command; a board such as worked-match.txt may
    // stand without one.
    if (name.starts_with("seed-")) {
      EXPECT_NE(std::find(remade.begin(), remade.end(), name), remade.end())
          << name << " has no command in examples/boards/README.md";
    }
  }
  EXPECT_FALSE(remade.empty());
}

TEST(SampleBoards, WorkedMatchPlaysAsDescribed) {
  e2e::TempDir dir;
  // The first line of vstup.txt is the number of moves left, so the player gives one answer while
  // it is 2 and another on the last turn. The carriage return has to go first, or the comparison
  // with 2 would fail.
  e2e::writeScript(dir / "player.sh",
                   "if [ \"$(head -n 1 vstup.txt | tr -d '\\r')\" = 2 ]; then echo 3 1 3 2 > "
                   "vystup.txt; else echo 4 1 4 2 > vystup.txt; fi\n");
  const auto run =
      runJudge(dir.path(), {(kSampleBoards / "worked-match.txt").string(), "2", "./player.sh"});
  EXPECT_EQ(run.out, e2e::report(kMovesUsedUp, 2, 6));
  EXPECT_EQ(readFile(dir / "vstup.txt"), testing_support::readFixture("worked-last-input.txt"));
}

// --- the example players --------------------------------------------------------------------

class SampleBoard : public ::testing::TestWithParam<std::string> {};

TEST_P(SampleBoard, CppPlayerScoresAtLeastAsMuchAsThePythonPlayerOver100Moves) {
  const fs::path board = kSampleBoards / GetParam();
  const Report cpp = playMatch(board, 100, shellQuoted(kExamplePlayer.string()));
  const Report python = playMatch(
      board, 100, shellQuoted(pythonInterpreter()) + " " + shellQuoted(kPythonPlayer.string()));
  // An error would mean a player broke the protocol, and its points would prove nothing.
  for (const Report& report : {cpp, python}) {
    EXPECT_TRUE(report.endMessage == kMovesUsedUp || report.endMessage == kNoValidMove)
        << report.endMessage;
  }
  // Equal points pass. The matches may differ in length, as either can run out of valid moves
  // before 100.
  EXPECT_GE(cpp.points, python.points);
  std::cout << GetParam() << ": C++ player " << cpp.points << " points in " << cpp.moves
            << " moves, Python player " << python.points << " points in " << python.moves
            << " moves\n";
  RecordProperty("cpp_points", cpp.points);
  RecordProperty("python_points", python.points);
}

INSTANTIATE_TEST_SUITE_P(ExamplePlayers, SampleBoard, ::testing::ValuesIn(sampleBoardNames()),
                         [](const auto& info) { return testNameOf(info.param); });

// The board as the judge writes it into vstup.txt, with the given line end.
std::string aiInput(const std::vector<std::string>& rows, const std::string& lineEnd = "\r\n") {
  // The moves left come first, then the rows. With "\r\n" that is 4 bytes and then 10 for each row
  // of eight digits, sizes the test of unreadable inputs relies on to cut the text.
  std::string text = "37" + lineEnd;
  for (const std::string& row : rows) text += row + lineEnd;
  return text;
}

TEST(ExamplePlayer, AnswersTheMoveThatScoresMostWithTiesToTheFirst) {
  struct Case {
    std::string why;
    std::string input;
    std::string answer;
  };
  // Found among generated boards; the points are those of the player's own simulation.
  const std::vector<std::string> cascadeBoard = {"42265542", "15531366", "34116515", "56143632",
                                                 "22551412", "66144556", "66332536", "15562233"};
  // An answer gives the column and row of both cells, counted from 1. Here "8 4 8 5" exchanges the
  // 4 and the 5 in the last column, which then reads 6, 5, 5, 5 from the top.
  const std::vector<std::string> tieBoard = {"35426316", "33542315", "22136465", "15621534",
                                             "16246235", "32331546", "51162425", "64166436"};
  // The cascade, traced: exchanging rows 4 and 5 of column 2 puts 6 6 6 into its rows 5 to 7. The
  // stones above fall by three, and row 5 then holds 5 5 5 in columns 2 to 4. When those go,
  // column 3 has 1 1 1 in rows 4 to 6, and when those go, row 5 starts with 2 2 2. Four triples of
  // 3 points make 12.
  const std::vector<Case> cases = {
      {"of four valid moves the second forms one triple and the known stones that fall form "
       "three more (12 points); the others score 3, so the first alone would be wrong",
       aiInput(cascadeBoard), "2 4 2 5\r\n"},
      {"the same with bare line feeds", aiInput(cascadeBoard, "\n"), "2 4 2 5\r\n"},
      {"three valid moves of 3 points each: the first in the generator's order", aiInput(tieBoard),
       "8 4 8 5\r\n"},
  };
  for (const Case& c : cases) {
    e2e::TempDir dir;
    writeFile(dir / "vstup.txt", c.input);
    const auto run = runProgram({kExamplePlayer.string()}, dir.path());
    EXPECT_EQ(run.exitStatus, 0) << c.why << "\n" << run.err;
    EXPECT_EQ(readFile(dir / "vystup.txt"), c.answer) << c.why;
  }
}

TEST(ExamplePlayer, ExitsCleanlyWithoutAnAnswerWhenItCannotPlay) {
  const std::string unreadable = "Nelze nacist hraci plochu ze souboru vstup.txt!\n";
  const std::vector<std::string> good = {"42265542", "15531366", "34116515", "56143632",
                                         "22551412", "66144556", "66332536", "15562233"};
  std::vector<std::string> shortLine = good;
  shortLine[3] = "5614363";
  std::vector<std::string> letter = good;
  letter[7] = "1556x233";
  std::vector<std::string> triple = good;
  triple[0] = "42225542";
  // Rows of odd and of even digits take turns, and each row repeats after three cells, so no two
  // equal digits stand within two cells of each other in a row or a column. A triple made by one
  // exchange needs two equal digits that near already.
  const std::vector<std::string> stuck = {"13513513", "24624624", "35135135", "46246246",
                                          "51351351", "62462462", "13513513", "24624624"};
  struct Case {
    std::string why;
    std::optional<std::string> input;  // none: no vstup.txt at all
    std::string err;
  };
  // Only the last input is a proper board, and it has a message of its own. Cutting at 4 + 7 * 10
  // = 74 bytes keeps the line of moves and seven whole rows.
  const std::vector<Case> cases = {
      {"no vstup.txt", std::nullopt, unreadable},
      {"an empty vstup.txt", "", unreadable},
      {"only the moves left", "5\r\n", unreadable},
      {"seven board lines", aiInput(good).substr(0, 4 + 7 * 10), unreadable},
      {"a board line of 7 digits", aiInput(shortLine), unreadable},
      {"a letter on the board", aiInput(letter), unreadable},
      {"a board that already holds a triple", aiInput(triple), unreadable},
      {"a board without a valid move", aiInput(stuck), "Hraci plocha nenabizi zadny platny tah!\n"},
  };
  for (const Case& c : cases) {
    e2e::TempDir dir;
    // An absent value leaves the file out, while an empty string creates an empty file: two
    // different cases.
    if (c.input) writeFile(dir / "vstup.txt", *c.input);
    const auto run = runProgram({kExamplePlayer.string()}, dir.path());
    EXPECT_EQ(run.termSignal, 0) << c.why;
    EXPECT_EQ(run.exitStatus, 1) << c.why;
    EXPECT_EQ(run.err, c.err) << c.why;
    EXPECT_FALSE(fs::exists(dir / "vystup.txt")) << c.why;
  }

  e2e::TempDir dir;
  writeFile(dir / "vstup.txt", aiInput(good));
  // A folder of that name with something in it can be neither opened for writing nor replaced by a
  // plain rename, so the answer cannot be written.
  fs::create_directories(dir / "vystup.txt" / "in-the-way");
  const auto run = runProgram({kExamplePlayer.string()}, dir.path());
  EXPECT_EQ(run.termSignal, 0);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, "Nelze zapsat tah do souboru vystup.txt!\n");
}

// --- the player's and the organiser's guides ------------------------------------------------

// A session of a guide: a ```console block whose "$ " lines are commands and whose other lines
// are what they print, standard output and standard error together. In the expected text "…"
// stands for anything within a line (the measured milliseconds, a temporary folder's path).
struct GuideSession {
  fs::path guide;
  int line = 0;  // of the opening fence, to find it in the guide
  std::vector<std::string> commands;
  std::vector<std::string> expected;
};

std::string whereIn(const GuideSession& session) {
  return "the session at line " + std::to_string(session.line) + " of docs/" +
         session.guide.filename().string();
}

void PrintTo(const GuideSession& session, std::ostream* out) { *out << whereIn(session); }

std::vector<GuideSession> guideSessions(const fs::path& guidePath) {
  std::vector<GuideSession> sessions;
  std::ifstream guide(guidePath);
  bool inSession = false;
  int lineNumber = 0;
  for (std::string line; std::getline(guide, line);) {
    ++lineNumber;
    if (!inSession && line == "```console") {
      inSession = true;
      sessions.push_back({guidePath, lineNumber, {}, {}});
    } else if (inSession && line == "```") {
      inSession = false;
    } else if (inSession && line.starts_with("$ ")) {
      sessions.back().commands.push_back(line.substr(2));
    } else if (inSession) {
      sessions.back().expected.push_back(line);
    }
  }
  return sessions;
}

// Turns the expected line into a regular expression in which "…" becomes ".*" and other characters
// stand for themselves, then matches the whole printed line. So "dobehla za …ms" accepts "dobehla
// za 12ms", but not with more text after it.
bool lineMatches(const std::string& expected, const std::string& actual) {
  const std::string wildcard = "…";
  std::string pattern;
  for (std::size_t i = 0; i < expected.size();) {
    // The sign takes three bytes in UTF-8, so it is compared and skipped as a string, not as one
    // char.
    if (expected.compare(i, wildcard.size(), wildcard) == 0) {
      pattern += ".*";
      i += wildcard.size();
    } else {
      if (std::string("\\^$.|?*+()[]{}").find(expected[i]) != std::string::npos) pattern += '\\';
      pattern += expected[i++];
    }
  }
  return std::regex_match(actual, std::regex(pattern));
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class GuideExample : public ::testing::TestWithParam<GuideSession> {};

// Run in a directory prepared as the guides tell: the sample boards in boards/, the Python player
// as player.py, a copy of examples/ (the organiser's guide plays the example tournament from it),
// and the judge, the tools and the C++ player on the PATH.
TEST_P(GuideExample, PrintsWhatTheGuideShows) {
  const GuideSession& session = GetParam();
  e2e::TempDir dir;
  fs::copy(kSampleBoards, dir / "boards", fs::copy_options::recursive);
  fs::copy_file(kPythonPlayer, dir / "player.py");
  if (session.guide == kOrganiserGuide) {
    fs::copy(kSourceDir / "examples", dir / "examples", fs::copy_options::recursive);
  }
  std::string script = "PATH=" + shellQuoted(fs::path(TESSOR_JUDGE_PATH).parent_path().string()) +
                       ":" + shellQuoted(kBoardTool.parent_path().string()) + ":" +
                       shellQuoted((kBinaryDir / "tools/replay").string()) + ":" +
                       shellQuoted((kBinaryDir / "tools/tournament").string()) + ":" +
                       shellQuoted((kBinaryDir / "tools/contest").string()) + ":" +
                       shellQuoted(kExamplePlayer.parent_path().string()) +
                       ":\"$PATH\"\nexport PATH\nexec 2>&1\n";
  for (const std::string& command : session.commands) script += command + "\n";
  writeFile(dir / "session.sh", script);
  const auto run = runProgram({"/bin/sh", "session.sh"}, dir.path(), std::chrono::seconds(300));

  const std::vector<std::string> actual = linesOf(run.out);
  bool same = actual.size() == session.expected.size();
  for (std::size_t i = 0; same && i < actual.size(); ++i) {
    same = lineMatches(session.expected[i], actual[i]);
  }
  EXPECT_TRUE(same) << whereIn(session) << "\n"
                    << "expected:\n"
                    << joined(session.expected) << "printed:\n"
                    << run.out;
}

std::string sessionName(const ::testing::TestParamInfo<GuideSession>& info) {
  return "Line" + std::to_string(info.param.line);
}

INSTANTIATE_TEST_SUITE_P(Guide, GuideExample, ::testing::ValuesIn(guideSessions(kGuide)),
                         sessionName);
INSTANTIATE_TEST_SUITE_P(OrganiserGuide, GuideExample,
                         ::testing::ValuesIn(guideSessions(kOrganiserGuide)), sessionName);

// A fence the reader no longer finds would quietly leave a guide unchecked.
TEST(Guide, EverySessionHasCommands) {
  for (const fs::path& guide : {kGuide, kOrganiserGuide}) {
    const std::vector<GuideSession> sessions = guideSessions(guide);
    EXPECT_FALSE(sessions.empty()) << guide;
    for (const GuideSession& session : sessions) {
      EXPECT_FALSE(session.commands.empty()) << whereIn(session);
    }
  }
}

}  // namespace
