// End-to-end tests of `cmake --install`: everything the documents refer to is under the prefix,
// and the guide's first examples work from an empty folder, set up from the installed prefix or
// from the checkout exactly as the guide's set-up blocks say. The guide's C++ kit builds a player
// from an empty folder against the installed prefix, and in a new folder of examples/; its
// Python module is found by the interpreter it is built for, where the guide says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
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

// --- the C++ kit and the Python module -----------------------------------------------------

// The lines of the guide's first ```kind block whose first line is firstLine.
std::vector<std::string> guideBlock(const std::string& kind, const std::string& firstLine) {
  std::ifstream guide(kGuide);
  std::vector<std::string> block;
  bool inBlock = false;
  for (std::string line; std::getline(guide, line);) {
    if (inBlock && line == "```") {
      if (!block.empty() && block.front() == firstLine) return block;
      block.clear();
      inBlock = false;
    } else if (inBlock) {
      block.push_back(line);
    } else if (line.starts_with("```")) {
      inBlock = line == "```" + kind;
    }
  }
  return {};
}

std::string replacedAll(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Runs lines as a /bin/sh script that stops at the first failing command, with only the system's
// folders on the PATH, after `preamble` (assignments that stand for the guide's set-up).
e2e::RunResult runLines(const std::string& preamble, const std::vector<std::string>& lines,
                        const fs::path& workDir) {
  e2e::TempDir scripts;
  e2e::writeFile(scripts / "block.sh", "PATH=/usr/bin:/bin\nexport PATH\nexec 2>&1\nset -e\n" +
                                           preamble + joinedLines(lines));
  return runProgram({"/bin/sh", (scripts / "block.sh").string()}, workDir,
                    std::chrono::seconds(300));
}

e2e::RunResult installTo(const fs::path& prefix, const std::string& environment = "") {
  return runProgram(
      {"/bin/sh", "-c",
       environment + " exec " + shellQuoted(TESSOR_CMAKE_COMMAND) + " --install " +
           shellQuoted(kBinaryDir.string()) + " --prefix " + shellQuoted(prefix.string())},
      kBinaryDir, std::chrono::seconds(120));
}

// The report of the installed judge playing `player` 20 moves on seed-7, in a fresh folder.
std::string reportOf(const fs::path& prefix, const std::string& player) {
  e2e::TempDir match;
  const auto run = runProgram({(prefix / "bin/tessor_judge").string(),
                               (kSourceDir / "examples/boards/seed-7.txt").string(), "20", player},
                              match.path(), std::chrono::seconds(120));
  return run.out + run.err;
}

// The guide's g++ lines name g++; a sanitizer build's library needs its own compiler and runtime.
std::vector<std::string> withThisBuildsCompiler(std::vector<std::string> lines) {
  const std::string sanitize = TESSOR_SANITIZE_FLAGS;
  if (sanitize.empty()) return lines;
  for (std::string& line : lines) {
    if (line.starts_with("g++ ")) line = TESSOR_CXX_COMPILER + (" " + sanitize) + line.substr(3);
  }
  return lines;
}

// The lines of a block without its `prefix=` line, which the test sets to its own prefix.
std::vector<std::string> withoutPrefixLine(const std::vector<std::string>& lines) {
  std::vector<std::string> rest;
  for (const std::string& line : lines) {
    if (!line.starts_with("prefix=")) rest.push_back(line);
  }
  return rest;
}

TEST(Install, TheGuidesCppKitBuildsAPlayerFromAnEmptyFolder) {
  e2e::TempDir dir;
  const fs::path prefix = dir / "prefix";
  const auto installed = installTo(prefix);
  ASSERT_EQ(installed.exitStatus, 0) << installed.out << installed.err;
  EXPECT_TRUE(fs::is_regular_file(prefix / "lib/libtessor_core.a"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "lib/cmake/tessor/tessorConfig.cmake"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "lib/pkgconfig/tessor.pc"));

  // Every installed header compiles on its own: none includes one that is not installed.
  int headers = 0;
  for (const auto& entry : fs::recursive_directory_iterator(prefix / "include/tessor")) {
    if (entry.path().extension() != ".h") continue;
    ++headers;
    const auto compiled =
        runProgram({TESSOR_CXX_COMPILER, "-std=c++20", "-fsyntax-only", "-I",
                    (prefix / "include/tessor").string(), "-x", "c++", entry.path().string()},
                   dir.path(), std::chrono::seconds(120));
    EXPECT_EQ(compiled.exitStatus, 0) << entry.path() << "\n" << compiled.out << compiled.err;
  }
  EXPECT_GE(headers, 8);
  EXPECT_TRUE(fs::is_regular_file(prefix / "include/tessor/rules/search.h"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "include/tessor/files/ai_input.h"));

  const std::string expected = reportOf(prefix, (prefix / "bin/tessor_example_player").string());
  ASSERT_NE(expected.find("Pocet uspesne odehranych tahu: 20"), std::string::npos) << expected;

  // The g++ line, from an empty folder: the block makes my_player/ and builds in it.
  const std::vector<std::string> gppBlock =
      guideBlock("sh", "# a C++ player from an empty folder, against an installed prefix");
  const std::vector<std::string> gppLines = withoutPrefixLine(gppBlock);
  ASSERT_EQ(gppLines.size() + 1, gppBlock.size());
  const std::string setPrefix = "prefix=" + shellQuoted(prefix.string()) + "\n";
  e2e::TempDir empty;
  const fs::path folder = empty / "my_player";
  const auto gpp = runLines(setPrefix, withThisBuildsCompiler(gppLines), empty.path());
  ASSERT_EQ(gpp.exitStatus, 0) << gpp.out;
  EXPECT_EQ(reportOf(prefix, (folder / "my_player").string()), expected);

  // The pkg-config line, in the same folder (pkgconf is not in tools/setup.sh --minimal).
  if (fs::exists("/usr/bin/pkg-config")) {
    fs::remove(folder / "my_player");
    const auto pkgConfig = runLines(
        setPrefix, withThisBuildsCompiler(guideBlock("sh", "# or with pkg-config")), folder);
    ASSERT_EQ(pkgConfig.exitStatus, 0) << pkgConfig.out;
    EXPECT_EQ(reportOf(prefix, (folder / "my_player").string()), expected);
  } else {
    RecordProperty("pkg_config", "missing: the guide's pkg-config line was not tried");
  }

  // The CMakeLists.txt, beside player.cpp; with Ninja, which tools/setup.sh installs, where make
  // may be missing.
  const std::vector<std::string> lists =
      guideBlock("cmake", "cmake_minimum_required(VERSION 3.25)");
  ASSERT_FALSE(lists.empty());
  e2e::writeFile(folder / "CMakeLists.txt", joinedLines(lists));
  std::string environment = "CMAKE_GENERATOR=Ninja\nexport CMAKE_GENERATOR\n";
  if (!std::string(TESSOR_SANITIZE_FLAGS).empty()) {
    environment += std::string("CXX=") + shellQuoted(TESSOR_CXX_COMPILER) +
                   "\nCXXFLAGS=" + shellQuoted(TESSOR_SANITIZE_FLAGS) +
                   "\nLDFLAGS=\"$CXXFLAGS\"\n" + "export CXX CXXFLAGS LDFLAGS\n";
  }
  const auto cmake =
      runLines(setPrefix + environment, guideBlock("sh", "# build it with CMake"), folder);
  ASSERT_EQ(cmake.exitStatus, 0) << cmake.out;
  EXPECT_EQ(reportOf(prefix, (folder / "build/my_player").string()), expected);
}

// The interpreter's own answer to where it looks for modules under a prefix, from sys.path.
std::string searchedFolderUnder(const std::string& prefix) {
  e2e::TempDir dir;
  const auto run = runProgram(
      {TESSOR_PYTHON, "-c",
       "import sys\nfor p in sys.path:\n  if p.startswith('" + prefix + "/'): print(p); break"},
      dir.path());
  return linesOf(run.out).empty() ? "" : linesOf(run.out)[0];
}

std::string pythonVersion() {
  e2e::TempDir dir;
  const auto run = runProgram(
      {TESSOR_PYTHON, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"}, dir.path());
  return linesOf(run.out).empty() ? "" : linesOf(run.out)[0];
}

TEST(Install, TheGuidesPythonModuleIsFoundByTheInterpreterItIsBuiltFor) {
  bool built = false;
  for (const auto& entry : fs::directory_iterator(kBinaryDir / "python")) {
    built = built || entry.path().filename().string().starts_with("tessor.");
  }
  // Not built in a sanitizer build, nor without the interpreter's headers or pybind11.
  if (!built) GTEST_SKIP() << "the Python module is not built here";
  // The guide names the system's interpreter, as the build does by default.
  ASSERT_EQ(std::string(TESSOR_PYTHON), "/usr/bin/python3");
  const std::vector<std::string> block = guideBlock("sh", "# the Python module, installed");
  ASSERT_EQ(block.size(), 5u);
  e2e::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path other = dir / "opt";
  fs::create_directories(home);
  const std::string version = pythonVersion();
  ASSERT_FALSE(version.empty());
  std::vector<std::string> lines;
  for (const std::string& line : block) {
    std::string replaced = replacedAll(line, "build/release", shellQuoted(kBinaryDir.string()));
    replaced = replacedAll(replaced, "/opt/tessor", other.string());
    lines.push_back(replacedAll(replaced, "python3.11", "python" + version));
  }
  // ~/.local is the user's site-packages, found by itself; the other prefix through the
  // PYTHONPATH that the guide gives and the install prints.
  const std::string setHome = "HOME=" + shellQuoted(home.string()) + "\nexport HOME\n";
  const auto ran = runLines(setHome, lines, dir.path());
  ASSERT_EQ(ran.exitStatus, 0) << ran.out;
  const std::string pythonPath = other.string() + "/lib/python" + version + "/site-packages";
  EXPECT_NE(ran.out.find("PYTHONPATH=" + pythonPath + " /usr/bin/python3\n"), std::string::npos)
      << ran.out;

  // From an empty home, only that PYTHONPATH finds the module of the other prefix.
  e2e::TempDir emptyHome;
  const std::string importIt = " /usr/bin/python3 -c 'import tessor; print(tessor.__file__)'";
  const std::string setEmptyHome =
      "HOME=" + shellQuoted(emptyHome.path().string()) + "\nexport HOME\n";
  const auto without = runLines(setEmptyHome, {"exec" + importIt}, dir.path());
  EXPECT_NE(without.exitStatus, 0) << without.out;
  const auto with =
      runLines(setEmptyHome, {"PYTHONPATH=" + shellQuoted(pythonPath) + importIt}, dir.path());
  ASSERT_EQ(with.exitStatus, 0) << with.out;
  EXPECT_TRUE(with.out.starts_with(pythonPath + "/tessor.")) << with.out;

  // The installed launcher shows its box the module of its own prefix, found there with no
  // PYTHONPATH given: contest mode needs no set-up for it.
  const fs::path sandbox = other / "bin/tessor_sandbox";
  if (fs::exists(sandbox) &&
      runProgram({sandbox.string(), "--check"}, dir.path()).exitStatus == 0) {
    e2e::TempDir outside;  // of root's alone, as a root caller's box needs above its folder
    fs::create_directory(outside / "match");
    const auto boxed = runProgram(
        {sandbox.string(), "--log", (outside / "log.txt").string(), "--", "/usr/bin/python3", "-c",
         "import os, tessor; print(tessor.__file__, "
         "os.listdir(os.path.dirname(tessor.__file__)))"},
        outside / "match");
    EXPECT_EQ(boxed.exitStatus, 0) << boxed.err << readFile(outside / "log.txt");
    const std::string module = fs::path(linesOf(with.out)[0]).filename().string();
    EXPECT_EQ(readFile(outside / "log.txt"),
              fs::canonical(pythonPath).string() + "/" + module + " ['" + module + "']\n");
  }

  // Under /usr/local (here below DESTDIR) it goes to the folder that the interpreter searches
  // there: Debian's dist-packages.
  const std::string searched = searchedFolderUnder("/usr/local");
  if (searched.empty()) GTEST_SKIP() << TESSOR_PYTHON << " searches nothing under /usr/local";
  const fs::path destDir = dir / "destdir";
  const auto local = installTo("/usr/local", "DESTDIR=" + shellQuoted(destDir.string() + "/"));
  ASSERT_EQ(local.exitStatus, 0) << local.out << local.err;
  const fs::path folder = destDir.string() + searched;
  bool found = false;
  for (const auto& entry : fs::recursive_directory_iterator(destDir)) {
    found = found || (entry.path().parent_path() == folder &&
                      entry.path().filename().string().starts_with("tessor."));
  }
  EXPECT_TRUE(found) << "no module in " << folder << "\n" << local.out;
}

// A contestant's folder added to examples/ of a configured checkout builds with the next build,
// with the guide's CMakeLists.txt and without the project's warnings as errors, which still hold
// for the project's own players. A configure with an interpreter that has no headers says so.
TEST(Install, ANewPlayerFolderInExamplesBuildsWithTheNextBuild) {
  e2e::TempDir dir;
  const fs::path source = dir / "source";
  const fs::path build = dir / "build";
  fs::create_directories(source);
  for (const auto& entry : fs::directory_iterator(kSourceDir)) {
    const std::string name = entry.path().filename().string();
    if (name == ".git" || name == "build" || name == "out" || entry.path() == kBinaryDir) continue;
    fs::copy(entry.path(), source / name, fs::copy_options::recursive);
  }
  // An interpreter whose headers are missing: the module is skipped, and the configure says why.
  e2e::writeScript(dir / "python3", "#!/bin/sh\nprintf '%s\\n' " +
                                        shellQuoted((dir / "no-headers").string()) + " 3.99.1\n");
  const auto configured = runProgram(
      {TESSOR_CMAKE_COMMAND, "-S", source.string(), "-B", build.string(), "-G", "Ninja",
       "-DTESSOR_TESTS=OFF", "-DTESSOR_BENCH=OFF", "-DCMAKE_CXX_COMPILER=" TESSOR_CXX_COMPILER,
       "-DTESSOR_PYTHON=" + (dir / "python3").string()},
      dir.path(), std::chrono::seconds(300));
  ASSERT_EQ(configured.exitStatus, 0) << configured.out << configured.err;
  EXPECT_NE(configured.out.find("Python module tessor: skipped, the headers of " +
                                (dir / "python3").string() + " (Python 3.99.1) are not in"),
            std::string::npos)
      << configured.out;

  const fs::path mine = source / "examples/my_player";
  fs::create_directories(mine);
  e2e::writeFile(mine / "CMakeLists.txt",
                 joinedLines(guideBlock("cmake", "cmake_minimum_required(VERSION 3.25)")));
  // An unused variable: a warning under -Wall, an error under the project's -Werror.
  e2e::writeFile(mine / "player.cpp", readFile(kSourceDir / "examples/cpp_player/player.cpp") +
                                          "\nint contestantsHelper() {\n  int unused = 0;\n"
                                          "  return 1;\n}\n");
  const auto built = runProgram(
      {TESSOR_CMAKE_COMMAND, "--build", build.string(), "--target", "my_player", "-j", "2"},
      dir.path(), std::chrono::seconds(600));
  ASSERT_EQ(built.exitStatus, 0) << built.out << built.err;

  e2e::TempDir match;
  const auto played =
      e2e::runJudge(match.path(), {(kSourceDir / "examples/boards/seed-7.txt").string(), "20",
                                   shellQuoted((build / "examples/my_player/my_player").string())});
  const auto example =
      e2e::runJudge(match.path(), {(kSourceDir / "examples/boards/seed-7.txt").string(), "20",
                                   shellQuoted(e2e::kExamplePlayer.string())});
  EXPECT_EQ(played.out, example.out);
  EXPECT_NE(played.out.find("Pocet uspesne odehranych tahu: 20"), std::string::npos) << played.out;

  // The compile command of each player, one a line in compile_commands.json.
  const auto commandOf = [&](const std::string& file) {
    for (const std::string& line : linesOf(readFile(build / "compile_commands.json"))) {
      if (line.find("\"command\"") != std::string::npos && line.ends_with(file + "\",")) {
        return line;
      }
    }
    return std::string();
  };
  const std::string ours = commandOf("examples/cpp_player/player.cpp");
  const std::string contestants = commandOf("examples/my_player/player.cpp");
  ASSERT_FALSE(ours.empty());
  ASSERT_FALSE(contestants.empty());
  EXPECT_NE(ours.find(" -Werror"), std::string::npos) << ours;
  EXPECT_EQ(contestants.find(" -Werror"), std::string::npos) << contestants;
}

}  // namespace

namespace {

// An installed tessor_contest copies the contestants' kit from its own prefix into a new contest,
// not from the build tree it was built in (which an installed machine may not have).
TEST(Install, AContestTakesTheContestantsKitFromThePrefix) {
  e2e::TempDir dir;
  const fs::path prefix = dir / "prefix";
  const auto installed = runProgram(
      {TESSOR_CMAKE_COMMAND, "--install", kBinaryDir.string(), "--prefix", prefix.string()},
      dir.path(), std::chrono::seconds(120));
  ASSERT_EQ(installed.exitStatus, 0) << installed.out << installed.err;
  if (!fs::exists(prefix / "bin/tessor_contest")) {
    GTEST_SKIP() << "tessor_contest is not built (libsqlite3-dev, libsodium-dev, "
                    "libcpp-httplib-dev)";
  }
  // The installed library, made different from the build tree's, shows where the copy came from.
  const fs::path library = prefix / "lib/libtessor_core.a";
  fs::permissions(library, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(library, std::ios::app) << "installed";
  const auto made = runProgram({(prefix / "bin/tessor_contest").string(), "init", "soutez"},
                               dir.path(), std::chrono::seconds(60));
  ASSERT_EQ(made.exitStatus, 0) << made.out << made.err;
  EXPECT_EQ(readFile(dir / "soutez/kit/lib/libtessor_core.a"), readFile(library));
  EXPECT_EQ(readFile(dir / "soutez/kit/include/rules/search.h"),
            readFile(prefix / "include/tessor/rules/search.h"));
}

}  // namespace
