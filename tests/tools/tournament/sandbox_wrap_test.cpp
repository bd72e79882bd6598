#include "tools/tournament/sandbox_wrap.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/runtime_exception.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tools/tournament/job_list.h"

namespace {

namespace fs = std::filesystem;
using tessor::tournament::plainShellWords;
using Words = std::vector<std::string>;

TEST(SandboxWrap, PlainCommandsSplitIntoTheirWords) {
  EXPECT_EQ(plainShellWords("tessor_example_player"), Words{"tessor_example_player"});
  // The double space yields no empty word, the quoted space stays inside its word, and the path
  // keeps its .. as written.
  EXPECT_EQ(plainShellWords("python3  '/a b/../p.py' -u"),
            (Words{"python3", "/a b/../p.py", "-u"}));
  EXPECT_EQ(plainShellWords("'it'\\''s'"), std::nullopt);  // a backslash is the shell's to read
  // Parts that touch join into a single word whatever their quotes, as they do in the shell.
  EXPECT_EQ(plainShellWords("x\"y z\"'w'"), Words{"xy zw"});
  // Everything that makes the shell do more than split words keeps the shell.
  for (const char* command : {"a | b", "a > f", "a; b", "a && b", "$HOME/p", "\"$x\"", "p *",
                              "A=1 p", "~/p", "p 'open", "", "   ", "a\nb", "`p`", "p #x"}) {
    EXPECT_EQ(plainShellWords(command), std::nullopt) << command;
  }
}

// Builds a plan of one board, b1, from pairs of a player's name and command; the order of the
// pairs gives the players' indices.
tessor::tournament::Plan planOf(const std::vector<std::pair<std::string, std::string>>& players) {
  tessor::tournament::Plan plan;
  plan.moves = 5;
  for (const auto& [name, command] : players) plan.players.push_back({name, command, "test"});
  plan.boards.push_back({"b1", "bytes", "test"});
  return plan;
}

class SandboxWrapFolders : public ::testing::Test {
 protected:
  // An executable file at relative, with the folders on the way.
  std::string program(const std::string& relative) {
    const fs::path file = temp_ / relative;
    fs::create_directories(file.parent_path());
    testing_support::writeScript(file, "");
    return file.string();
  }
  testing_support::TempDir dir_{"tessor-wrap-test"};
  fs::path temp_ = dir_.path();
  const tessor::tournament::SandboxSettings settings_{"/opt/bin/tessor_sandbox", "", {}};
};

// A player alone in its folder is shown the whole folder, so that its program can reach the files
// beside it. Where two players share a folder, showing it would give each the other's program.
TEST_F(SandboxWrapFolders, EachPlayerSeesItsOwnFolderOrOnlyItsOwnFiles) {
  const std::string alice = program("alice/player");
  const std::string bob = program("shared/bob.sh");
  const std::string carol = program("shared/carol.py");
  const tessor::tournament::Plan plan =
      planOf({{"alice", "'" + alice + "' --fast"}, {"bob", bob}, {"carol", "python3 " + carol}});
  const tessor::tournament::Plan wrapped =
      tessor::tournament::sandboxedPlan(plan, settings_, temp_ / "t", "/usr/bin:/bin");
  EXPECT_EQ(wrapped.judgeFolder, "box");
  // The judge works in box, so the ../ puts both files in the match folder above it.
  const std::string tail = " --meta ../sandbox-meta.txt --log ../player-log.txt -- ";
  EXPECT_EQ(wrapped.players[0].command, "'/opt/bin/tessor_sandbox' --program '" + temp_.string() +
                                            "/alice'" + tail + "'" + alice + "' '--fast'");
  // Bob and Carol keep their programs in one folder: each is shown its own file only.
  EXPECT_EQ(wrapped.players[1].command,
            "'/opt/bin/tessor_sandbox' --program '" + bob + "'" + tail + "'" + bob + "'");
  // The file shown is the script among the arguments, not python3, which is the first word of the
  // command.
  EXPECT_EQ(wrapped.players[2].command, "'/opt/bin/tessor_sandbox' --program '" + carol + "'" +
                                            tail + "'python3' '" + carol + "'");
  // The plan that decides the results is the same.
  EXPECT_EQ(wrapped.players[0].name, "alice");
  // sandboxedPlan returns a changed copy, and the plan passed in keeps its empty judge folder.
  EXPECT_EQ(plan.judgeFolder, "");
}

TEST_F(SandboxWrapFolders, ShellCommandsRunThroughTheShellInTheBox) {
  const std::string alice = program("alice/run.sh");
  const tessor::tournament::Plan wrapped = tessor::tournament::sandboxedPlan(
      planOf({{"alice", alice + " 2>/dev/null | head -1"}}),
      {"/opt/bin/tessor_sandbox", "256M", {"--processes", "8"}}, temp_ / "t", "/usr/bin:/bin");
  EXPECT_EQ(wrapped.players[0].command,
            "'/opt/bin/tessor_sandbox' --program '" + temp_.string() +
                "/alice' --meta ../sandbox-meta.txt --log ../player-log.txt --memory '256M' "
                "'--processes' '8' -- "
                "/bin/sh -c '" +
                alice + " 2>/dev/null | head -1'");
}

// The tournament would lie in alice/tournament, inside the folder that alice's sandbox is to be
// shown, so the plan is refused with an exception.
TEST_F(SandboxWrapFolders, APlayerFolderHoldingTheTournamentIsRefused) {
  const std::string alice = program("alice/player");
  EXPECT_THROW(tessor::tournament::sandboxedPlan(planOf({{"alice", alice}}), settings_,
                                                 temp_ / "alice/tournament", "/usr/bin:/bin"),
               tessor::RuntimeException);
}

// What the box would show must hold none of the organiser's files: a folder that holds a board is
// refused, and so is a board that a command names among its program's files, even where the box
// would show the files one by one.
TEST_F(SandboxWrapFolders, APlayerIsShownNoneOfTheOrganisersFiles) {
  const std::string alice = program("alice/player");
  const std::string bob = program("shared/bob.sh");
  const std::string carol = program("shared/carol.sh");
  testing_support::writeFile(temp_ / "alice/secret.txt", "board");
  testing_support::writeFile(temp_ / "shared/secret.txt", "board");
  const std::vector<tessor::NamedInput> boards = {{temp_ / "alice/secret.txt", "soubor plochy"},
                                                  {temp_ / "shared/secret.txt", "soubor plochy"}};
  const auto refusal = [&](const tessor::tournament::Plan& plan) {
    try {
      tessor::tournament::sandboxedPlan(plan, settings_, temp_ / "t", "/usr/bin:/bin", boards);
    } catch (const tessor::RuntimeException& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  EXPECT_EQ(refusal(planOf({{"alice", alice}})),
            "Slozka hrace alice '" + (temp_ / "alice").string() + "' obsahuje soubor plochy '" +
                (temp_ / "alice/secret.txt").string() +
                "': hrac by ho v sandboxu videl; dejte program hrace do slozky bez ploch, "
                "souboru hracu a slozky turnaje!");
  EXPECT_EQ(
      refusal(
          planOf({{"bob", bob + " " + (temp_ / "shared/secret.txt").string()}, {"carol", carol}})),
      "Hrac bob by v sandboxu videl soubor plochy '" + (temp_ / "shared/secret.txt").string() +
          "': jeho prikaz ho jmenuje jako soubor sveho programu!");
  // Shown file by file, bob's and carol's folder may hold a board they are not shown.
  EXPECT_EQ(refusal(planOf({{"bob", bob}, {"carol", carol}})), "");
  // Every box shows the system folders, whatever the players' programs.
  const std::vector<tessor::NamedInput> inEtc = {
      {"/etc/tessor-contest/players.txt", "soubor hracu"}};
  EXPECT_THROW(
      {
        try {
          tessor::tournament::sandboxedPlan(planOf({{"alice", alice}}), settings_, temp_ / "t",
                                            "/usr/bin:/bin", inEtc);
        } catch (const tessor::RuntimeException& error) {
          EXPECT_STREQ(error.what(),
                       "V systemove slozce /etc, kterou sandbox ukazuje kazdemu hraci, lezi soubor "
                       "hracu '/etc/tessor-contest/players.txt': dejte ho jinam!");
          throw;
        }
      },
      tessor::RuntimeException);
}

// What the organiser shows every player (--show, --env) goes to every box, after the player's own
// folders; a shown folder that holds the tournament would show the boards to all of them.
TEST_F(SandboxWrapFolders, ShownPathsAndVariablesReachEveryBoxButNeverTheBoards) {
  const std::string alice = program("alice/player");
  const std::string bob = program("bob/player");
  const tessor::tournament::SandboxSettings settings{"/opt/bin/tessor_sandbox",
                                                     "",
                                                     {"--processes", "8"},
                                                     {"/contest/data", "/contest/it's"},
                                                     {"OMP_NUM_THREADS=1"}};
  const tessor::tournament::Plan wrapped = tessor::tournament::sandboxedPlan(
      planOf({{"alice", alice}, {"bob", bob}}), settings, temp_ / "t", "/usr/bin:/bin");
  for (const auto& [player, name] :
       {std::pair{wrapped.players[0], alice}, {wrapped.players[1], bob}}) {
    EXPECT_EQ(player.command,
              "'/opt/bin/tessor_sandbox' --program '" + fs::path(name).parent_path().string() +
                  "' --meta ../sandbox-meta.txt --log ../player-log.txt '--processes' '8' --show "
                  "'/contest/data' "
                  "--show '/contest/it'\\''s' --env 'OMP_NUM_THREADS=1' -- '" +
                  name + "'");
  }
  for (const fs::path& shown : {temp_, temp_ / "t", temp_ / "."}) {
    tessor::tournament::SandboxSettings showing = settings_;
    showing.shownPaths = {shown.string()};
    EXPECT_THROW(tessor::tournament::sandboxedPlan(planOf({{"alice", alice}}), showing, temp_ / "t",
                                                   "/usr/bin:/bin"),
                 tessor::RuntimeException)
        << shown;
  }
  fs::create_directories(temp_ / "data");
  testing_support::writeFile(temp_ / "data/board.txt", "board");
  tessor::tournament::SandboxSettings showing = settings_;
  showing.shownPaths = {(temp_ / "data").string()};
  try {
    tessor::tournament::sandboxedPlan(planOf({{"alice", alice}}), showing, temp_ / "t",
                                      "/usr/bin:/bin",
                                      {{temp_ / "data/board.txt", "soubor plochy"}});
    ADD_FAILURE() << "a shown folder with a board in it";
  } catch (const tessor::RuntimeException& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cesta '" + (temp_ / "data").string() + "' (volba --show) obsahuje soubor plochy '" +
                  (temp_ / "data/board.txt").string() + "': hraci by ho v sandboxu videli!");
  }
}

TEST_F(SandboxWrapFolders, JobLinesRunTheJudgeInTheBoxFolder) {
  const std::string alice = program("alice/player");
  const fs::path root = temp_ / "t";
  const tessor::tournament::Plan wrapped = tessor::tournament::sandboxedPlan(
      planOf({{"alice", alice}}), settings_, root, "/usr/bin:/bin");
  const std::string line = tessor::tournament::jobLine(root, wrapped, {0, 0}, "/opt/bin/judge");
  const std::string match = "'" + (root / "matches/alice/b1").string();
  EXPECT_EQ(line.substr(0, line.find("'/opt/bin/judge'")),
            "[ -e " + match + "/report.txt' ] || { rm -rf " + match + "' && mkdir -p -m 0700 " +
                match + "' && mkdir " + match + "/box' && ln -s 'box/zaznam.txt' " + match +
                "/zaznam.txt' && cd " + match + "/box' && { ");
  EXPECT_NE(line.find(" >" + match + "/report.part' 2>" + match + "/stderr.txt'; judged=$?"),
            std::string::npos)
      << line;
  // The report goes into place after the judge's folder has gone with what the player left.
  EXPECT_LT(line.find("-exec rm -rf -- {} +"), line.find("then mv -f"));
  EXPECT_TRUE(line.ends_with("then mv -f " + match + "/report.part' " + match +
                             "/report.txt'; else (exit $judged); fi; }; }"))
      << line;
}

}  // namespace
