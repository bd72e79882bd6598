// End-to-end tests of `cmake --install`: everything the documents refer to is under the prefix,
// and the guide's first examples work from an empty folder, set up from the installed prefix or
// from the checkout exactly as the guide's set-up blocks say.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::linesOf;
using e2e::readFile;
using e2e::runProgram;
using e2e::shellQuoted;

using e2e::kBinaryDir;
using e2e::kSourceDir;
const fs::path kGuide = kSourceDir / "docs/writing-a-player.md";

// The lines of the guide's ```sh block whose first line is `marker`, and the commands and output
// of its first ```console session.
struct GuideStart {
  std::vector<std::string> setUp;
  std::vector<std::string> commands;
  std::vector<std::string> expected;
};

GuideStart guideStart(const std::string& marker) {
  GuideStart start;
  std::ifstream guide(kGuide);
  enum { kOutside, kSetUp, kOtherBlock, kSession, kDone } state = kOutside;
  std::string previous;
  for (std::string line; state != kDone && std::getline(guide, line);) {
    if (state == kOutside && previous == "```sh" && line == marker) state = kSetUp;
    if (state == kOutside && line == "```console" && !start.setUp.empty()) {
      state = kSession;
    } else if ((state == kSetUp || state == kSession) && line == "```") {
      state = state == kSetUp ? kOutside : kDone;
    } else if (state == kSetUp) {
      start.setUp.push_back(line);
    } else if (state == kSession) {
      (line.starts_with("$ ") ? start.commands : start.expected)
          .push_back(line.starts_with("$ ") ? line.substr(2) : line);
    }
    previous = line;
  }
  return start;
}

// "…" in the guide's output stands for anything within a line.
bool lineMatches(const std::string& expected, const std::string& actual) {
  std::string pattern;
  const std::string wildcard = "…";
  for (std::size_t i = 0; i < expected.size();) {
    if (expected.compare(i, wildcard.size(), wildcard) == 0) {
      pattern += ".*";
      i += wildcard.size();
      continue;
    }
    if (std::string("\\^$.|?*+()[]{}").find(expected[i]) != std::string::npos) pattern += '\\';
    pattern += expected[i++];
  }
  return std::regex_match(actual, std::regex(pattern));
}

// Runs the set-up block with one line replaced (where the programs are), then the session, with
// a PATH of the system's folders only: what the block puts there is all the session has.
void expectGuideStartWorks(const GuideStart& start, const std::string& replacedPrefix,
                           const std::string& replacement, const fs::path& workDir) {
  ASSERT_FALSE(start.setUp.empty());
  ASSERT_FALSE(start.commands.empty());
  e2e::TempDir scripts;
  // The guide's mktemp -d then makes its folder in here, which the test removes.
  std::string script = "PATH=/usr/bin:/bin\nTMPDIR=" + shellQuoted(scripts.path().string()) +
                       "\nexport TMPDIR\nexec 2>&1\nset -e\n";
  bool replaced = false;
  for (const std::string& line : start.setUp) {
    if (line.starts_with(replacedPrefix)) {
      script += replacement + "\n";
      replaced = true;
    } else {
      script += line + "\n";
    }
  }
  ASSERT_TRUE(replaced) << "no line starts with " << replacedPrefix;
  script += "set +e\n";
  for (const std::string& command : start.commands) script += command + "\n";
  e2e::writeFile(scripts / "session.sh", script);
  const auto run = runProgram({"/bin/sh", (scripts / "session.sh").string()}, workDir,
                              std::chrono::seconds(120));
  const std::vector<std::string> actual = linesOf(run.out);
  bool same = actual.size() == start.expected.size();
  for (std::size_t i = 0; same && i < actual.size(); ++i) {
    same = lineMatches(start.expected[i], actual[i]);
  }
  std::string expected;
  for (const std::string& line : start.expected) expected += line + "\n";
  EXPECT_TRUE(same) << "expected:\n"
                    << expected << "printed:\n"
                    << run.out << "\nscript:\n"
                    << script;
}

TEST(Install, PutsEverythingTheDocumentsReferToUnderThePrefixAndTheGuideStartsFromIt) {
  e2e::TempDir dir;
  const fs::path prefix = dir / "prefix";
  const auto installed = runProgram(
      {TESSOR_CMAKE_COMMAND, "--install", kBinaryDir.string(), "--prefix", prefix.string()},
      dir.path(), std::chrono::seconds(120));
  ASSERT_EQ(installed.exitStatus, 0) << installed.out << installed.err;

  for (const char* program : {"tessor_judge", "tessor_board", "tessor_replay", "tessor_tournament",
                              "tessor_example_player"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / "bin" / program)) << program;
  }
#ifdef TESSOR_SANDBOX_PATH
  EXPECT_TRUE(fs::is_regular_file(prefix / "bin/tessor_sandbox"));
#endif
  const fs::path share = prefix / "share/tessor_judge";
  for (const char* file : {"README.md", "docs/writing-a-player.md", "docs/organiser-guide.md",
                           "docs/sandbox.md", "examples/boards/README.md",
                           "examples/boards/seed-7.txt", "examples/boards/worked-match.txt",
                           "examples/cpp_player/player.cpp", "examples/python_player/player.py",
                           "examples/tournament/players.txt", "examples/tournament/README.md"}) {
    EXPECT_TRUE(fs::is_regular_file(share / file)) << file;
  }
  EXPECT_FALSE(fs::exists(share / "examples/CMakeLists.txt"));
  for (const char* script : {"examples/tournament/illegal.sh", "examples/tournament/sleeper.sh",
                             "examples/python_player/player.py"}) {
    EXPECT_NE(fs::status(share / script).permissions() & fs::perms::owner_exec, fs::perms::none)
        << script;
  }
  const std::string readme = readFile(share / "README.md");
  for (const char* named :
       {"docs/writing-a-player.md", "docs/organiser-guide.md", "examples/boards/",
        "examples/python_player/player.py", "examples/tournament/"}) {
    EXPECT_NE(readme.find(named), std::string::npos) << named;
    EXPECT_TRUE(fs::exists(share / named)) << named;
  }

  // The guide's first example from an empty folder, set up from the installed prefix...
  e2e::TempDir empty;
  expectGuideStartWorks(guideStart("# from an installed prefix"),
                        "prefix=", "prefix=" + shellQuoted(prefix.string()), empty.path());
  // ... and from the checkout, with this build's folder for build/release.
  expectGuideStartWorks(guideStart("# from the checkout root, after building"),
                        "build=", "build=" + shellQuoted(kBinaryDir.string()), kSourceDir);

  // The installed players file finds its scripts and the Python player beside itself.
  e2e::TempDir play;
  const std::string tournament = "PATH=" + shellQuoted((prefix / "bin").string()) +
                                 ":/usr/bin:/bin tessor_tournament -p " +
                                 shellQuoted((share / "examples/tournament/players.txt").string()) +
                                 " --seeds 1-2 --moves 5 -j 8 -o t";
  const auto ran =
      runProgram({"/bin/sh", "-c", tournament}, play.path(), std::chrono::seconds(120));
  ASSERT_EQ(ran.exitStatus, 0) << ran.out << ran.err;
  const std::string csv = readFile(play / "t/results.csv");
  for (const char* line : {"cpp,seed-1,5,", "python,seed-2,5,", "illegal,seed-1,0,0,illegal_move",
                           "sleeper,seed-2,0,0,time_limit"}) {
    EXPECT_NE(csv.find(line), std::string::npos) << line << " in\n" << csv;
  }
}

}  // namespace
