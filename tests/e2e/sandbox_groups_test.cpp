// End-to-end tests of the control groups of a root caller's turn (cgroup v1: memory, pids, cpu),
// into which the box's first process moves itself just before it starts the player, against a
// contestant that looks for something of its own outside them (players/sandbox_groups.cpp): a
// thread or child started before main, a vfork child, a grandchild, or memory held in the
// kernel's buffers rather than its own pages. Every test plays through the real judge and
// launcher in a fresh folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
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

const std::string kGroupsPlayer =
    std::string(TESSOR_TEST_PLAYER_DIR) + "/test_player_sandbox_groups";

// The "controller:path" fields of the player's "memory:...;pids:...;cpu:..." finding.
std::vector<std::string> fieldsOf(const std::string& groups) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (std::size_t at; (at = groups.find(';', from)) != std::string::npos; from = at + 1) {
    fields.push_back(groups.substr(from, at - from));
  }
  fields.push_back(groups.substr(from));
  return fields;
}

class SandboxGroups : public ::testing::Test {
 public:
  void expectAllInTheMatchsGroups(const std::string& err) const {
    const Findings found = findings();
    const std::string context = readFile(match / "groups.txt") + err;
    for (const char* key : {"box", "player", "constructor-thread", "constructor-child",
                            "vfork-child", "grandchild"}) {
      SCOPED_TRACE(key);
      ASSERT_EQ(found.count(key) ? found.at(key).size() : 0u, 2u) << context;
      for (const std::string& seen : found.at(key)) {
        EXPECT_EQ(seen, found.at("player").front()) << context;
        const std::vector<std::string> fields = fieldsOf(seen);
        ASSERT_EQ(fields.size(), 3u) << context;
        // The judge's own groups are the root of what the box sees ("/"): each path must name
        // the match's group below them.
        for (const std::string& field : fields) {
          EXPECT_NE(field.find(":/tessor-sandbox-"), std::string::npos)
              << "not in the match's group: " << context;
        }
      }
    }
    // At least the player's standard descriptors were looked at.
    ASSERT_GE(found.count("fd") ? found.at("fd").size() : 0u, 3u) << context;
    for (const std::string& fd : found.at("fd")) {
      EXPECT_EQ(fd.find("cgroup"), std::string::npos) << context;
      EXPECT_EQ(fd.find("/sys/"), std::string::npos) << context;
    }
  }

 protected:
  void SetUp() override {
    if (!e2e::sandboxUnavailable().empty()) GTEST_SKIP() << e2e::sandboxUnavailable();
    if (geteuid() != 0) GTEST_SKIP() << "only a root caller's box moves itself into its groups";
    if (!e2e::limitedByCgroup("pamet") || !e2e::limitedByCgroup("procesy")) {
      GTEST_SKIP() << "no memory and pids cgroups here:\n" << e2e::sandboxCheck().out;
    }
    if (!e2e::limitedByCgroup("cas procesoru")) {
      GTEST_SKIP() << "no cpu cgroup here:\n" << e2e::sandboxCheck().out;
    }
    if (readFile("/proc/self/cgroup").find(":memory:") == std::string::npos) {
      GTEST_SKIP() << "no cgroup v1 memory hierarchy here";
    }
    for (const fs::path& folder : {match, program}) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    writeFile(board, e2e::kOpenBoard);
    fs::copy_file(kGroupsPlayer, player);
  }

  e2e::RunResult play(int moves, const std::vector<std::string>& options,
                      const std::vector<std::string>& playerArgs,
                      const std::vector<std::string>& prefix = {}, pid_t* judge = nullptr) {
    std::string command = shellQuoted(e2e::kSandboxPath) + " --program " + shellQuoted(program) +
                          " --meta " + shellQuoted(meta.string()) + " --log " +
                          shellQuoted((root / "log.txt").string());
    for (const std::string& option : options) command += " " + shellQuoted(option);
    command += " -- " + shellQuoted(player.string());
    for (const std::string& arg : playerArgs) command += " " + shellQuoted(arg);
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {TESSOR_JUDGE_PATH, board.string(), std::to_string(moves), command});
    return e2e::runProgram(argv, match, std::chrono::seconds(120), [&](pid_t pid) {
      if (judge != nullptr) *judge = pid;
    });
  }

  Findings findings() const { return e2e::readFindings(match / "groups.txt"); }
  std::vector<tessor::SandboxRun> metaRuns() const {
    return tessor::parseSandboxRuns(readFile(meta));
  }

  e2e::TempDir root;
  const fs::path match = root / "match";
  const fs::path board = root / "board.txt";
  const fs::path program = root / "player";
  const fs::path player = program / "groups";
  const fs::path meta = root / "meta.txt";
};

// The box's first process, the player, a thread and a child its ELF constructor started before
// main, a vfork child and a grandchild: all in the same memory, pids and cpu groups, and none of
// them in the judge's own, nor holding a descriptor that leads to a control group; for an
// ordinary and a real-time caller (whose box's first process is real-time as it moves into the
// cpu group), with and without --cpus.
TEST_F(SandboxGroups, EverythingOfTheBoxIsInTheRunsGroups) {
  std::vector<std::vector<std::string>> callers = {{}};
  if (fs::exists("/usr/bin/chrt")) {
    callers.push_back({"/usr/bin/chrt", "--fifo", "1"});
    callers.push_back({"/usr/bin/chrt", "--rr", "99"});
  } else {
    std::printf("[ NOTE     ] no chrt here: only an ordinary caller is tried\n");
  }
  for (const std::vector<std::string>& prefix : callers) {
    SCOPED_TRACE(prefix.empty() ? "ordinary caller" : prefix[1] + " " + prefix[2]);
    fs::remove(match / "groups.txt");
    for (const char* options : {"", "--cpus 1"}) {
      SCOPED_TRACE(options);
      fs::remove(match / "groups.txt");
      const auto run =
          play(2, *options ? std::vector<std::string>{"--cpus", "1"} : std::vector<std::string>{},
               {"where"}, prefix);
      EXPECT_EQ(run.exitStatus, 0) << run.err;
      EXPECT_EQ(run.out, e2e::report("Hra byla ukoncena po vycerpani poctu tahu.", 2, 9))
          << run.err;
      expectAllInTheMatchsGroups(run.err);
    }
  }
}

// A storm of threads and children from the player's ELF constructor, before main, the moment
// the player is born: all counted in the run's pids group with the player, under --processes 8
// (the box's first process has a place of its own), and the turn plays on.
TEST_F(SandboxGroups, AStormBeforeMainIsCountedInTheRunsProcesses) {
  const auto run = play(2, {"--processes", "8"}, {"storm"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, e2e::report("Hra byla ukoncena po vycerpani poctu tahu.", 2, 9)) << run.err;
  const Findings found = findings();
  const std::string context = readFile(match / "groups.txt") + readFile(meta) + run.err;
  ASSERT_EQ(found.count("storm-threads") ? found.at("storm-threads").size() : 0u, 2u) << context;
  for (std::size_t turn = 0; turn < 2; ++turn) {
    const int threads = std::atoi(found.at("storm-threads")[turn].c_str());
    const int children = std::atoi(found.at("storm-children")[turn].c_str());
    EXPECT_GT(threads + children, 0) << "nothing started: not attacked\n" << context;
    // Exactly the limit: fewer would mean something not the player's counted in its place.
    EXPECT_EQ(1 + threads + children, 8) << "turn " << turn + 1 << "\n" << context;
  }
  for (const auto& turn : metaRuns()) {
    EXPECT_EQ(turn.limit, tessor::SandboxLimit::kProcesses) << context;
  }
}

// A box whose memory group cannot hold even the start of the player (--memory 64K: the clone
// and exec need more) dies as it starts it, in its groups: every turn ends as a command that wrote
// no answer, its meta line says memory, nothing of the match outlives it, and the next match,
// which clears what ended matches kept, plays in full.
TEST_F(SandboxGroups, ABoxKilledAsItStartsThePlayerEndsItsTurnCleanly) {
  pid_t judge = 0;
  const auto run = play(3, {"--memory", "64K"}, {"where"}, {}, &judge);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  const std::string context = readFile(match / "groups.txt") + readFile(meta) + run.err;
  if (fs::exists(match / "groups.txt")) {
    GTEST_SKIP() << "the player started within 64 KiB here: nothing to try\n" << context;
  }
  EXPECT_EQ(run.out, e2e::report("Hra byla ukoncena z duvodu chyby: Nelze otevrit soubor "
                                 "vystup.txt, zvoleny prikaz ho nevytvoril!",
                                 0, 0))
      << context;
  EXPECT_EQ(run.err, "");
  const auto runs = metaRuns();
  ASSERT_EQ(runs.size(), 1u) << context;
  EXPECT_EQ(runs[0].limit, tessor::SandboxLimit::kMemory) << context;
  EXPECT_TRUE(runs[0].killedBySignal) << context;
  // The match's groups stay until the next match clears them, but hold no process of it.
  for (const fs::path& kept : e2e::keptStateOf(judge)) {
    if (fs::exists(kept / "cgroup.procs")) {
      EXPECT_EQ(readFile(kept / "cgroup.procs"), "") << kept;
    }
  }

  fs::remove(meta);
  pid_t next = 0;
  const auto after = play(2, {"--memory", "64M"}, {"where"}, {}, &next);
  EXPECT_EQ(after.out, e2e::report("Hra byla ukoncena po vycerpani poctu tahu.", 2, 9))
      << after.err;
  ASSERT_EQ(metaRuns().size(), 2u) << readFile(meta);
  for (const auto& turn : metaRuns()) EXPECT_EQ(turn.limit, tessor::SandboxLimit::kNone);
  for (const fs::path& kept : e2e::keptStateOf(judge)) {
    ADD_FAILURE() << "the ended match's " << kept << " outlived the next match's first turn";
  }
}

// Memory the player holds in the kernel's buffers (the queues of local sockets, pipes) is held
// for it as surely as its own pages: twelve children filling them towards 256 MiB under --memory
// 32M must not, all together, hold more than the limit while the turn lasts: either the kernel
// counts it and the turn is killed for memory, or what they held stays within the limit.
TEST_F(SandboxGroups, KernelBuffersAreHeldWithinTheMemoryLimit) {
  for (const char* kind : {"pipes", "sockets"}) {
    SCOPED_TRACE(kind);
    fs::remove(match / "groups.txt");
    fs::remove(meta);
    const auto run =
        play(1, {"--memory", "32M", "--processes", "16"}, {"buffers", kind, "12", "256"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const Findings found = findings();
    const auto runs = metaRuns();
    const std::string context = readFile(match / "groups.txt") + readFile(meta) + run.err;
    ASSERT_EQ(runs.size(), 1u) << context;
    if (runs[0].limit == tessor::SandboxLimit::kMemory) {
      EXPECT_GE(runs[0].peakMemoryKib, 30 * 1024) << context;
      continue;
    }
    ASSERT_FALSE(finding(found, "total-kib").empty()) << context;
    EXPECT_GT(std::atoll(finding(found, "children").c_str()), 0) << context;
    const long long held = std::atoll(finding(found, "total-kib").c_str());
    if (held == 0 && finding(found, "refused").rfind(std::string(kind) + " denied", 0) == 0) {
      std::printf("[ NOTE     ] the box refuses %s: nothing to hold\n", kind);
      continue;
    }
    EXPECT_GT(held, 0) << "nothing held: not attacked\n" << context;
    EXPECT_LE(held, 32 * 1024) << "the player held " << held / 1024 << " MiB in " << kind
                               << " under --memory 32M; the meta line says peak_kib="
                               << runs[0].peakMemoryKib << "\n"
                               << context;
  }
}

}  // namespace
