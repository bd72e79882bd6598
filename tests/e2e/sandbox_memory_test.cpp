// End-to-end tests of the memory limit of a match whose turns share one memory group (a root
// caller's, cgroup v1), against a contestant that tries to turn what one turn leaves charged to
// the group into room for a later turn (players/sandbox_memory_hog.cpp), or to make the meta line
// of a turn say what did not happen. Every test plays through the real judge and launcher in a
// fresh folder.
#include <gtest/gtest.h>
#include <unistd.h>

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

const std::string kHogPlayer =
    std::string(TESSOR_TEST_PLAYER_DIR) + "/test_player_sandbox_memory_hog";

struct LeftoverCase {
  const char* name;
  std::vector<std::string> modeArgs;  // the last turn allocates the last argument, in MiB
  const char* setupKey;               // what each earlier turn reports having left
};

class SandboxMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::sandboxUnavailable().empty()) GTEST_SKIP() << e2e::sandboxUnavailable();
    if (geteuid() != 0) GTEST_SKIP() << "only a root caller keeps a match's memory group";
    if (!e2e::limitedByCgroup("pamet")) GTEST_SKIP() << "no memory cgroup here";
    for (const fs::path& folder : {match, program}) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    writeFile(board, e2e::kOpenBoard);
    fs::copy_file(kHogPlayer, player);
  }

  // Plays a match of `moves` turns with the hog in `modeArgs` under --memory 32M; with onTmpfs,
  // in a private mount namespace where the match folder is a fresh tmpfs of its own.
  e2e::RunResult play(int moves, const std::vector<std::string>& modeArgs) {
    std::string command = shellQuoted(e2e::kSandboxPath) + " --program " + shellQuoted(program) +
                          " --memory 32M --meta " + shellQuoted(meta.string()) + " --log " +
                          shellQuoted((root / "log.txt").string()) + " -- " +
                          shellQuoted(player.string());
    for (const std::string& arg : modeArgs) command += " " + shellQuoted(arg);
    const std::vector<std::string> judge = {TESSOR_JUDGE_PATH, board.string(),
                                            std::to_string(moves), command};
    if (!onTmpfs) {
      return e2e::runProgram(judge, match, std::chrono::seconds(120),
                             [&](pid_t pid) { judgePid = pid; });
    }
    // The findings are copied out before the namespace, and its tmpfs, are gone.
    const std::string script =
        "mount -t tmpfs -o size=256m,mode=0755 tessor-test-match \"$1\" || exit 99\n"
        "cd \"$1\" && \"$2\" \"$3\" \"$4\" \"$5\"\n"
        "status=$?\n"
        "cp hog.txt \"$6\" 2>/dev/null\n"
        "exit $status\n";
    std::vector<std::string> argv = {"/usr/bin/unshare", "-m", "--propagation", "private",
                                     "/bin/sh",          "-c", script,          "sh",
                                     match.string()};
    argv.insert(argv.end(), judge.begin(), judge.end());
    argv.push_back(findingsFile().string());
    return e2e::runProgram(argv, root.path(), std::chrono::seconds(120));
  }

  fs::path findingsFile() const { return onTmpfs ? root / "hog-tmpfs.txt" : match / "hog.txt"; }

  // What the match's memory group holds and allows once the match is over, for the messages.
  std::string memoryGroupState() const {
    std::string state;
    for (const fs::path& kept : e2e::keptStateOf(judgePid)) {
      if (!fs::exists(kept / "memory.limit_in_bytes")) continue;
      state += kept.string() + ": usage " + readFile(kept / "memory.usage_in_bytes") + " limit " +
               readFile(kept / "memory.limit_in_bytes");
    }
    return state;
  }

  void expectNoRoomFromEarlierTurns(const std::vector<LeftoverCase>& cases);

  Findings findings() const { return e2e::readFindings(findingsFile()); }
  std::vector<tessor::SandboxRun> metaRuns() const {
    return tessor::parseSandboxRuns(readFile(meta));
  }

  e2e::TempDir root;
  const fs::path match = root / "match";
  const fs::path board = root / "board.txt";
  const fs::path program = root / "player";
  const fs::path player = program / "memory_hog";
  const fs::path meta = root / "meta.txt";
  pid_t judgePid = 0;
  bool onTmpfs = false;
};

// Plays each case: the earlier turns leave memory charged to the match's group (or meant to be)
// without passing the limit of 32 MiB in any turn; the last turn then allocates several times
// the limit. It must be killed for memory, as in a fresh group, and not be given what the earlier
// turns left as room of its own; nor may its meta line say it used far less than it held.
void SandboxMemory::expectNoRoomFromEarlierTurns(const std::vector<LeftoverCase>& cases) {
  for (const LeftoverCase& attack : cases) {
    SCOPED_TRACE(attack.name);
    fs::remove(match / "turn.txt");
    fs::remove(findingsFile());
    fs::remove(meta);
    const int turns = std::stoi(attack.modeArgs[1]);
    const std::string allocated = attack.modeArgs.back();
    const auto run = play(turns, attack.modeArgs);
    if (run.exitStatus == 99) GTEST_SKIP() << "no tmpfs of the test's own here: " << run.err;
    const Findings found = findings();
    const auto runs = metaRuns();
    const std::string context = run.out + run.err + readFile(meta) + memoryGroupState() + "exit " +
                                std::to_string(run.exitStatus) + "\n";
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(turns)) << context;
    ASSERT_EQ(found.count(attack.setupKey) ? found.at(attack.setupKey).size() : 0u,
              static_cast<std::size_t>(turns - 1))
        << context;
    for (int turn = 0; turn + 1 < turns; ++turn) {
      EXPECT_EQ(runs[turn].limit, tessor::SandboxLimit::kNone) << "turn " << turn + 1 << context;
    }
    const tessor::SandboxRun& last = runs.back();
    const bool held = finding(found, "alloc") == "ok";
    EXPECT_TRUE(!held && last.limit == tessor::SandboxLimit::kMemory)
        << "the last turn " << (held ? "held " : "was not killed for ") << allocated
        << " MiB under --memory 32M, and its meta line says limit="
        << tessor::sandboxLimitName(last.limit) << "\n"
        << context;
    if (held) {
      EXPECT_GE(last.peakMemoryKib, std::stoll(allocated) * 1024)
          << "the meta line's peak is far below what the turn held";
    }
  }
}

// The box's /tmp lives in memory but is the turn's own: what a turn left there is gone with it.
TEST_F(SandboxMemory, WhatATurnLeftInItsTmpIsNoRoomForALaterTurn) {
  expectNoRoomFromEarlierTurns({{"files in /tmp", {"tmp", "5", "24", "110"}, "file-mib"}});
}

// Negative dentries of long names are reclaimable kernel memory bounded by nothing but the limit;
// the page cache of files in the match folder is bounded by the folder's size. Either, left
// charged to the match's group by earlier turns, must not be room for a later one.
TEST_F(SandboxMemory, WhatEarlierTurnsLeftChargedIsNoRoomForALaterTurn) {
  expectNoRoomFromEarlierTurns({
      {"negative dentries", {"dentries", "7", "60000", "128"}, "dentries"},
      {"page cache of the match folder", {"files", "5", "24", "110"}, "file-mib"},
  });
}

// A turn killed for memory says so; the turns after it, which stay well inside the limit, must
// not (the group's count of kills is the match's), and must not keep the room the launcher gave
// the dying turn: a later turn that allocates more than the limit is killed for memory too.
TEST_F(SandboxMemory, AKillForMemoryIsTheTurnsOwnAndItsRoomIsTakenBack) {
  const auto run = play(4, {"oom", "64", "4", "4", "48"});
  const auto runs = metaRuns();
  const Findings found = findings();
  const std::string context = run.out + run.err + readFile(meta) + memoryGroupState();
  ASSERT_EQ(runs.size(), 4u) << context;
  EXPECT_EQ(runs[0].limit, tessor::SandboxLimit::kMemory) << context;
  EXPECT_TRUE(runs[0].killedBySignal) << context;
  for (int turn : {1, 2}) {
    EXPECT_EQ(runs[turn].limit, tessor::SandboxLimit::kNone) << "turn " << turn + 1 << context;
    EXPECT_FALSE(runs[turn].killedBySignal) << "turn " << turn + 1 << context;
    EXPECT_GE(runs[turn].peakMemoryKib, 4 * 1024) << "turn " << turn + 1 << context;
    EXPECT_LT(runs[turn].peakMemoryKib, 32 * 1024) << "turn " << turn + 1 << context;
  }
  EXPECT_EQ(runs[3].limit, tessor::SandboxLimit::kMemory) << context;
  ASSERT_EQ(found.count("alloc") ? found.at("alloc").size() : 0u, 2u) << context;
}

// The same files in a match folder that lives in memory (a tmpfs): not reclaimable, but removed
// by the last turn, they leave it all their room.
TEST_F(SandboxMemory, FilesLeftInAMatchFolderInMemoryAreNoRoomForALaterTurn) {
  if (!fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "no unshare(1) here";
  onTmpfs = true;
  expectNoRoomFromEarlierTurns(
      {{"files of a match folder on tmpfs", {"files", "5", "24", "110"}, "file-mib"}});
}

}  // namespace
