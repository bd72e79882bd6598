#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tools/sandbox/kit_module.h"
#include "tools/sandbox/mount_plan.h"
#include "tools/sandbox/options.h"

namespace {

namespace fs = std::filesystem;
using tessor::sandbox::MountKind;
using tessor::sandbox::MountStep;
using tessor::sandbox::parseSandboxArguments;

TEST(SandboxOptions, OptionsComeBeforeTheCommand) {
  const auto parse = parseSandboxArguments({"--memory",
                                            "512M",
                                            "--processes=16",
                                            "--file-size",
                                            "1K",
                                            "--open-files",
                                            "32",
                                            "--program",
                                            "/contest/alice",
                                            "--show",
                                            "/contest/data",
                                            "--show=/contest/more",
                                            "--protect",
                                            "report.txt",
                                            "--env",
                                            "PYTHONPATH",
                                            "--log",
                                            "log.txt",
                                            "--log-size=2G",
                                            "--folder-size=3M",
                                            "--meta",
                                            "meta.txt",
                                            "--user-ids=70000-70009",
                                            "--",
                                            "python3",
                                            "-u",
                                            "player.py"});
  ASSERT_EQ(parse.error, "");
  const auto& request = parse.request;
  EXPECT_EQ(request.limits.memoryBytes, 512 << 20);
  EXPECT_EQ(request.limits.processes, 16);
  EXPECT_EQ(request.limits.fileSizeBytes, 1024);
  EXPECT_EQ(request.limits.openFiles, 32);
  EXPECT_EQ(request.programFolders, std::vector<std::string>{"/contest/alice"});
  EXPECT_EQ(request.shownPaths, (std::vector<std::string>{"/contest/data", "/contest/more"}));
  EXPECT_EQ(request.protectedNames, std::vector<std::string>{"report.txt"});
  EXPECT_EQ(request.environment, std::vector<std::string>{"PYTHONPATH"});
  EXPECT_EQ(request.logFile, "log.txt");
  EXPECT_EQ(request.logSizeBytes, std::int64_t{2} << 30);
  EXPECT_EQ(request.limits.folderBytes, std::int64_t{3} << 20);
  EXPECT_EQ(request.metaFile, "meta.txt");
  EXPECT_EQ(request.userIds.first, 70000u);
  EXPECT_EQ(request.userIds.last, 70009u);
  // The command's own options are its own, after "--" or after the first plain word.
  EXPECT_EQ(request.command, (std::vector<std::string>{"python3", "-u", "player.py"}));
  EXPECT_EQ(parseSandboxArguments({"./player", "--memory", "1"}).request.command,
            (std::vector<std::string>{"./player", "--memory", "1"}));
}

TEST(SandboxOptions, DefaultsSuitAPlayer) {
  const auto parse = parseSandboxArguments({"--", "./player"});
  ASSERT_EQ(parse.error, "");
  EXPECT_EQ(parse.request.limits.memoryBytes, std::int64_t{1} << 30);
  EXPECT_EQ(parse.request.limits.processes, 64);
  EXPECT_EQ(parse.request.limits.fileSizeBytes, std::int64_t{64} << 20);
  EXPECT_TRUE(parse.request.programFolders.empty());
  EXPECT_TRUE(parse.request.metaFile.empty());
  EXPECT_EQ(parse.request.userIds.first, 60000u);
  EXPECT_EQ(parse.request.userIds.last, 60999u);
  EXPECT_TRUE(parseSandboxArguments({"--check"}).request.check);
  EXPECT_TRUE(parseSandboxArguments({"--keeper"}).request.keeper);
  EXPECT_FALSE(parseSandboxArguments({"--", "true"}).request.keeper);
  EXPECT_TRUE(parseSandboxArguments({"--help", "--bogus"}).request.help);
}

TEST(SandboxOptions, RefusedArgumentsSayWhy) {
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{}, "Chybi prikaz hrace: tessor_sandbox [VOLBY] -- PRIKAZ [ARGUMENTY]"},
      {{"--memory", "1G"}, "Chybi prikaz hrace: tessor_sandbox [VOLBY] -- PRIKAZ [ARGUMENTY]"},
      {{"--check", "--", "true"}, "Volba --check nespousti zadny prikaz!"},
      {{"--keeper", "--", "true"}, "Volba --keeper nespousti zadny prikaz!"},
      {{"--keeper", "--check"}, "Volby --check a --keeper nejdou spolu!"},
      {{"--memory"}, "Volba --memory vyzaduje hodnotu!"},
      {{"--memory=", "true"}, "Volba --memory vyzaduje neprazdnou hodnotu!"},
      {{"--memory", "1T", "true"},
       "Velikost '1T' (volba --memory) neni kladne cislo bajtu, pripadne s K, M nebo G!"},
      {{"--memory", "0", "true"},
       "Velikost '0' (volba --memory) neni kladne cislo bajtu, pripadne s K, M nebo G!"},
      {{"--processes", "-3", "true"},
       "Pocet '-3' (volba --processes) neni cele cislo 1 az 1048576!"},
      {{"--protect", "../report.txt", "true"},
       "Volba --protect bere jmeno souboru v pracovni slozce, ne cestu: '../report.txt'!"},
      {{"--protect", "..", "true"},
       "Volba --protect bere jmeno souboru v pracovni slozce, ne cestu: '..'!"},
      {{"--protect=.", "true"},
       "Volba --protect bere jmeno souboru v pracovni slozce, ne cestu: '.'!"},
      {{"--protect", "a/", "true"},
       "Volba --protect bere jmeno souboru v pracovni slozce, ne cestu: 'a/'!"},
      {{"--env", "=x", "true"}, "Promenna prostredi '=x' nema jmeno!"},
      {{"--network", "true"}, "Neznama volba '--network'!"},
  };
  for (const char* range : {"60999-60000", "0-10", "60000", "60000-", "-5", "1-4294967295"}) {
    EXPECT_EQ(parseSandboxArguments({"--user-ids", range, "true"}).error,
              "Rozsah '" + std::string(range) +
                  "' (volba --user-ids) neni OD-DO, dve cisla uzivatelu od 1 do 4294967294, OD "
                  "nejvyse DO!")
        << range;
  }
  for (const auto& test : cases) {
    EXPECT_EQ(parseSandboxArguments(test.arguments).error, test.error);
  }
}

TEST(SandboxOptions, SizesArePowersOf1024) {
  EXPECT_EQ(tessor::sandbox::parseSize("10"), 10);
  EXPECT_EQ(tessor::sandbox::parseSize("64k"), 64 << 10);
  EXPECT_EQ(tessor::sandbox::parseSize("3G"), std::int64_t{3} << 30);
  // The refused strings lack digits, hold a fraction, a leading space or a second unit letter, or
  // overflow: the row of nines is about 10^20, while std::int64_t ends near 9.2 * 10^18, and it
  // has to be refused, not wrapped or clamped.
  for (const char* bad : {"", "G", "1.5G", " 1G", "1GB", "99999999999999999999"}) {
    EXPECT_FALSE(tessor::sandbox::parseSize(bad).has_value()) << bad;
  }
}

// The layout of a merged-/usr Debian system.
tessor::sandbox::MountPlanInput debianInput() {
  // A system entry is a name directly below /, whether it is a symlink, and the link's target.
  // Here /bin is a link, so the plan makes a link instead of mounting a second folder.
  tessor::sandbox::MountPlanInput input;
  input.systemEntries = {{"usr", false, ""}, {"bin", true, "usr/bin"}, {"etc", false, ""}};
  input.workingFolder = "/contest/matches/alice/b1";
  return input;
}

// The plan is compared as a whole: a step too many could show something of the host, and a missing
// or moved step fails as well.
TEST(SandboxMountPlan, ShowsTheSystemAndTheMatchAndNothingElse) {
  tessor::sandbox::MountPlanInput input = debianInput();
  input.programFolders = {"/contest/players/alice"};
  input.protectedNames = {"zaznam.txt", "vstup.txt"};
  const std::vector<MountStep> plan = tessor::sandbox::buildMountPlan(input);
  // Each step gives the kind, the source and the place in the sandbox. For a symlink the source is
  // the link's own text, kept relative, so /bin leads to the /usr inside the sandbox.
  const std::vector<MountStep> expected = {
      {MountKind::kSystemFolder, "/usr", "/usr"},
      {MountKind::kSymlink, "usr/bin", "/bin"},
      {MountKind::kSystemFolder, "/etc", "/etc"},
      {MountKind::kPrivateTmp, "", "/tmp"},
      {MountKind::kProc, "", "/proc"},
      {MountKind::kDevice, "/dev/null", "/dev/null"},
      {MountKind::kDevice, "/dev/zero", "/dev/zero"},
      {MountKind::kDevice, "/dev/full", "/dev/full"},
      {MountKind::kDevice, "/dev/random", "/dev/random"},
      {MountKind::kDevice, "/dev/urandom", "/dev/urandom"},
      // The match's folder at a name that tells nothing of the match (its board's seed, say).
      {MountKind::kWorkingFolder, "/contest/matches/alice/b1", "/box"},
      {MountKind::kProgramFolder, "/contest/players/alice", "/contest/players/alice"},
      // After the working folder, or the writable mount would cover them.
      {MountKind::kProtectedFile, "/contest/matches/alice/b1/zaznam.txt", "/box/zaznam.txt"},
      {MountKind::kProtectedFile, "/contest/matches/alice/b1/vstup.txt", "/box/vstup.txt"},
  };
  EXPECT_EQ(plan, expected);
}

// Of five program folders, two steps remain. /home/alice/match/bin lies in the working folder and
// moves to /box/bin, and /home/alice keeps its own path and is mounted once. The working folder
// and /usr/local/bin add no program step, since /box and /usr show them.
TEST(SandboxMountPlan, NestedFoldersAreMountedOuterFirst) {
  tessor::sandbox::MountPlanInput input = debianInput();
  input.workingFolder = "/home/alice/match";
  // A program folder holding the match and one inside it; the same folder twice; the working
  // folder itself; and one the system folders show already.
  input.programFolders = {"/home/alice/match/bin", "/home/alice", "/home/alice",
                          "/home/alice/match", "/usr/local/bin"};
  const std::vector<MountStep> folders = [&] {
    std::vector<MountStep> steps;
    for (const MountStep& step : tessor::sandbox::buildMountPlan(input)) {
      if (step.kind == MountKind::kProgramFolder || step.kind == MountKind::kWorkingFolder) {
        steps.push_back(step);
      }
    }
    return steps;
  }();
  // /box has to come before /box/bin: mounted the other way round, the working folder would cover
  // the program folder inside it.
  const std::vector<MountStep> expected = {
      {MountKind::kWorkingFolder, "/home/alice/match", "/box"},
      {MountKind::kProgramFolder, "/home/alice/match/bin", "/box/bin"},
      {MountKind::kProgramFolder, "/home/alice", "/home/alice"},
  };
  EXPECT_EQ(folders, expected);
}

TEST(SandboxMountPlan, PathsInTheWorkingFolderAreShownUnderBox) {
  using tessor::sandbox::pathInBox;
  const std::string match = "/contest/matches/alice/seed-7";
  EXPECT_EQ(pathInBox(match, match), "/box");
  EXPECT_EQ(pathInBox(match + "/state/a.txt", match), "/box/state/a.txt");
  // This path is in /contest/matches/alice/seed-70, a sibling that shares the leading characters
  // of the match's folder. A plain prefix test would turn it into /box0/a.txt, so the match has to
  // end at a slash.
  EXPECT_EQ(pathInBox(match + "0/a.txt", match), match + "0/a.txt");
  EXPECT_EQ(pathInBox("/contest/players/alice/player.py", match),
            "/contest/players/alice/player.py");
}

// The flag tells the working folder (true) from a program folder (false), and the rules differ: a
// program folder may lie below /usr, a working folder may not. Of /tmp, only the directory itself
// is refused as a working folder, not the folder below it.
TEST(SandboxMountPlan, FoldersThatWouldShowTooMuchAreRefused) {
  using tessor::sandbox::refuseFolder;
  EXPECT_EQ(refuseFolder("/contest/matches/a", true), "");
  EXPECT_EQ(refuseFolder("/tmp/tessor-e2e-x", true), "");
  EXPECT_EQ(refuseFolder("/usr/local/share/players", false), "");
  EXPECT_EQ(refuseFolder("/", false), "Slozka programu '/' by ukazala cely system souboru!");
  EXPECT_EQ(refuseFolder("relative", true), "Pracovni slozka 'relative' neni absolutni cesta!");
  EXPECT_EQ(refuseFolder("/usr/lib/x", true),
            "Pracovni slozka '/usr/lib/x' lezi v systemove "
            "slozce /usr!");
  EXPECT_EQ(refuseFolder("/proc/1", true),
            "Pracovni slozka '/proc/1' lezi v /proc, ktery ma prostor vlastni!");
  EXPECT_EQ(refuseFolder("/tmp", true), "Pracovni slozka '/tmp' je cely docasny adresar pocitace!");
}

class TempFolder {
 public:
  const std::string& path() const { return path_; }
  // An executable file at relative, with the folders on the way.
  std::string program(const std::string& relative) const {
    const fs::path file = fs::path(path_) / relative;
    fs::create_directories(file.parent_path());
    testing_support::writeScript(file, "");
    return file.string();
  }

 private:
  // Has to be declared before path_, whose initialiser reads it: members are initialised in the
  // order of their declaration.
  testing_support::TempDir dir_{"tessor-sandbox-test"};
  std::string path_ = dir_.path().string();
};

// Relative commands are resolved from work, so ../alice/player is alice/player in the temporary
// directory. The answer is the folder that holds the file, not the file.
TEST(SandboxProgramFolders, TheProgramsOwnFolderAndNoSystemOne) {
  const TempFolder temp;
  const std::string work = temp.path() + "/work";
  fs::create_directories(work);
  temp.program("alice/player");
  temp.program("alice/player.py");
  temp.program("bin/tessor_example_player");
  temp.program("shims/python3");
  // shims comes first, so a search for python3 meets the file there before one in /usr/bin, and
  // the test expects shims to be left out all the same. tessor_example_player is found through
  // bin, which is reported.
  const std::string path = temp.path() + "/shims:" + temp.path() + "/bin:/usr/bin:/bin";
  const auto folders = [&](std::vector<std::string> command) {
    return tessor::sandbox::defaultProgramFolders(command, path, work);
  };
  using Folders = std::vector<std::string>;
  EXPECT_EQ(folders({temp.path() + "/alice/player"}), Folders{temp.path() + "/alice"});
  EXPECT_EQ(folders({"../alice/player", "--fast"}), Folders{temp.path() + "/alice"});
  // The script an interpreter runs; the interpreter is the system's even behind a shim.
  EXPECT_EQ(folders({"python3", "-u", "../alice/player.py"}), Folders{temp.path() + "/alice"});
  EXPECT_EQ(folders({"tessor_example_player"}), Folders{temp.path() + "/bin"});
  // Here sh is a system program and exit 0 names no file. The two commands after it name files
  // that do not exist, which gives an empty list instead of a guessed folder.
  EXPECT_EQ(folders({"sh", "-c", "exit 0"}), Folders{});
  EXPECT_EQ(folders({"/bin/sh", "../alice/missing.py"}), Folders{});
  EXPECT_EQ(folders({"no-such-program"}), Folders{});
}

// The module tessor that the box shows belongs with the tessor_sandbox that runs: beside it in a
// build tree, under its prefix once installed (where cmake --install puts it for Debian's
// interpreter, ~/.local or another prefix); nothing else of those folders.
TEST(SandboxKit, TheModuleOfTheSandboxsOwnBuildOrInstallation) {
  const TempFolder temp;
  const std::string real = fs::canonical(temp.path()).string();
  const auto module = [&](const std::string& relative) {
    temp.program(relative);
    return real + "/" + relative;
  };
  using Files = std::vector<std::string>;
  // A build tree: build/release/tools/sandbox/tessor_sandbox, build/release/python/tessor.*.so.
  temp.program("build/tools/sandbox/tessor_sandbox");
  const std::string built = module("build/python/tessor.cpython-311-x86_64-linux-gnu.so");
  temp.program("build/python/tessor_python.cpython-311-x86_64-linux-gnu.so");
  temp.program("build/python/cmake_install.cmake");
  fs::create_directories(temp.path() + "/build/python/tessor.so");  // a folder, not a module
  EXPECT_EQ(tessor::sandbox::kitModuleFiles(temp.path() + "/build/tools/sandbox"), Files{built});

  // Installed: PREFIX/bin/tessor_sandbox beside PREFIX/lib/python3*/{dist,site}-packages.
  temp.program("prefix/bin/tessor_sandbox");
  const std::string debian = module("prefix/lib/python3/dist-packages/tessor.cpython-311-x.so");
  const std::string local = module("prefix/lib/python3.11/dist-packages/tessor.cpython-311-x.so");
  const std::string site = module("prefix/lib/python3.12/site-packages/tessor.cpython-312-x.so");
  temp.program("prefix/lib/python3.12/site-packages/numpy.so");
  temp.program("prefix/lib/other/tessor.cpython-311-x.so");
  const Files installed = tessor::sandbox::kitModuleFiles(temp.path() + "/prefix/bin");
  EXPECT_EQ(installed, (Files{debian, local, site}));
  EXPECT_EQ(tessor::sandbox::kitPythonPath(installed),
            fs::path(debian).parent_path().string() + ":" + fs::path(local).parent_path().string() +
                ":" + fs::path(site).parent_path().string());

  // A copy of the program elsewhere, or a build without the module, shows none.
  EXPECT_EQ(tessor::sandbox::kitModuleFiles(temp.path() + "/elsewhere"), Files{});
  EXPECT_EQ(tessor::sandbox::kitModuleFiles(""), Files{});
  EXPECT_EQ(tessor::sandbox::kitPythonPath({}), "");
}

// The kernel walks a path step by step, so a folder that is left again through .. must still exist
// in the sandbox for the path to work. These are the folders expected here.
TEST(SandboxProgramFolders, PathsKeepTheFoldersTheyPassThrough) {
  using Folders = std::vector<std::string>;
  // The .. in the second word leaves /contest/tournament. In the third word the two leading ..
  // leave b1 and then alice, and x is entered below /contest/matches and left again, which gives
  // the other three folders. python3 and plain have no .. and add nothing.
  EXPECT_EQ(tessor::sandbox::passageFolders(
                {"python3", "/contest/tournament/../alice/player.py", "../../x/../y", "plain"},
                "/contest/matches/alice/b1"),
            (Folders{"/contest/tournament", "/contest/matches/alice/b1", "/contest/matches/alice",
                     "/contest/matches/x"}));
  EXPECT_EQ(tessor::sandbox::passageFolders({"./player", "/a/b"}, "/m"), Folders{});
}

}  // namespace
