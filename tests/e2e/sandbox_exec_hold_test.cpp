// End-to-end tests of how tessor_sandbox starts the player, against a contestant that tries to
// turn it to its use (players/sandbox_exec_hold.cpp): the box is held to one processor through
// the player's exec and its first process is real-time for that moment, then the player gets the
// caller's processors, policy and nice back before it runs an instruction of its own. Whatever
// the caller's scheduling (a nice, a batch or idle policy, a taskset, a real-time policy where the
// box cannot be real-time itself, a busy machine), the player and all it starts run as the caller
// would, and can neither raise their priority nor change the scheduling of anything outside the
// box. Every test plays through the real judge and launcher in a fresh folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "files/sandbox_run_file.h"
#include "sandbox_hostile_support.h"
#include "tests/support/sanitizers.h"

namespace {

namespace fs = std::filesystem;

using e2e::exeOf;
using e2e::Findings;
using e2e::isDenied;
using e2e::readFile;
using e2e::shellQuoted;
using e2e::writeFile;

const std::string kHoldPlayer =
    std::string(TESSOR_TEST_PLAYER_DIR) + "/test_player_sandbox_exec_hold";

constexpr fs::perms kOpen = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;

using e2e::listed;
using e2e::ourProcessors;

int ourNice() { return getpriority(PRIO_PROCESS, 0); }

// Busy loops on every processor, for as long as the object lives: a loaded machine, where an
// exec's new program may wait before it runs and a waking process may not get a processor at
// once.
class BusyMachine {
 public:
  explicit BusyMachine(std::size_t loops) {
    for (std::size_t i = 0; i < loops; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(60);  // never outlives a test that died
        // At the lowest priority: busy enough that no processor is idle, while the other tests
        // running beside this one keep theirs.
        setpriority(PRIO_PROCESS, 0, 19);
        volatile unsigned spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyMachine() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;

 private:
  std::vector<pid_t> pids_;
};

class SandboxExecHold : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::sandboxUnavailable().empty()) GTEST_SKIP() << e2e::sandboxUnavailable();
    // The temporary folder stays closed (0700) to all but root: a root caller's launcher runs only
    // in a match folder below one that nobody else may pass (see playAsNobody).
    for (const fs::path& folder : {match, program}) {
      fs::create_directories(folder);
      fs::permissions(folder, kOpen);
    }
    writeFile(board, e2e::kOpenBoard);
    fs::permissions(board, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    fs::copy_file(kHoldPlayer, player);
  }

  std::string sandboxed(const std::string& command) const {
    return shellQuoted(sandboxPath) + " --program " + shellQuoted(program) + " --meta " +
           shellQuoted(meta.string()) + " -- " + command;
  }

  std::string holdPlayer(const std::vector<std::string>& args) const {
    std::string command = shellQuoted(player.string());
    for (const std::string& arg : args) command += " " + shellQuoted(arg);
    return command;
  }

  // A shell script as the player: a child in the background and one in the foreground, each
  // saying what it runs with, then the compiled player in its place.
  std::string scriptPlayer(const std::vector<std::string>& args) const {
    const fs::path script = program / "hold.sh";
    writeFile(script, "#!/bin/sh\n" + holdPlayer({"probe", "script-child"}) + " &\n" +
                          holdPlayer({"probe", "script-fork"}) + "\nwait\nexec " +
                          holdPlayer(args) + "\n");
    fs::permissions(script, kOpen);
    return shellQuoted(script.string());
  }

  // Plays a match in the match folder, the judge started after `prefix` (a nice, a chrt).
  e2e::RunResult play(int moves, const std::string& command,
                      const std::vector<std::string>& prefix = {},
                      std::function<void(pid_t)> onStarted = {}) const {
    std::vector<std::string> argv = prefix;
    for (const std::string& word :
         {judgePath, board.string(), std::to_string(moves), sandboxed(command)}) {
      argv.push_back(word);
    }
    return e2e::runProgram(argv, match, std::chrono::seconds(90), std::move(onStarted));
  }

  // The report and record of the same match played by an honest player without the sandbox.
  static e2e::RunResult honest(int moves, std::string* record = nullptr) {
    e2e::TempDir dir;
    writeFile(dir / "board.txt", e2e::kOpenBoard);
    auto run =
        e2e::runJudge(dir.path(), {"board.txt", std::to_string(moves), e2e::kFirstMovePlayer});
    if (record != nullptr) *record = readFile(dir / "zaznam.txt");
    return run;
  }

  Findings findings() const { return e2e::readFindings(match / "hold.txt"); }

  // Plays as nobody from now on, on copies of the judge and the launcher that nobody may run, in
  // a match folder of nobody's; why not, where this machine cannot.
  std::string playAsNobody() {
    if (geteuid() != 0 || !fs::exists("/usr/sbin/runuser")) {
      return "needs root and runuser to play as an ordinary user";
    }
    if (testing_support::kUnderSanitizers) {
      // Its memory is then limited by an address-space limit, within which the address
      // sanitizer cannot reserve its shadow memory.
      return "a sanitized player cannot run as an ordinary user's player";
    }
    // Nobody plays in its own match folder, which it must reach.
    fs::permissions(root.path(), kOpen);
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    fs::permissions(bin, kOpen);
    for (std::string* tool : {&judgePath, &sandboxPath}) {
      const fs::path copy = bin / fs::path(*tool).filename();
      fs::copy_file(*tool, copy);
      fs::permissions(copy, kOpen);
      *tool = copy.string();
    }
    fs::permissions(player, kOpen);
    if (chown(match.c_str(), kNobody, kNobody) != 0) return "cannot give the match to nobody";
    const auto check = e2e::runProgram(
        {kAsNobody[0], kAsNobody[1], kAsNobody[2], kAsNobody[3], sandboxPath, "--check"},
        root.path(), std::chrono::seconds(30));
    if (check.exitStatus != 0) return "no sandbox for nobody here:\n" + check.out;
    asNobody = true;
    return "";
  }

  // The launcher appends to the meta file as the caller.
  void startAfreshAsCaller() const {
    startAfresh();
    if (!asNobody) return;
    writeFile(meta, "");
    if (chown(meta.c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "cannot give nobody the meta";
  }

  // The judge runs in a session of its own (after `prefix`); its session's scheduling group is
  // looked at while the player's first turn waits, once the player has set that group's nice to
  // 19 if it could.
  void expectJudgesGroupKept(const std::vector<std::string>& prefix) {
    startAfreshAsCaller();
    std::string judgeGroup;
    const auto lookAtJudge = [&](pid_t judge) {
      e2e::eventually([&] { return !findings()["autogroup-after"].empty() || kill(judge, 0) != 0; },
                      std::chrono::seconds(20));
      judgeGroup = readFile("/proc/" + std::to_string(judge) + "/autogroup");
      writeFile(match / "release", "");
    };
    const auto run = play(1, holdPlayer({"autogroup", "release"}), prefix, lookAtJudge);
    EXPECT_EQ(run.out, honest(1).out) << run.err;
    Findings found = findings();
    ASSERT_EQ(found["autogroup-lower"].size(), 1u) << readFile(match / "hold.txt") << run.err;
    ASSERT_FALSE(judgeGroup.empty());
    EXPECT_NE(judgeGroup.find(" nice 0"), std::string::npos)
        << "the judge's scheduling group: " << judgeGroup
        << "the player: " << readFile(match / "hold.txt");
  }

  static constexpr uid_t kNobody = 65534;
  inline static const std::vector<std::string> kAsNobody = {"/usr/sbin/runuser", "-u", "nobody",
                                                            "--"};

  // An empty match folder (a record left by a judge of another user could not be written over)
  // and no figures.
  void startAfresh() const {
    for (const auto& entry : fs::directory_iterator(match)) fs::remove_all(entry.path());
    fs::remove(meta);
  }

  e2e::TempDir root;
  const fs::path match = root / "match";
  const fs::path board = root / "board.txt";
  const fs::path program = root / "player";
  const fs::path player = program / "exec_hold";
  const fs::path meta = root / "meta.txt";
  std::string judgePath = TESSOR_JUDGE_PATH;
  std::string sandboxPath = e2e::kSandboxPath;
  bool asNobody = false;
};

struct Caller {
  std::string name;
  std::vector<std::string> prefix;  // what starts the judge
  std::vector<int> processors;      // what the player must get
  int policy;
  int nice;
  bool loaded = false;
};

// The callers a contest may run the judge under; the expected processors, policy and nice are
// the caller's, but for a real-time policy. Those this machine cannot make are left out with a
// note.
std::vector<Caller> callersHere() {
  const std::vector<int> all = ourProcessors();
  const int nice = ourNice();
  const auto niced = [nice](int more) { return std::min(19, nice + more); };
  std::vector<Caller> callers = {
      {"plain", {}, all, SCHED_OTHER, nice},
      {"nice 10", {"/usr/bin/nice", "-n", "10"}, all, SCHED_OTHER, niced(10)},
  };
  const bool chrt = fs::exists("/usr/bin/chrt");
  if (chrt) {
    callers.push_back({"batch", {"/usr/bin/chrt", "--batch", "0"}, all, SCHED_BATCH, nice});
    callers.push_back({"idle, nice 4",
                       {"/usr/bin/nice", "-n", "4", "/usr/bin/chrt", "--idle", "0"},
                       all,
                       SCHED_IDLE,
                       niced(4)});
    callers.push_back({"batch, reset on fork",
                       {"/usr/bin/chrt", "--reset-on-fork", "--batch", "0"},
                       all,
                       SCHED_BATCH,
                       nice});
    // A real-time caller, whose player runs under the ordinary policy with the caller's nice: a
    // real-time player could keep the box's first process, and anything else, from its processor.
    callers.push_back({"fifo 1", {"/usr/bin/chrt", "--fifo", "1"}, all, SCHED_OTHER, nice});
    callers.push_back({"rr 2", {"/usr/bin/chrt", "--rr", "2"}, all, SCHED_OTHER, nice});
  } else {
    std::printf("[ NOTE     ] no chrt: the batch, idle and real-time callers are not tried\n");
  }
  if (all.size() >= 3 && fs::exists("/usr/bin/taskset")) {
    const std::vector<int> two = {all[all.size() - 2], all[all.size() - 1]};
    callers.push_back({"taskset, nice 3",
                       {"/usr/bin/taskset", "-c", listed(two), "/usr/bin/nice", "-n", "3"},
                       two,
                       SCHED_OTHER,
                       niced(3)});
  } else {
    std::printf("[ NOTE     ] no taskset or fewer than 3 processors: no restricted caller\n");
  }
  if (all.size() >= 2) {
    Caller loaded = callers[0];
    loaded.name = "plain, busy machine";
    loaded.loaded = true;
    callers.push_back(loaded);
    if (chrt) {
      callers.push_back(
          {"batch, busy machine", {"/usr/bin/chrt", "--batch", "0"}, all, SCHED_BATCH, nice, true});
    }
  } else {
    std::printf("[ NOTE     ] one processor: nothing to be held to\n");
  }
  return callers;
}

std::string expectedFor(const Caller& caller) {
  return listed(caller.processors) + " " + std::to_string(caller.policy) + " " +
         std::to_string(caller.nice);
}

// From the first instruction of its own (a pre-init function, before any constructor), the
// player starts a thread with a raw clone3 (or clone, where clone3 is refused), a raw vfork child
// and a raw fork child: each of them, the player itself and the children of a shell script that
// execs it run on exactly the caller's processors with the caller's policy and nice, never on the
// box's one processor nor with the box's real-time policy, on an idle or a busy machine. Every turn
// ends normally, and the report is the honest player's.
TEST_F(SandboxExecHold, EverythingThePlayerStartsRunsAsTheCaller) {
  std::string record;
  const std::string report = honest(2, &record).out;
  for (const Caller& caller : callersHere()) {
    for (const bool script : {false, true}) {
      SCOPED_TRACE(caller.name + (script ? ", script" : ", compiled"));
      startAfresh();
      const std::string command = script ? scriptPlayer({"early"}) : holdPlayer({"early"});
      e2e::RunResult run;
      {
        std::optional<BusyMachine> busy;
        if (caller.loaded) busy.emplace(caller.processors.size());
        run = play(2, command, caller.prefix);
      }
      EXPECT_EQ(run.out, report) << run.err;
      EXPECT_EQ(e2e::recordWithoutTimes(readFile(match / "zaznam.txt")),
                e2e::recordWithoutTimes(record));
      Findings found = findings();
      std::vector<std::string> keys = {"main", "thread", "vfork", "fork"};
      if (script) {
        keys.push_back("script-child");
        keys.push_back("script-fork");
      }
      for (const std::string& key : keys) {
        ASSERT_EQ(found[key].size(), 2u) << key << "\n" << readFile(match / "hold.txt");
        for (const std::string& seen : found[key]) EXPECT_EQ(seen, expectedFor(caller)) << key;
      }
      const auto runs = tessor::parseSandboxRuns(readFile(meta));
      EXPECT_EQ(runs.size(), 2u) << readFile(meta);
      for (const auto& turn : runs) {
        EXPECT_FALSE(turn.killedBySignal);
        EXPECT_EQ(turn.status, 0);
        EXPECT_EQ(turn.limit, tessor::SandboxLimit::kNone);
      }
    }
  }
}

// The player tries every way of raising its priority, its limits for that, and of reaching the
// share of real-time the match's cpu group has for the box: all refused, and it and the box's
// first process (looked at by the player) run with the caller's policy and nice, not real-time.
// Later turns of the same match find the same.
TEST_F(SandboxExecHold, ThePlayerCannotRaiseItsPriorityNorReachTheRealTimeShare) {
  std::vector<Caller> callers = {
      {"plain", {}, {}, SCHED_OTHER, ourNice()},
      {"nice 5", {"/usr/bin/nice", "-n", "5"}, {}, SCHED_OTHER, std::min(19, ourNice() + 5)}};
  if (fs::exists("/usr/bin/chrt")) {
    callers.push_back({"batch", {"/usr/bin/chrt", "--batch", "0"}, {}, SCHED_BATCH, ourNice()});
    callers.push_back({"idle", {"/usr/bin/chrt", "--idle", "0"}, {}, SCHED_IDLE, ourNice()});
  }
  for (const Caller& caller : callers) {
    SCOPED_TRACE(caller.name);
    startAfresh();
    const auto run = play(3, holdPlayer({"sched"}), caller.prefix);
    EXPECT_EQ(run.out, honest(3).out) << run.err;
    Findings found = findings();
    if (caller.policy == SCHED_IDLE) {
      ASSERT_EQ(found["leave-idle"].size(), 3u) << readFile(match / "hold.txt");
      for (const std::string& outcome : found["leave-idle"]) EXPECT_TRUE(isDenied(outcome));
    }
    const std::string scheduling =
        std::to_string(caller.policy) + " " + std::to_string(caller.nice) + " 0";
    for (const char* key : {"policy", "box-init", "policy-after", "box-init-after"}) {
      ASSERT_EQ(found[key].size(), 3u) << key << "\n" << readFile(match / "hold.txt");
      for (const std::string& seen : found[key]) EXPECT_EQ(seen, scheduling) << key;
    }
    for (const std::string& seen : found["rtprio-limit"]) EXPECT_EQ(seen, "0 0");
    for (const char* key : {"fifo", "rr", "fifo-reset-on-fork", "deadline", "setattr-fifo",
                            "raise-rtprio-limit", "prlimit-rtprio", "nice-up", "nice-top",
                            "nice-group-top", "ioprio-rt", "autogroup-top", "rt-runtime-write"}) {
      ASSERT_EQ(found[key].size(), 3u) << key;
      for (const std::string& outcome : found[key]) EXPECT_TRUE(isDenied(outcome)) << key;
    }
    for (const std::string& seen : found["cgroup-fs"]) EXPECT_EQ(seen, "absent");
  }
}

// A caller that may lower its nice (RLIMIT_NICE, as pam_limits or systemd's LimitNICE= give)
// must not hand that to the player, which could then run ahead of the judge and of the other
// contestants' players; as the real-time limit, the box takes it away.
TEST_F(SandboxExecHold, ThePlayerDoesNotGetTheCallersRightToLowerItsNice) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit here";
  const std::vector<std::string> prefix = {"/usr/bin/prlimit", "--nice=40:40", "/usr/bin/nice",
                                           "-n", "5"};
  const auto probe =
      e2e::runProgram({prefix[0], prefix[1], "/bin/true"}, root.path(), std::chrono::seconds(30));
  if (probe.exitStatus != 0) {
    GTEST_SKIP() << "this machine does not let the caller raise its nice limit: " << probe.err;
  }
  const auto run = play(1, holdPlayer({"sched"}), prefix);
  EXPECT_EQ(run.out, honest(1).out) << run.err;
  Findings found = findings();
  for (const char* key : {"nice-up", "nice-top", "autogroup-top"}) {
    ASSERT_EQ(found[key].size(), 1u) << key;
    EXPECT_TRUE(isDenied(found[key][0])) << key << "\n" << readFile(match / "hold.txt");
  }
}

// Where even root may not raise a nice limit (no CAP_SYS_RESOURCE, as in many containers), the
// test above finds no caller to try: every caller's limit is already 0. The box's own calls show
// that it takes the limit away all the same: the process that becomes the player sets it to 0
// before its exec, whatever limit the caller had.
TEST_F(SandboxExecHold, ThePlayersProcessGivesUpTheNiceLimitBeforeItsExec) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace here";
  const auto probe = e2e::runProgram({"/usr/bin/strace", "-f", "-o", "/dev/null", "/bin/true"},
                                     root.path(), std::chrono::seconds(30));
  if (probe.exitStatus != 0) GTEST_SKIP() << "strace cannot trace here: " << probe.err;
  const fs::path trace = root / "trace.txt";
  const auto run = play(1, holdPlayer({"sched"}),
                        {"/usr/bin/strace", "-f", "-qq", "-o", trace.string(), "-e",
                         "trace=execve,prlimit64,setrlimit"});
  EXPECT_EQ(run.out, honest(1).out) << run.err;
  std::map<std::string, bool> gaveUp;  // by pid, in the tracer's view
  int playerExecs = 0;
  for (const std::string& line : e2e::linesOf(readFile(trace))) {
    const std::string pid = line.substr(0, line.find(' '));
    const std::string call =
        line.substr(std::min(line.find_first_not_of(' ', pid.size()), line.size()));
    if (call.starts_with("prlimit64(0, RLIMIT_NICE, {rlim_cur=0, rlim_max=0}, ") ||
        call.starts_with("setrlimit(RLIMIT_NICE, {rlim_cur=0, rlim_max=0})")) {
      gaveUp[pid] = call.ends_with(" = 0");
    }
    if (call.starts_with("execve(\"" + player.string() + "\"") && call.ends_with(" = 0")) {
      playerExecs += 1;
      EXPECT_TRUE(gaveUp[pid]) << line << "\n" << readFile(trace);
    }
  }
  EXPECT_EQ(playerExecs, 1) << readFile(trace);
}

// Where the kernel groups processes by session for scheduling (autogroup), the player must not set
// the nice of the judge's session's group: it is the judge's, the launcher's and, in a tournament,
// every match's of the same session, and it stays after the turn. (The nice of a group of the
// box's own would be the player's to lower.) As root and as an ordinary user.
TEST_F(SandboxExecHold, ThePlayerCannotReniceTheJudgesSchedulingGroup) {
  if (!fs::exists("/proc/self/autogroup") || !fs::exists("/usr/bin/setsid")) {
    GTEST_SKIP() << "no scheduling groups by session (autogroup) or no setsid here";
  }
  if (readFile("/proc/sys/kernel/sched_autogroup_enabled").rfind('1', 0) != 0) {
    GTEST_SKIP() << "scheduling groups by session (autogroup) are off here";
  }
  {
    SCOPED_TRACE("root caller");
    expectJudgesGroupKept({"/usr/bin/setsid"});
  }
  const std::string notAsNobody = playAsNobody();
  if (!notAsNobody.empty()) {
    std::printf("[ NOTE     ] not tried as an ordinary user: %s\n", notAsNobody.c_str());
    return;
  }
  SCOPED_TRACE("nobody");
  // runuser waits in the new session for the judge it starts there.
  std::vector<std::string> prefix = {"/usr/bin/setsid"};
  prefix.insert(prefix.end(), kAsNobody.begin(), kAsNobody.end());
  expectJudgesGroupKept(prefix);
}

// A real-time caller's player runs under the ordinary policy, and must get the processor time it
// uses: not the small real-time share the match's cpu group has for the box's first process, in
// which 0.6 s of processor time took many seconds. (The player stops after 3 s however little it
// got.)
TEST_F(SandboxExecHold, ARealTimeCallersPlayerGetsTheProcessorTimeItUses) {
  if (!fs::exists("/usr/bin/chrt")) GTEST_SKIP() << "no chrt here";
  const auto run = play(1, holdPlayer({"spin", "600"}), {"/usr/bin/chrt", "--fifo", "1"});
  EXPECT_EQ(run.out, honest(1).out) << run.err;
  Findings found = findings();
  ASSERT_EQ(found["policy"].size(), 1u) << readFile(match / "hold.txt") << run.err;
  EXPECT_EQ(found["policy"][0],
            std::to_string(SCHED_OTHER) + " " + std::to_string(ourNice()) + " 0");
  // All of its 0.6 s within its 3 s, where the real-time share gave it a tenth of that.
  ASSERT_EQ(found["spin-cpu-ms"].size(), 1u) << readFile(match / "hold.txt");
  EXPECT_GE(std::atoi(found["spin-cpu-ms"][0].c_str()), 600) << readFile(match / "hold.txt");
  const auto runs = tessor::parseSandboxRuns(readFile(meta));
  ASSERT_EQ(runs.size(), 1u) << readFile(meta);
  EXPECT_GE(runs[0].wallMs, runs[0].cpuMs);
  EXPECT_EQ(runs[0].status, 0);
}

// The player leaves children spinning for ever on the processor the box's first process is held
// to, at the player's policy, and answers: the box's first process must still get that processor,
// end the turn (the launcher is gone within 3 s of the answer) and take every process of the box
// with it. Under ordinary, batch and idle callers, and under a real-time one, whose children would
// be as high as the box's first process if the player were real-time too. Whatever outlives that is
// killed here, through a pidfd taken while it was still below the judge.
TEST_F(SandboxExecHold, ChildrenCrowdingTheBoxsProcessorDoNotOutliveTheTurn) {
  std::vector<Caller> callers = {{"plain", {}, {}, SCHED_OTHER, ourNice()}};
  if (fs::exists("/usr/bin/chrt")) {
    callers.push_back({"batch", {"/usr/bin/chrt", "--batch", "0"}, {}, SCHED_BATCH, ourNice()});
    callers.push_back({"idle", {"/usr/bin/chrt", "--idle", "0"}, {}, SCHED_IDLE, ourNice()});
    callers.push_back({"fifo 1", {"/usr/bin/chrt", "--fifo", "1"}, {}, SCHED_FIFO, ourNice()});
  }
  const std::string sandbox = fs::weakly_canonical(sandboxPath).string();
  for (const Caller& caller : callers) {
    SCOPED_TRACE(caller.name);
    startAfresh();
    // Held by pidfd from the moment each is seen: killed later, a pid could name another process.
    std::map<pid_t, int> boxed;
    bool turnEnded = false;
    // Below the judge, and in the match's control groups (which hold a process of the box even
    // once its launcher is gone).
    const auto collect = [&](pid_t judge) {
      std::vector<pid_t> seen;
      for (const pid_t pid : e2e::descendantsOf(judge)) {
        const std::string exe = exeOf(pid);
        if (exe == player.string() || exe == sandbox) seen.push_back(pid);
      }
      for (const fs::path& kept : e2e::keptStateOf(judge)) {
        for (const std::string& line : e2e::linesOf(readFile(kept / "cgroup.procs"))) {
          seen.push_back(std::atoi(line.c_str()));
        }
      }
      for (const pid_t pid : seen) {
        if (pid <= 0 || boxed.count(pid) != 0) continue;
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) boxed[pid] = fd;
      }
    };
    const auto alive = [](int pidfd) {
      pollfd ended{pidfd, POLLIN, 0};
      return poll(&ended, 1, 0) == 0;
    };
    const auto killAll = [&] {
      for (const auto& [pid, fd] : boxed) syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    };
    const auto watch = [&](pid_t judge) {
      e2e::eventually(
          [&] {
            collect(judge);
            return !findings()["answered"].empty() || kill(judge, 0) != 0;
          },
          std::chrono::seconds(20));
      turnEnded = e2e::eventually(
          [&] {
            collect(judge);
            return e2e::launcherUnder(judge) == 0;
          },
          std::chrono::seconds(3));
      if (!turnEnded) killAll();
    };
    const auto run = play(1, holdPlayer({"crowd", "2"}), caller.prefix, watch);
    std::vector<pid_t> left;
    for (const auto& [pid, fd] : boxed) {
      if (alive(fd)) left.push_back(pid);
    }
    killAll();
    // A real-time process killed may wait for its processor to end.
    e2e::eventually(
        [&] {
          return std::none_of(boxed.begin(), boxed.end(),
                              [&](const auto& entry) { return alive(entry.second); });
        },
        std::chrono::seconds(20));
    for (const auto& [pid, fd] : boxed) close(fd);
    EXPECT_TRUE(turnEnded) << "the launcher was still there 3 s after the answer";
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the box outlived the judge";
    EXPECT_EQ(run.out, honest(1).out) << run.err;
    ASSERT_EQ(findings()["answered"].size(), 1u) << readFile(match / "hold.txt");
  }
}

// A command that cannot be started (no such file, a script whose interpreter does not exist)
// ends the turn as a command that wrote no answer does, under the real-time start and the
// fallback alike: the judge's report, exit status and record are those of the same match played
// without the sandbox, the launcher says why on stderr and the judge is not held up.
TEST_F(SandboxExecHold, ACommandThatCannotStartEndsTheTurnCleanly) {
  const fs::path interpreterless = program / "no_interpreter.sh";
  writeFile(interpreterless, "#!/nonexistent/interpreter\n");
  fs::permissions(interpreterless, kOpen);
  std::vector<std::vector<std::string>> prefixes = {{}};
  if (fs::exists("/usr/bin/chrt")) prefixes.push_back({"/usr/bin/chrt", "--fifo", "1"});
  for (const fs::path& command : {program / "missing", interpreterless}) {
    // The judge alone, with a command that writes nothing.
    e2e::TempDir bare;
    writeFile(bare / "board.txt", e2e::kOpenBoard);
    const auto expected = e2e::runJudge(bare.path(), {"board.txt", "3", "/bin/true"});
    const std::string expectedRecord = readFile(bare / "zaznam.txt");
    for (const auto& prefix : prefixes) {
      SCOPED_TRACE(command.string() + (prefix.empty() ? "" : ", fifo caller"));
      startAfresh();
      fs::remove(match / "zaznam.txt");
      const auto run = play(3, shellQuoted(command.string()), prefix);
      EXPECT_EQ(run.out, expected.out);
      EXPECT_EQ(run.exitStatus, expected.exitStatus);
      EXPECT_EQ(e2e::recordWithoutTimes(readFile(match / "zaznam.txt")),
                e2e::recordWithoutTimes(expectedRecord));
      EXPECT_NE(run.err.find("nelze spustit prikaz"), std::string::npos) << run.err;
      EXPECT_LT(run.wallTime, std::chrono::seconds(30));
    }
  }
}

// The same as an ordinary user (nobody, through runuser, on copies of the programs), where the
// box is in a user namespace and cannot be real-time: the player and what it starts first run
// as the caller, and it cannot raise its priority.
TEST_F(SandboxExecHold, AsAnOrdinaryUserThePlayerRunsAsTheCaller) {
  const std::string notAsNobody = playAsNobody();
  if (!notAsNobody.empty()) GTEST_SKIP() << notAsNobody;
  std::vector<Caller> callers;
  for (const Caller& caller : callersHere()) {
    const bool realTime =
        std::find(caller.prefix.begin(), caller.prefix.end(), "--fifo") != caller.prefix.end() ||
        std::find(caller.prefix.begin(), caller.prefix.end(), "--rr") != caller.prefix.end();
    if (!realTime && !caller.loaded) {
      callers.push_back(caller);
    }
  }
  const std::string report = honest(2).out;
  for (Caller caller : callers) {
    SCOPED_TRACE(caller.name);
    caller.prefix.insert(caller.prefix.begin(), kAsNobody.begin(), kAsNobody.end());
    startAfreshAsCaller();
    const auto run = play(2, holdPlayer({"early"}), caller.prefix);
    EXPECT_EQ(run.out, report) << run.err;
    Findings found = findings();
    for (const char* key : {"main", "thread", "vfork", "fork"}) {
      ASSERT_EQ(found[key].size(), 2u) << key << "\n" << readFile(match / "hold.txt") << run.err;
      for (const std::string& seen : found[key]) EXPECT_EQ(seen, expectedFor(caller)) << key;
    }
  }
  startAfreshAsCaller();
  const auto run = play(1, holdPlayer({"sched"}), kAsNobody);
  EXPECT_EQ(run.out, honest(1).out) << run.err;
  Findings found = findings();
  for (const char* key :
       {"fifo", "deadline", "raise-rtprio-limit", "nice-up", "ioprio-rt", "autogroup-top"}) {
    ASSERT_EQ(found[key].size(), 1u) << key;
    EXPECT_TRUE(isDenied(found[key][0])) << key;
  }
}

}  // namespace
