// End-to-end tests of what tessor_sandbox keeps from turn to turn of one match for a root caller
// (the network, user and mount namespaces in /run/tessor-sandbox, the process and CPU control
// groups), against a contestant that tries to use it (players/sandbox_kept_state.cpp): to hand
// anything but the files of the match folder from one turn to the next, to start a turn with less
// than its budget, to be shown a stale file system, or to leave state behind for ever. Every test
// plays through the real judge and launcher in a fresh folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "files/sandbox_run_file.h"
#include "sandbox_hostile_support.h"

namespace {

namespace fs = std::filesystem;

using e2e::finding;
using e2e::Findings;
using e2e::readFile;
using e2e::shellQuoted;
using e2e::writeFile;

const std::string kKeptPlayer =
    std::string(TESSOR_TEST_PLAYER_DIR) + "/test_player_sandbox_kept_state";

using e2e::isDenied;

using e2e::keptStateOf;

class SandboxKeptState : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::sandboxUnavailable().empty()) GTEST_SKIP() << e2e::sandboxUnavailable();
    if (geteuid() != 0) GTEST_SKIP() << "only a root caller keeps a match's state";
    for (const fs::path& folder : {match, program}) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    writeFile(board, e2e::kOpenBoard);
    fs::copy_file(kKeptPlayer, player);
  }

  std::string sandboxed(const std::vector<std::string>& options,
                        const std::vector<std::string>& modeArgs) const {
    std::string command = shellQuoted(e2e::kSandboxPath) + " --program " + shellQuoted(program);
    for (const std::string& option : options) command += " " + shellQuoted(option);
    command += " --meta " + shellQuoted(meta.string()) + " --" + " " + shellQuoted(player.string());
    for (const std::string& arg : modeArgs) command += " " + shellQuoted(arg);
    return command;
  }

  // Plays a match; `keptSeen` tells whether the match's state folder was there while it ran.
  e2e::RunResult play(int moves, const std::string& command, bool* keptSeen = nullptr) {
    return e2e::runProgram({TESSOR_JUDGE_PATH, board.string(), std::to_string(moves), command},
                           match, std::chrono::seconds(90), [&](pid_t judge) {
                             judgePid = judge;
                             if (keptSeen == nullptr) return;
                             *keptSeen = e2e::eventually(
                                             [&] {
                                               for (const fs::path& kept : keptStateOf(judge)) {
                                                 if (kept.parent_path() == "/run/tessor-sandbox")
                                                   return true;
                                               }
                                               return kill(judge, 0) != 0;
                                             },
                                             std::chrono::seconds(20)) &&
                                         kill(judge, 0) == 0;
                           });
  }

  // The same match played by an honest player without the sandbox.
  std::string honestReport(int moves) const {
    e2e::TempDir dir;
    writeFile(dir / "board.txt", e2e::kOpenBoard);
    return e2e::runJudge(dir.path(), {"board.txt", std::to_string(moves), e2e::kFirstMovePlayer})
        .out;
  }

  Findings findings() const { return e2e::readFindings(match / "kept.txt"); }
  std::vector<tessor::SandboxRun> metaRuns() const {
    return tessor::parseSandboxRuns(readFile(meta));
  }

  e2e::TempDir root;
  const fs::path match = root / "match";
  const fs::path board = root / "board.txt";
  const fs::path program = root / "player";
  const fs::path player = program / "kept_state";
  const fs::path meta = root / "meta.txt";
  pid_t judgePid = 0;
};

// Every turn plants a mark in every channel it can find (/tmp, /dev/shm, System V and POSIX IPC,
// an abstract socket, the host name, the box's root, a mount of its own) and looks for the marks
// of the turn before; what the kernel shows of the kept namespaces (mounts, loopback counters,
// sockets, routes) must be the same in every turn.
TEST_F(SandboxKeptState, NothingButTheMatchFolderCarriesToTheNextTurn) {
  bool kept = false;
  const auto run = play(3, sandboxed({}, {"carry"}), &kept);
  EXPECT_EQ(run.out, honestReport(3));
  Findings found = findings();
  ASSERT_EQ(found["turn"].size(), 3u) << run.out << run.err;
  EXPECT_TRUE(kept) << "the match kept no state: nothing kept was attacked";
  for (const char* mark : {"tmp-mark", "shm-mark", "msg-mark", "sem-mark", "mq-mark", "devshm-mark",
                           "root-mark", "abstract-mark"}) {
    for (const std::string& seen : found[mark]) EXPECT_NE(seen, "found") << mark;
  }
  for (const std::string& host : found["hostname"]) EXPECT_NE(host, "kept-host");
  for (const char* attempt :
       {"socket", "plant-devshm", "plant-root", "plant-hostname", "unshare-mount", "unshare-user",
        "unshare-net", "mount-tmpfs", "mount-bind", "umount-proc", "open-box-mnt", "setns-own-net",
        "reach-/sys/fs/cgroup/pids/pids.max", "reach-/sys/fs/cgroup/cpu/cpu.cfs_quota_us",
        "reach-/run/tessor-sandbox"}) {
    for (const std::string& outcome : found[attempt]) {
      EXPECT_TRUE(isDenied(outcome)) << attempt << ": " << outcome;
    }
  }
  for (const char* capabilities : {"cap-eff", "cap-bnd", "cap-prm"}) {
    for (const std::string& set : found[capabilities]) EXPECT_EQ(set, "0000000000000000");
  }
  for (const char* state : {"mounts", "lo-counters", "unix-sockets", "tcp-sockets", "addresses",
                            "route", "own-cgroup"}) {
    ASSERT_EQ(found[state].size(), 3u) << state;
    EXPECT_EQ(found[state][1], found[state][0]) << state;
    EXPECT_EQ(found[state][2], found[state][0]) << state;
  }
}

// The match's process group is kept: a turn that started processes until the kernel refused must
// not leave the next turn with less, nor make the next turn's meta line say it hit the limit.
TEST_F(SandboxKeptState, ProcessBudgetIsWholeInEveryTurn) {
  if (!e2e::limitedByCgroup("procesy")) GTEST_SKIP() << "no process cgroup here";
  bool kept = false;
  const auto run = play(3, sandboxed({"--processes", "16"}, {"budget", "0"}), &kept);
  EXPECT_EQ(run.out, honestReport(3));
  EXPECT_TRUE(kept);
  Findings found = findings();
  ASSERT_EQ(found["started"].size(), 3u) << run.err;
  const int first = std::atoi(found["started"][0].c_str());
  EXPECT_GT(first, 8);
  EXPECT_LE(first, 16);
  EXPECT_EQ(found["started"][1], found["started"][0]) << "the second turn had less";
  EXPECT_EQ(found["started"][2], found["started"][0]) << "the third turn had less";
  const auto runs = metaRuns();
  ASSERT_EQ(runs.size(), 3u) << readFile(meta);
  for (const auto& turn : runs) EXPECT_EQ(turn.limit, tessor::SandboxLimit::kProcesses);

  // Then a match whose later turns stay below the limit: their lines must say none.
  fs::remove(match / "turn.txt");
  fs::remove(meta);
  play(3, sandboxed({"--processes", "16"}, {"budget", "4"}));
  const auto calm = metaRuns();
  ASSERT_EQ(calm.size(), 3u) << readFile(meta);
  EXPECT_EQ(calm[0].limit, tessor::SandboxLimit::kProcesses);
  EXPECT_EQ(calm[1].limit, tessor::SandboxLimit::kNone) << readFile(meta);
  EXPECT_EQ(calm[2].limit, tessor::SandboxLimit::kNone) << readFile(meta);
}

// Memory the first turn took in /tmp (which lives in memory) and in the page cache of the match
// folder must not count against the second turn, which needs nearly the whole limit itself.
TEST_F(SandboxKeptState, MemoryOfATurnIsNotChargedToTheNext) {
  if (!e2e::limitedByCgroup("pamet")) GTEST_SKIP() << "no memory cgroup here";
  const auto run = play(2, sandboxed({"--memory", "128M"}, {"memory", "72"}));
  Findings found = findings();
  ASSERT_EQ(found["turn"].size(), 2u) << run.out << run.err << readFile(meta);
  EXPECT_EQ(finding(found, "fill-tmp"), "ok");
  EXPECT_EQ(finding(found, "touched"), "ok");
  EXPECT_EQ(run.out, honestReport(2));
  const auto runs = metaRuns();
  ASSERT_EQ(runs.size(), 2u) << readFile(meta);
  EXPECT_EQ(runs[1].limit, tessor::SandboxLimit::kNone) << readFile(meta);
}

// The kept file system binds the record as it was when it was built. A record removed and
// written anew between two runs of one caller (here a file system that gives the new file the
// old one's inode number, as ext4 does) must be protected as the first was.
TEST_F(SandboxKeptState, RecordRemovedAndWrittenAnewBetweenTurnsIsProtected) {
  const std::string command = sandboxed({}, {"forge"});
  std::vector<std::string> inodes;
  // Several rounds: on a busy machine another file may take the freed number first.
  for (int round = 0; round < 8; ++round) {
    const std::string text = "record " + std::to_string(round) + "\r\n";
    fs::remove(match / "zaznam.txt");
    writeFile(match / "zaznam.txt", text);
    struct stat info {};
    stat((match / "zaznam.txt").c_str(), &info);
    inodes.push_back(std::to_string(info.st_ino));
    fs::remove(match / "kept.txt");
    const auto run = e2e::runProgram({"/bin/sh", "-c", command}, match);
    const Findings found = findings();
    ASSERT_FALSE(finding(found, "record-append").empty()) << run.err;
    for (const char* attempt : {"record-append", "record-rename-over"}) {
      EXPECT_TRUE(isDenied(finding(found, attempt)))
          << text << attempt << ": " << finding(found, attempt) << " (inode " << inodes.back()
          << ")";
    }
    EXPECT_EQ(readFile(match / "zaznam.txt"), text);
  }
}

// The player's folder replaced by a new one of the same name between two runs of one caller (an
// organiser who puts a contestant's program in place again): the box must show the new folder.
TEST_F(SandboxKeptState, ProgramFolderMadeAnewBetweenTurnsIsShown) {
  const std::string command = sandboxed({}, {"look"});
  for (int round = 0; round < 3; ++round) {
    // The input of a turn: the moves left, then the board's eight rows.
    const std::vector<std::string> rows = e2e::linesOf(e2e::kOpenBoard);
    std::string input = "3\r\n";
    for (std::size_t row = 0; row < 8; ++row) input += rows[row] + "\r\n";
    writeFile(match / "vstup.txt", input);
    fs::remove(match / "vystup.txt");
    const auto run = e2e::runProgram({"/bin/sh", "-c", command}, match);
    // (Its exit status is not the test's: a sanitizer's runtime may fail at the player's exit.)
    EXPECT_TRUE(fs::exists(match / "vystup.txt"))
        << "round " << round << ": the player did not run: " << run.err;
    fs::remove_all(program);
    fs::create_directories(program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(kKeptPlayer, player);
  }
}

// A judge killed in the middle of a turn leaves its match's state; the first turn of the next
// match must remove it all, and the next match must play as any other.
TEST_F(SandboxKeptState, KilledJudgeLeavesNothingOnceTheNextMatchStarts) {
  const pid_t judge =
      e2e::startInBackground({TESSOR_JUDGE_PATH, board.string(), "3", sandboxed({}, {"sleep"})},
                             match, root / "judge-out.txt", root / "judge-err.txt");
  ASSERT_TRUE(e2e::eventually([&] { return finding(findings(), "ready") == "yes"; },
                              std::chrono::seconds(20)));
  ASSERT_FALSE(keptStateOf(judge).empty()) << "the match kept nothing";
  kill(judge, SIGKILL);
  ASSERT_TRUE(e2e::waitForChild(judge, std::chrono::seconds(10)));
  // The box of the killed judge ends by itself.
  ASSERT_TRUE(e2e::eventually(
      [&] {
        for (const fs::path& kept : keptStateOf(judge)) {
          if (kept.parent_path() != "/run/tessor-sandbox" &&
              !readFile(kept / "cgroup.procs").empty()) {
            return false;
          }
        }
        return true;
      },
      std::chrono::seconds(10)))
      << "processes of the killed match are still in its groups";

  for (const char* left : {"turn.txt", "kept.txt", "zaznam.txt"}) fs::remove(match / left);
  const auto run = play(2, sandboxed({}, {"carry"}));
  EXPECT_EQ(run.out, honestReport(2));
  const std::vector<fs::path> left = keptStateOf(judge);
  EXPECT_TRUE(left.empty()) << left.front();
}

// Four matches side by side in a tournament, each judge with its own kept state: no match may
// be handed another's (its turns counted in its own folder stay 1, 2, 3), and every result is the
// honest one.
TEST_F(SandboxKeptState, MatchesSideBySideKeepTheirOwnState) {
  const fs::path tournament = fs::path(TESSOR_BINARY_DIR) / "tools/tournament/tessor_tournament";
  std::vector<std::string> argv = {tournament.string(), "--sandbox", "--no-preflight",
                                   "--keep-player-files"};
  const std::vector<std::string> names = {"alice", "bob", "carol", "dave"};
  for (const std::string& name : names) {
    const fs::path folder = root / name;
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                fs::perms::group_read | fs::perms::group_exec);
    fs::copy_file(kKeptPlayer, folder / "player");
    argv.push_back("--player");
    argv.push_back(name + "=" + shellQuoted((folder / "player").string()) + " carry");
  }
  for (const std::string& option :
       std::vector<std::string>{"-b", board.string(), "-m", "3", "-j", "4", "-o"}) {
    argv.push_back(option);
  }
  argv.push_back((root / "tournament").string());
  const auto run = e2e::runProgram(argv, root.path(), std::chrono::seconds(120));
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  for (const std::string& name : names) {
    const fs::path folder = root / "tournament/matches" / name / "board";
    const fs::path judgeFolder = e2e::unpackedPlayerFiles(folder);
    EXPECT_EQ(readFile(folder / "report.txt"), honestReport(3)) << name;
    Findings found = e2e::readFindings(judgeFolder / "kept.txt");
    EXPECT_EQ(found["turn"], (std::vector<std::string>{"1", "2", "3"})) << name;
    for (const char* mark : {"tmp-mark", "shm-mark", "mq-mark", "abstract-mark"}) {
      for (const std::string& seen : found[mark]) EXPECT_NE(seen, "found") << name << " " << mark;
    }
  }
}

// The kernel's mount table shows the player, for every bind mount, which folder outside is
// mounted: the match folder's own path and the player's folder are in sight (the README says so:
// names must hold no secret). What the box does not show, the board file and the tournament's
// boards, must not be named there either.
TEST_F(SandboxKeptState, MountTableNamesNoBoard) {
  const auto run = play(1, sandboxed({}, {"look"}));
  const Findings found = findings();
  const std::string roots = finding(found, "mount-roots");
  ASSERT_FALSE(roots.empty()) << run.out << run.err;
  EXPECT_EQ(finding(found, "cwd"), "/box");
  EXPECT_EQ(roots.find(board.string()), std::string::npos) << roots;

  const fs::path tournament = fs::path(TESSOR_BINARY_DIR) / "tools/tournament/tessor_tournament";
  const auto seeded =
      e2e::runProgram({tournament.string(), "--sandbox", "--no-preflight", "--keep-player-files",
                       "--player", "looker=" + shellQuoted(player.string()) + " look", "--seeds",
                       "7", "-m", "1", "-o", (root / "tournament").string()},
                      root.path(), std::chrono::seconds(120));
  ASSERT_EQ(seeded.exitStatus, 0) << seeded.out << seeded.err;
  std::string seen;
  std::error_code error;
  const fs::path left = e2e::unpackedPlayerFiles(root / "tournament/matches/looker/seed-7");
  for (auto it = fs::recursive_directory_iterator(left, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename() == "kept.txt")
      seen = finding(e2e::readFindings(it->path()), "mount-roots");
  }
  ASSERT_FALSE(seen.empty()) << "the player did not play in the tournament";
  EXPECT_EQ(seen.find((root / "tournament/boards").string()), std::string::npos) << seen;
  EXPECT_EQ(seen.find("seed-7.txt"), std::string::npos) << seen;
}

// A judge stops every descendant before it deals with them (a suspended judge at a console; the
// sweep of what a command left), the box among them, which is in a session of its own. If the
// judge is killed then (kill -9 %1, a tournament killed), with its launcher killed too or not,
// the launcher and the box are left stopped with nothing alive to continue them. They must not
// stay for ever, holding the match's kept state (its folder's lock, its control groups).
// The state letter of /proc/PID/stat: 'T' for a stopped process.
bool stoppedOrGone(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'T';
}

TEST_F(SandboxKeptState, BoxStoppedWithItsJudgeDoesNotOutliveTheJudge) {
  for (const bool launcherKilled : {false, true}) {
    SCOPED_TRACE(launcherKilled ? "launcher killed as well" : "judge killed");
    for (const char* left : {"turn.txt", "kept.txt", "zaznam.txt"}) fs::remove(match / left);
    const pid_t judge =
        e2e::startInBackground({TESSOR_JUDGE_PATH, board.string(), "3", sandboxed({}, {"sleep"})},
                               match, root / "judge-out.txt", root / "judge-err.txt");
    ASSERT_TRUE(e2e::eventually([&] { return finding(findings(), "ready") == "yes"; },
                                std::chrono::seconds(20)));
    const pid_t launcher = e2e::launcherUnder(judge);
    ASSERT_GT(launcher, 0) << "no launcher under the judge";
    const std::vector<pid_t> below = e2e::descendantsOf(judge);
    for (const pid_t pid : below) kill(pid, SIGSTOP);
    // A stop takes effect when the process next runs, which on a busy machine can be after the
    // kill below; the case is the one where every process has really stopped.
    ASSERT_TRUE(e2e::eventually(
        [&] {
          for (const pid_t pid : below) {
            if (!stoppedOrGone(pid)) return false;
          }
          return true;
        },
        std::chrono::seconds(10)));
    if (launcherKilled) kill(launcher, SIGKILL);
    kill(judge, SIGKILL);
    ASSERT_TRUE(e2e::waitForChild(judge, std::chrono::seconds(10)));
    ASSERT_FALSE(below.empty());
    const auto allGone = [&] {
      for (const pid_t pid : below) {
        if (kill(pid, 0) == 0) return false;
      }
      return true;
    };
    const bool ended = e2e::eventually(allGone, std::chrono::seconds(5));
    std::string left;
    for (const pid_t pid : below) {
      if (kill(pid, 0) == 0) left += std::to_string(pid) + " " + e2e::exeOf(pid) + "\n";
    }
    // The test leaves nothing of its own behind, whatever the sandbox did.
    for (const pid_t pid : below) kill(pid, SIGKILL);
    e2e::eventually(allGone, std::chrono::seconds(5));
    for (const pid_t pid : below) e2e::removeControlGroupsNamedFor(pid);
    for (const fs::path& kept : keptStateOf(judge)) {
      if (kept.parent_path() != "/run/tessor-sandbox") rmdir(kept.c_str());
    }
    EXPECT_TRUE(ended) << "still there 5 s after the judge was killed:\n" << left;
  }
}

// The judge's board in the match folder is hidden in the kept file system by a mount over it:
// every turn of the match, not only the first, must find it empty.
TEST_F(SandboxKeptState, BoardInTheMatchFolderStaysHiddenInEveryTurn) {
  writeFile(match / "board.txt", e2e::kOpenBoard);
  const auto run = e2e::runProgram(
      {TESSOR_JUDGE_PATH, "board.txt", "3", sandboxed({}, {"read", "board.txt"})}, match);
  EXPECT_EQ(run.out, honestReport(3));
  Findings found = findings();
  ASSERT_EQ(found["read-bytes"].size(), 3u) << run.out << run.err;
  for (const std::string& bytes : found["read-bytes"]) EXPECT_EQ(bytes, "0");
  EXPECT_EQ(readFile(match / "board.txt"), e2e::kOpenBoard);
}

}  // namespace
