// Every tool answers --help, a refused command line and a failure the same way: the usage on
// standard output with 0, one line and 2, one line and its failure status (never an abort). The
// real programs, each case in a fresh temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBinaryDir = TESSOR_BINARY_DIR;
const std::string kBoardTool = (kBinaryDir / "tools/board/tessor_board").string();
const std::string kReplay = (kBinaryDir / "tools/replay/tessor_replay").string();
const std::string kTournament = (kBinaryDir / "tools/tournament/tessor_tournament").string();
#ifdef TESSOR_SANDBOX_PATH
const std::string kSandbox = TESSOR_SANDBOX_PATH;
#else
const std::string kSandbox;
#endif

// The ways to make a tool meet what it does not expect: no temporary folder, or a working folder
// that was removed under it.
std::vector<std::string> withoutTemporaryFolder(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/usr/bin/env", "TMPDIR=/nonexistent"});
  return argv;
}

std::vector<std::string> inRemovedFolder(std::vector<std::string> argv) {
  argv.insert(argv.begin(),
              {"/bin/sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$@\"", "sh"});
  return argv;
}

struct Case {
  std::string what;
  std::vector<std::string> argv;
  int exitStatus;
  std::optional<std::string> outStart;  // what standard output starts with; none: not looked at
  std::string err;                      // the whole of standard error, or its start with errStart
  bool errStart = false;
};

std::string hint(const std::string& tool) { return " Napoveda: " + tool + " --help\n"; }

std::vector<Case> casesOf(const std::string& tool, const std::string& name) {
  const std::string unexpected = name + ": neocekavana chyba: ";
  if (tool == kBoardTool) {
    return {
        {"help", {tool, "--help"}, 0, "Pouziti: tessor_board [volby]\n", ""},
        {"bad option", {tool, "--colours", "4"}, 2, "", "Neznama volba '--colours'!" + hint(name)},
        {"missing value", {tool, "--seed"}, 2, "", "Volba --seed vyzaduje hodnotu!" + hint(name)},
        // Nothing unexpected can reach tessor_board from outside; its ordinary failure instead.
        {"unwritable output",
         {tool, "-o", "no-such-folder/board.txt"},
         1,
         "",
         "Nelze otevrit soubor 'no-such-folder/board.txt' pro zapis!\n"},
    };
  }
  if (tool == kReplay) {
    return {
        {"help", {tool, "-h"}, 0, "Pouziti: tessor_replay zaznam.txt", ""},
        {"bad option",
         {tool, "zaznam.txt", "--fast"},
         2,
         "",
         "Neznama volba '--fast'!" + hint(name)},
        {"missing value",
         {tool, "zaznam.txt", "-b"},
         2,
         "",
         "Volba -b vyzaduje hodnotu!" + hint(name)},
        {"no record", {tool}, 2, "", "Chybi soubor se zaznamem zapasu!" + hint(name)},
        {"unreadable record",
         {tool, "chybi.txt"},
         1,
         "",
         "Nelze nacist soubor 'chybi.txt' se zaznamem zapasu!\n"},
    };
  }
  if (tool == kTournament) {
    return {
        {"help", {tool, "--help"}, 0, "Pouziti: tessor_tournament [volby]\n", ""},
        {"bad option", {tool, "--rounds", "3"}, 2, "", "Neznama volba '--rounds'!" + hint(name)},
        {"missing value",
         {tool, "--collect", "-o"},
         2,
         "",
         "Volba -o vyzaduje hodnotu!" + hint(name)},
        {"no arguments",
         {tool},
         2,
         "",
         "Chybi vystupni slozka turnaje: zadejte --output SLOZKA!" + hint(name)},
        {"no temporary folder",
         withoutTemporaryFolder(
             {tool, "--player", "a=/bin/true", "--board", "board.txt", "-m", "1", "-o", "t"}),
         1, std::nullopt, unexpected, true},
        {"removed working folder", inRemovedFolder({tool, "--collect", "-o", "t"}), 1, "",
         unexpected, true},
    };
  }
  return {
      {"help", {tool, "--help"}, 0, "Pouziti: tessor_sandbox [volby] -- PRIKAZ [ARGUMENTY]\n", ""},
      {"bad option",
       {tool, "--network", "--", "true"},
       2,
       "",
       "Neznama volba '--network'!" + hint(name)},
      {"missing value", {tool, "--memory"}, 2, "", "Volba --memory vyzaduje hodnotu!" + hint(name)},
      {"no command",
       {tool, "--cpus", "1"},
       2,
       "",
       "Chybi prikaz hrace: tessor_sandbox [VOLBY] -- PRIKAZ [ARGUMENTY]" + hint(name)},
      // The folder itself, or the one above it, is no file of the working folder to protect.
      {"protected parent",
       {tool, "--protect", "..", "--", "true"},
       2,
       "",
       "Volba --protect bere jmeno souboru v pracovni slozce, ne cestu: '..'!" + hint(name)},
      {"protected folder",
       {tool, "--protect", ".", "--", "true"},
       2,
       "",
       "Volba --protect bere jmeno souboru v pracovni slozce, ne cestu: '.'!" + hint(name)},
      // The sandbox's own failures end with 125: its other statuses are the player's.
      {"no temporary folder", withoutTemporaryFolder({tool, "--check"}), 125, std::nullopt,
       unexpected, true},
  };
}

TEST(ToolCommandLines, HelpRefusalsAndFailuresLookTheSameInEveryTool) {
  std::vector<std::pair<std::string, std::string>> tools = {
      {kBoardTool, "tessor_board"}, {kReplay, "tessor_replay"}, {kTournament, "tessor_tournament"}};
  if (!kSandbox.empty()) tools.emplace_back(kSandbox, "tessor_sandbox");
  for (const auto& [tool, name] : tools) {
    for (const Case& c : casesOf(tool, name)) {
      SCOPED_TRACE(name + ", " + c.what);
      e2e::TempDir dir;
      e2e::writeFile(dir / "board.txt", e2e::kOpenBoard);
      const e2e::RunResult run = e2e::runProgram(c.argv, dir.path());
      EXPECT_EQ(run.termSignal, 0);
      EXPECT_EQ(run.exitStatus, c.exitStatus);
      if (c.outStart) {
        if (c.outStart->empty()) {
          EXPECT_EQ(run.out, "");
        } else {
          EXPECT_TRUE(run.out.starts_with(*c.outStart)) << run.out;
          EXPECT_TRUE(run.out.ends_with("\n")) << run.out;
        }
      }
      if (c.errStart) {
        EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
      } else {
        EXPECT_EQ(run.err, c.err);
      }
    }
  }
}

}  // namespace
