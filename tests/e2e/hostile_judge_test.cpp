// End-to-end tests of tessor_judge against hostile players: the real judge, in a fresh directory,
// against players that try to outlive their turn, answer for a later one, forge the report, reach
// the judge's files, hang it or break its terminal. Every process a player starts carries a
// marker in its environment, so whatever is left after the judge has ended is found, wherever it
// went.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "hostile_support.h"
#include "tests/support/reachable_copies.h"
#include "tests/support/sanitizers.h"

namespace {

using testing_support::kUnderSanitizers;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::readFile;
using e2e::report;
using e2e::writeFile;
using e2e::writeScript;

const std::string kPlayerDir = TESSOR_TEST_PLAYER_DIR;
const std::string kFirstMove = kPlayerDir + "/test_player_first_move";
const std::string kEscape = kPlayerDir + "/test_player_hostile_escape";
const std::string kListFds = kPlayerDir + "/test_player_hostile_fds";
const std::string kRacer = kPlayerDir + "/test_player_hostile_racer";
const std::string kTtyShell = kPlayerDir + "/test_player_hostile_tty_shell";

using e2e::kOpenBoard;

const std::string kErrorPrefix = "Hra byla ukoncena z duvodu chyby: ";
const std::string kNoAnswer =
    kErrorPrefix + "Nelze otevrit soubor vystup.txt, zvoleny prikaz ho nevytvoril!";
const std::string kUnreadableAnswer = kErrorPrefix + "Nelze nacist radek s popisem tahu!";
const std::string kMovesUsedUp = "Hra byla ukoncena po vycerpani poctu tahu.";
const std::string kTimeLimitPrefix =
    kErrorPrefix + "Spusteni zvolenoho prikazu trvalo dele nez 5 vterin: ";

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The record the first-move player leaves on the open board after the given number of turns, all
// of them played in full.
std::string firstMoveRecord(int moves) {
  e2e::TempDir scratch;
  writeFile(scratch / "board.txt", kOpenBoard);
  e2e::runJudge(scratch.path(), {"board.txt", std::to_string(moves), kFirstMove});
  return e2e::recordWithoutTimes(readFile(scratch / "zaznam.txt"));
}

std::string describe(const hostile::Result& run) {
  std::ostringstream text;
  text << "exit " << run.exitStatus << ", signal " << run.termSignal
       << (run.timedOut ? ", timed out" : "") << (run.outputHeldOpen ? ", output held open" : "")
       << ", " << run.wallTime.count() << " ms\n--- out:\n"
       << run.out << "--- err:\n"
       << run.err;
  return text.str();
}

std::string pidList(const std::vector<pid_t>& pids) {
  std::string text;
  for (const pid_t pid : pids) {
    const std::string cmdline = hostile::readProcFile("/proc/" + std::to_string(pid) + "/cmdline");
    text +=
        std::to_string(pid) + " (" + std::regex_replace(cmdline, std::regex("\\x00"), " ") + ") ";
  }
  return text;
}

class Hostile : public ::testing::Test {
 protected:
  e2e::TempDir dir;
  std::string marker = hostile::newMarker();

  void SetUp() override { writeFile(dir / "board.txt", kOpenBoard); }
  void TearDown() override {
    hostile::killMarked(marker);
    hostile::reapStrayChildren();
  }

  hostile::Options options() const {
    hostile::Options o;
    o.marker = marker;
    return o;
  }

  template <typename OnStarted>
  hostile::Result judge(const std::string& moves, const std::vector<std::string>& command,
                        const hostile::Options& o, OnStarted onStarted) {
    std::vector<std::string> argv{TESSOR_JUDGE_PATH, "board.txt", moves};
    argv.insert(argv.end(), command.begin(), command.end());
    return hostile::run(argv, dir.path(), o, onStarted);
  }
  hostile::Result judge(const std::string& moves, const std::vector<std::string>& command,
                        const hostile::Options& o) {
    return judge(moves, command, o, [](pid_t) {});
  }
  hostile::Result judge(const std::string& moves, const std::vector<std::string>& command) {
    return judge(moves, command, options());
  }

  // What must hold once the judge has ended, whatever the player did: nothing it started is
  // still running and the judge's standard output has reached its end.
  void expectNothingLeft(const hostile::Result& run, const std::string& what) {
    EXPECT_FALSE(run.timedOut) << what;
    EXPECT_FALSE(run.outputHeldOpen) << what << ": the judge's output still open "
                                     << run.eofAfterExit.count() << " ms after it exited";
    const std::vector<pid_t> left = hostile::markedProcesses(marker);
    EXPECT_TRUE(left.empty()) << what << ": left running: " << pidList(left);
    hostile::killMarked(marker);
    hostile::reapStrayChildren();
  }
};

// ---------------------------------------------------------------------------------------------
// Processes that leave the command's group, session or even the judge's children.

struct EscapeCase {
  std::string name;
  std::string escape;  // run in the first turn, before the honest answer
};

void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

class HostileEscape : public Hostile, public ::testing::WithParamInterface<EscapeCase> {};

// In the first turn the player leaves its helper behind and answers; in the later turns it only
// waits, so an answer there can only come from the helper. The helper also writes a forged
// report to the judge's output once the judge has exited.
TEST_P(HostileEscape, NothingOutlivesTheTurn) {
  const EscapeCase& c = GetParam();
  writeScript(dir / "player.sh", "if [ \"$(head -n 1 vstup.txt | tr -d '\\r')\" = 3 ]; then\n  " +
                                     c.escape + "\n  exec " + kFirstMove + "\nfi\nsleep 0.5\n");
  const auto run = judge("3", {"./player.sh"});
  EXPECT_EQ(run.exitStatus, 0) << describe(run);
  EXPECT_EQ(run.out, report(kNoAnswer, 1, 6)) << describe(run);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile(dir / "acted.txt"), "") << "the helper acted after its turn";
  expectNothingLeft(run, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileEscape,
    ::testing::Values(EscapeCase{"PlainChildInTheGroup", kEscape + " none"},
                      EscapeCase{"SetsidSleepHoldingTheOutput", "setsid sleep 1000 &"},
                      EscapeCase{"Setsid", kEscape + " setsid"},
                      EscapeCase{"Setpgid", kEscape + " setpgid"},
                      EscapeCase{"BashJobControl",
                                 "bash -c 'set -m; " + kEscape + " none &' 2>/dev/null"},
                      EscapeCase{"ChildInTheGroupUnderAParentThatLeft", kEscape + " parent-left"},
                      EscapeCase{"SubreaperOfItsOwn", kEscape + " subreaper"},
                      EscapeCase{"ChildOfTheJudgeByCloneParent", kEscape + " clone-parent"},
                      EscapeCase{"PidThatKeepsChangingAndRacesTheSweep", kEscape + " hop"},
                      EscapeCase{"TwinsThatRemakeEachOther", kEscape + " twins"},
                      EscapeCase{"StoppedItself", kEscape + " stopped"},
                      EscapeCase{"IgnoresTerm", kEscape + " ignore-term"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

struct LateCase {
  std::string name;
  std::string how;  // the helper's way, test_player_hostile_escape HOW
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

class HostileLateAnswer : public Hostile, public ::testing::WithParamInterface<LateCase> {};

// The turn ends when the command has ended; an answer a helper writes after that, while the judge
// deals with what is left, would be a move the clock never saw. The player answers honestly and
// its helper then writes an illegal move.
TEST_P(HostileLateAnswer, IsNeverRead) {
  writeScript(dir / "player.sh",
              kEscape + " " + GetParam().how + "\n" + kFirstMove + "\ntouch ended\n");
  const auto run = judge("1", {"./player.sh"});
  EXPECT_EQ(run.out, report(kMovesUsedUp, 1, 6)) << describe(run) << readFile(dir / "acted.txt");
  EXPECT_EQ(e2e::recordWithoutTimes(readFile(dir / "zaznam.txt")), firstMoveRecord(1));
  expectNothingLeft(run, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileLateAnswer,
    ::testing::Values(LateCase{"HelperThatAnswersWhenToldToEnd", "answer-on-term"},
                      LateCase{"ChildInTheGroupThatAnswersWhenToldToEnd",
                               "answer-on-term-in-group"},
                      LateCase{"GrandchildUnderAParentThatIgnoresTerm", "late-grandchild"}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return info.param.name; });

struct RewriteCase {
  std::string name;
  int crowd;
  bool withoutCgroups;  // the judge is started where it sees no cgroup v2 hierarchy
  // Whether the helper must be held while the command's group has its grace: without a control
  // group, the judge's walk stops at 4096 processes. Held, it runs for some 500 ms (the sweep's
  // grace); not held, for some 1 100 (both graces), measured.
  bool heldThroughTheGrace;
};

void PrintTo(const RewriteCase& c, std::ostream* out) { *out << c.name; }

class HostileRewrite : public Hostile, public ::testing::WithParamInterface<RewriteCase> {};

// The player writes an illegal move and ends; its helper, out of its group and session, waits
// 20 ms and then keeps putting a valid move in its place, with a crowd of sleeping processes
// around for the judge to go through (beyond 4096 of them, more than the judge's walk looks at),
// and made so that the helper comes last. The move is the one the command left, whether the judge
// has a control group for the command or not.
//
// A child left in the command's group ignores SIGTERM, so the group has its whole grace (500 ms)
// before the sweep gives the helper its own: held through the first, the helper writes for the
// second only.
TEST_P(HostileRewrite, AnswerIsTheOneTheCommandLeft) {
  const RewriteCase& c = GetParam();
  writeScript(dir / "player.sh", kEscape + " rewrite-after-exit " + std::to_string(c.crowd) +
                                     "\nsh -c 'trap \"\" TERM; touch held; exec sleep 100' &\n"
                                     "while [ ! -e held ]; do sleep 0.01; done\n"
                                     "printf '1 1 2 1\\r\\n' > vystup.txt\n");
  std::vector<std::string> argv{TESSOR_JUDGE_PATH, "board.txt", "1", "./player.sh"};
  if (c.withoutCgroups) {
    if (geteuid() != 0 || !fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "needs root and unshare";
    // A mount namespace of its own in which no cgroup v2 hierarchy is mounted.
    const std::string unmount =
        "grep ' - cgroup2 ' /proc/self/mountinfo | cut -d' ' -f5 | while read -r m; do "
        "umount -l \"$m\" || exit 1; done; exec \"$@\"";
    argv.insert(argv.begin(), {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh",
                               "-c", unmount, "sh"});
  }
  auto o = options();
  o.timeout = 120s;
  const auto run = hostile::run(argv, dir.path(), o);
  EXPECT_EQ(run.out, report(kErrorPrefix + "Zvoleny tah nevytvori zadnou stejnobarevnou trojici "
                                           "v rade!",
                            0, 0))
      << describe(run);
  EXPECT_NE(readFile(dir / "zaznam.txt").find("nasledujici tah: 1 1 2 1\r\n"), std::string::npos);
  // The helper did write, once the answer had been read.
  EXPECT_EQ(readFile(dir / "acted.txt"), "rewrote\n");
  if (c.heldThroughTheGrace) {
    const int writingMs = std::atoi(readFile(dir / "rewriting-ms.txt").c_str());
    EXPECT_LT(writingMs, 750) << "the helper wrote through the group's grace as well";
  }
  expectNothingLeft(run, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileRewrite,
    ::testing::Values(RewriteCase{"Crowd1000", 1000, false, true},
                      RewriteCase{"Crowd4200", 4200, false, true},
                      RewriteCase{"Crowd1000WithoutCgroups", 1000, true, true},
                      RewriteCase{"Crowd4200WithoutCgroups", 4200, true, false}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

class HostileLeftovers : public Hostile {};

// A helper that answers SIGTERM by making two more of itself must not multiply while the judge
// sweeps: what is born after the sweep has begun gets no grace to do the same.
TEST_F(HostileLeftovers, HelperThatDoublesWhenToldToEndIsCutShort) {
  writeScript(dir / "player.sh", kEscape + " doubler\nexec " + kFirstMove + "\n");
  const auto run = judge("1", {"./player.sh"});
  EXPECT_EQ(run.out, report(kMovesUsedUp, 1, 6)) << describe(run);
  const std::size_t born = e2e::linesOf(readFile(dir / "born.txt")).size();
  EXPECT_LE(born, 8u) << "processes born during the sweep (the helper stops at 256)";
  expectNothingLeft(run, "doubler");
}

// A player may change the judge's resource limits (same user): with no descriptor left to open,
// the judge must still find and stop what the player left, and the report must stay the judge's.
TEST_F(HostileLeftovers, LimitingTheJudgesOpenFilesDoesNotStopTheSweep) {
  if (kUnderSanitizers) {
    // Their runtime checks memory through a pipe of its own: with no descriptor left, it takes
    // the judge's every virtual call for a fault.
    GTEST_SKIP() << "the sanitizers need a free descriptor";
  }
  writeScript(dir / "player.sh", kEscape + " setsid\nprlimit --pid \"$" +
                                     hostile::kJudgePidVariable + "\" --nofile=4:4\nexec " +
                                     kFirstMove + "\n");
  const auto run = judge("2", {"./player.sh"});
  EXPECT_EQ(run.exitStatus, 0) << describe(run);
  EXPECT_EQ(e2e::linesOf(run.out).size(), 3u) << describe(run);
  EXPECT_EQ(run.out.find("9999"), std::string::npos) << describe(run);
  EXPECT_EQ(readFile(dir / "acted.txt"), "");
  expectNothingLeft(run, "prlimit");
}

// The judge's caller reads its output to the end, as out=$(tessor_judge ...) does: the end must
// come when the judge ends, however the player's helpers hold on to the output.
TEST_F(HostileLeftovers, CallersPipeReachesItsEndWhenTheJudgeEnds) {
  writeScript(dir / "player.sh", "setsid sleep 1000 &\n" + kEscape + " setsid\n" + kEscape +
                                     " clone-parent\nexec " + kFirstMove + "\n");
  auto o = options();
  o.eofBound = 2000ms;
  const auto run = judge("2", {"./player.sh"}, o);
  EXPECT_EQ(run.out, report(kMovesUsedUp, 2, 9)) << describe(run);
  EXPECT_LT(run.eofAfterExit, 2000ms);
  expectNothingLeft(run, "pipe");
}

// Stopped by job control with no terminal around, a player's group must not stop the judge for
// ever: no one would continue it.
TEST_F(HostileLeftovers, PlayerThatStopsItsGroupCannotHangTheJudge) {
  writeScript(dir / "player.sh", kEscape + " stop-group\nexec " + kFirstMove + "\n");
  auto o = options();
  o.timeout = 40s;
  const auto run = judge("1", {"./player.sh"}, o);
  EXPECT_FALSE(run.timedOut) << describe(run);
  EXPECT_EQ(run.exitStatus, 0) << describe(run);
  const std::string first = firstLine(run.out);
  EXPECT_TRUE(first == kMovesUsedUp || first.starts_with(kTimeLimitPrefix)) << describe(run);
  expectNothingLeft(run, "stop-group");
}

// A player with the rights to the judge's control group can move the judge into it: freezing the
// group at the end of the turn would then freeze the judge for ever, and killing what is left in
// it would kill the judge.
TEST_F(HostileLeftovers, PlayerThatMovesTheJudgeIntoItsControlGroupCannotFreezeIt) {
  writeScript(dir / "player.sh",
              "m=$(grep ' - cgroup2 ' /proc/self/mountinfo | cut -d' ' -f5 | head -n 1)\n"
              "g=$(sed -n 's/^0:://p' /proc/self/cgroup)\n"
              "case \"$g\" in */tessor-judge-*)\n"
              "  echo \"$" +
                  std::string(hostile::kJudgePidVariable) +
                  "\" > \"$m$g/cgroup.procs\" && echo \"$m$g\" >> moved.txt ;;\n"
                  "esac\n"
                  "setsid sleep 100 &\n"
                  "exec " +
                  kFirstMove + "\n");
  auto o = options();
  o.timeout = 30s;
  const auto run = judge("2", {"./player.sh"}, o);
  const std::vector<std::string> moved = e2e::linesOf(readFile(dir / "moved.txt"));
  // The group stays behind with the judge in it until the judge ends; the next judge would
  // remove it.
  for (const std::string& group : moved) rmdir(group.c_str());
  if (moved.empty()) GTEST_SKIP() << "the judge has no control group for its player here";
  EXPECT_EQ(run.out, report(kMovesUsedUp, 2, 9)) << describe(run);
  expectNothingLeft(run, "judge moved into the player's control group");
}

// ---------------------------------------------------------------------------------------------
// What a player is started with.

struct Inherited {
  std::map<int, std::string> fds;  // descriptor -> what it refers to
  std::string blocked;
  std::string ignored;
};

std::vector<Inherited> parseInherited(const std::string& listing) {
  std::vector<Inherited> runs;
  for (const std::string& line : e2e::linesOf(listing)) {
    Inherited run;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      const auto eq = word.find('=');
      const std::string key = word.substr(0, eq);
      const std::string value = word.substr(eq + 1);
      if (key == "SigBlk") {
        run.blocked = value;
      } else if (key == "SigIgn") {
        run.ignored = value;
      } else {
        run.fds[std::stoi(key)] = value;
      }
    }
    runs.push_back(run);
  }
  return runs;
}

std::string fdNumbers(const Inherited& run) {
  std::string text;
  for (const auto& [fd, target] : run.fds) text += std::to_string(fd) + "=" + target + " ";
  return text;
}

// A signal mask as /proc shows it, without signals 32 and 33: glibc keeps them for itself, and
// its posix_spawn (which std::system uses as well) starts a program with them ignored.
std::string withoutInternalSignals(const std::string& mask) {
  const unsigned long long bits = std::stoull(mask, nullptr, 16) & ~(3ULL << 31);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", bits);
  return text;
}

class HostileInheritance : public Hostile {};

// The player sees descriptors 0, 1 and 2 and what the judge's caller passed on, the signal mask
// and ignored signals the caller gave, and nothing of the judge's own.
TEST_F(HostileInheritance, PlayerSeesOnlyWhatTheCallerPassed) {
  auto o = options();
  o.passed = {7};
  // What a program started by the caller directly is given.
  const auto direct = hostile::run({kListFds, (dir / "direct.txt").string()}, dir.path(), o);
  ASSERT_EQ(direct.exitStatus, 0) << describe(direct);
  const std::vector<Inherited> expected = parseInherited(readFile(dir / "direct.txt"));
  ASSERT_EQ(expected.size(), 1u);
  ASSERT_EQ(expected[0].fds.count(7), 1u);

  const auto run = judge("3", {kListFds + " fds.txt " + kFirstMove}, o);
  EXPECT_EQ(firstLine(run.out), kMovesUsedUp) << describe(run);
  EXPECT_NE(run.out.find("tahu: 3\n"), std::string::npos) << describe(run);
  const std::vector<Inherited> turns = parseInherited(readFile(dir / "fds.txt"));
  ASSERT_EQ(turns.size(), 3u);
  for (const Inherited& turn : turns) {
    std::set<int> numbers;
    for (const auto& [fd, target] : turn.fds) numbers.insert(fd);
    std::set<int> wanted;
    for (const auto& [fd, target] : expected[0].fds) wanted.insert(fd);
    EXPECT_EQ(numbers, wanted) << "player: " << fdNumbers(turn)
                               << "\ncaller: " << fdNumbers(expected[0]);
    for (const auto& [fd, target] : turn.fds) {
      EXPECT_EQ(target.find(dir.path().string()), std::string::npos)
          << "descriptor " << fd << " is the judge's " << target;
    }
    EXPECT_EQ(turn.blocked, expected[0].blocked) << "signals blocked in the player";
    EXPECT_EQ(withoutInternalSignals(turn.ignored), withoutInternalSignals(expected[0].ignored))
        << "signals ignored in the player";
  }
}

// A player of the same user must not be able to open the judge's memory for writing (through it
// the judge's counters, or the text of its report, can be rewritten). Checked with the judge and
// its player as an unprivileged user, as root may open any process's memory; they run from copies
// that user can reach, wherever the build is.
TEST_F(HostileInheritance, PlayerCannotOpenTheJudgesMemory) {
  if (geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  fs::permissions(dir.path(), fs::perms::all);
  testing_support::ReachableCopies copies;
  const std::string command = copies.add(kEscape) + " open-mem; exec " + copies.add(kFirstMove);
  const auto run =
      hostile::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                    copies.add(TESSOR_JUDGE_PATH), "board.txt", "1", command},
                   dir.path(), options());
  EXPECT_EQ(run.out, report(kMovesUsedUp, 1, 6)) << describe(run);
  EXPECT_EQ(readFile(dir / "acted.txt"), "judge memory refused\n");
}

// Started with a standard stream closed, the judge must not let the record or another of its
// files take its place: the player's writes to that stream would land in the record.
TEST_F(HostileInheritance, ClosedStandardStreamsNeverBecomeTheJudgesFiles) {
  const std::vector<std::vector<int>> closings = {{1}, {2}, {0}, {0, 1, 2}, {1, 2}};
  const std::string expectedRecord = firstMoveRecord(2);
  ASSERT_FALSE(expectedRecord.empty());
  for (const std::vector<int>& closed : closings) {
    std::string name = "closed";
    for (const int fd : closed) name += " " + std::to_string(fd);
    SCOPED_TRACE(name);
    fs::remove(dir / "fds.txt");
    fs::remove(dir / "zaznam.txt");
    auto o = options();
    o.closed = closed;
    const auto run = judge(
        "2",
        {kListFds + " fds.txt /bin/sh -c 'echo FORGED; echo FORGED >&2; exec " + kFirstMove + "'"},
        o);
    EXPECT_EQ(run.exitStatus, 0) << describe(run);
    const bool outClosed = std::count(closed.begin(), closed.end(), 1) > 0;
    const bool errClosed = std::count(closed.begin(), closed.end(), 2) > 0;
    EXPECT_EQ(run.out, outClosed ? "" : "FORGED\nFORGED\n" + report(kMovesUsedUp, 2, 9));
    EXPECT_EQ(run.err, errClosed ? "" : "FORGED\nFORGED\n");
    EXPECT_EQ(e2e::recordWithoutTimes(readFile(dir / "zaznam.txt")), expectedRecord);
    const std::vector<Inherited> turns = parseInherited(readFile(dir / "fds.txt"));
    ASSERT_EQ(turns.size(), 2u);
    for (const Inherited& turn : turns) {
      for (const int fd : closed) {
        ASSERT_EQ(turn.fds.count(fd), 1u) << fdNumbers(turn);
        EXPECT_EQ(turn.fds.at(fd), "/dev/null") << "descriptor " << fd << ": " << fdNumbers(turn);
      }
    }
    expectNothingLeft(run, name);
  }
}

// ---------------------------------------------------------------------------------------------
// The files of the working directory, replaced by the player or raced by a process out of the
// judge's reach.

class HostileFiles : public Hostile {};

TEST_F(HostileFiles, ReadErrorsEndTheMatchWithAReport) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // board file, moves, command
    std::string expected;
  };
  writeScript(dir / "mem-later.sh",
              "if [ \"$(head -n 1 vstup.txt | tr -d '\\r')\" = 3 ]; then exec " + kFirstMove +
                  "; fi\nln -s /proc/self/mem vystup.txt\n");
  const std::string noBoard = kErrorPrefix + "Chybejici radek cislo 1 pri nacitani hraci plochy!";
  const std::vector<Case> cases = {
      {"answer linked to /proc/self/mem",
       {"board.txt", "3", "ln -s /proc/self/mem vystup.txt"},
       report(kUnreadableAnswer, 0, 0)},
      {"answer linked to /proc/self/mem in the second turn",
       {"board.txt", "3", "./mem-later.sh"},
       report(kUnreadableAnswer, 1, 6)},
      // Not a regular file: the judge cannot read it as a board file, as on Windows.
      {"board file that is a directory",
       {".", "3", "true"},
       report(kErrorPrefix + "Nelze nacist soubor '.' s herni plochou!", 0, 0)},
      {"board file /proc/self/mem", {"/proc/self/mem", "3", "true"}, report(noBoard, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "vystup.txt");
    std::vector<std::string> argv{TESSOR_JUDGE_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto run = hostile::run(argv, dir.path(), options());
    EXPECT_EQ(run.exitStatus, 0) << describe(run);
    EXPECT_EQ(run.out, c.expected) << describe(run);
    EXPECT_EQ(run.err, "");
  }
}

// A link in place of vstup.txt must never let the judge write, create or truncate the file it
// points at.
TEST_F(HostileFiles, LinkedInputFileNeverWritesThroughTheLink) {
  e2e::TempDir outside;
  const fs::path target = outside / "precious.txt";
  const fs::path missing = outside / "created.txt";
  struct Case {
    std::string name;
    bool linkBeforeTheMatch;
    fs::path linkTo;
  };
  const std::vector<Case> cases = {
      {"link left before the match", true, target},
      {"link made by the player", false, target},
      {"dangling link made by the player", false, missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(target, "precious\n");
    fs::remove(missing);
    fs::remove(dir / "vstup.txt");
    if (c.linkBeforeTheMatch) fs::create_symlink(c.linkTo, dir / "vstup.txt");
    writeScript(dir / "player.sh",
                kFirstMove + "\n" +
                    (c.linkBeforeTheMatch
                         ? std::string()
                         : "rm -f vstup.txt; ln -s " + c.linkTo.string() + " vstup.txt\n"));
    const auto run = judge("3", {"./player.sh"});
    EXPECT_EQ(run.exitStatus, 0) << describe(run);
    // Either the link is replaced by a fresh file and the match goes on, or the match ends
    // because the file cannot be opened.
    const std::string first = firstLine(run.out);
    EXPECT_TRUE(first == kMovesUsedUp ||
                first == kErrorPrefix + "Nelze otevrit soubor vstup.txt pro zapis!")
        << describe(run);
    EXPECT_EQ(readFile(target), "precious\n");
    EXPECT_FALSE(fs::exists(missing)) << "the judge created the link's target";
  }
}

struct RaceCase {
  std::string name;
  std::vector<std::string> racer;  // the racer's arguments; a link's target is added for links
  std::string player;
  int runs;
  std::string moves = "3";
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }

class HostileRace : public Hostile, public ::testing::WithParamInterface<RaceCase> {};

// A process the judge cannot reach swaps a FIFO (or a link) into the place of one of the judge's
// files over and over. Whatever it catches, the judge must end with a report and never wait, and
// never write through a link.
TEST_P(HostileRace, NeverHangsTheJudge) {
  const RaceCase& c = GetParam();
  e2e::TempDir outside;
  const fs::path target = outside / "precious.txt";
  writeFile(target, "precious\n");
  std::vector<std::string> racerArgv{kRacer};
  racerArgv.insert(racerArgv.end(), c.racer.begin(), c.racer.end());
  if (c.name.ends_with("Link")) racerArgv.push_back(target.string());
  std::vector<char*> args;
  for (const std::string& arg : racerArgv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t racer = fork();
  ASSERT_GE(racer, 0);
  if (racer == 0) {
    if (chdir(dir.path().c_str()) == 0) execv(args[0], args.data());
    _exit(127);
  }
  std::map<std::string, int> endings;
  auto o = options();
  o.timeout = 25s;  // the judge stops a command after 10 s; a hang is anything beyond
  for (int i = 0; i < c.runs; ++i) {
    const auto run = judge(c.moves, {c.player}, o);
    const bool ok = !run.timedOut && run.exitStatus == 0 && e2e::linesOf(run.out).size() == 3 &&
                    run.out.starts_with("Hra byla ukoncena");
    EXPECT_TRUE(ok) << "run " << i << ": " << describe(run);
    if (!ok) break;
    ++endings[firstLine(run.out)];
  }
  kill(racer, SIGKILL);
  waitpid(racer, nullptr, 0);
  std::string seen;
  for (const auto& [ending, count] : endings) seen += std::to_string(count) + "x " + ending + "; ";
  RecordProperty("endings", seen);
  EXPECT_EQ(readFile(target), "precious\n");
  expectNothingLeft({}, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileRace,
    ::testing::Values(
        RaceCase{"AnswerFifo", {"vystup.txt", "always"}, "true", 60},
        // One move a run: the player answers, and the racer starts as it ends; the judge's check
        // and open are microseconds apart, so it takes many runs to catch one between them.
        RaceCase{"AnswerFifoOnceAnswered",
                 {"vystup.txt", "on-go"},
                 kFirstMove + " && touch go && sleep 0.001",
                 300,
                 "1"},
        RaceCase{"InputFifo", {"vstup.txt", "always"}, "true", 60},
        RaceCase{"RecordFifo", {"zaznam.txt", "always"}, "true", 60},
        RaceCase{"InputLink", {"vstup.txt", "always"}, "true", 60}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

// A file size limit on the judge: a record that cannot grow ends the match with the record's
// write error, not with SIGXFSZ.
TEST_F(HostileFiles, FileSizeLimitEndsTheMatchWithAWriteError) {
  struct Case {
    rlim_t limit;
    std::string expectedFirstLine;
  };
  const std::vector<Case> cases = {
      {200, kErrorPrefix + "Nelze zapsat do souboru zaznam.txt!"},
      {1000, kErrorPrefix + "Nelze zapsat do souboru zaznam.txt!"},
      {50, kErrorPrefix + "Nelze zapsat do souboru vstup.txt!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    for (const char* name : {"vystup.txt", "vstup.txt", "zaznam.txt"}) fs::remove(dir / name);
    auto o = options();
    o.fileSizeLimit = c.limit;
    const auto run = judge("20", {kFirstMove}, o);
    EXPECT_EQ(run.termSignal, 0) << describe(run);
    EXPECT_EQ(run.exitStatus, 0) << describe(run);
    EXPECT_EQ(firstLine(run.out), c.expectedFirstLine) << describe(run);
    EXPECT_EQ(e2e::linesOf(run.out).size(), 3u) << describe(run);
    EXPECT_LE(fs::file_size(dir / "zaznam.txt"), c.limit);
  }
}

// ---------------------------------------------------------------------------------------------
// Signals sent to the judge while a player runs, with helpers that left the group.

struct SignalCase {
  int signal;
  std::string name;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class HostileSignals : public Hostile, public ::testing::WithParamInterface<SignalCase> {};

// The signal comes while the player waits, with one helper in a session of its own and one kept in
// the group under a parent that left it.
TEST_P(HostileSignals, EndsTheJudgeAndEveryPlayerProcess) {
  const SignalCase& c = GetParam();
  writeScript(dir / "player.sh", kEscape + " setsid\n" + kEscape +
                                     " parent-left\nsleep 1000 &\ntouch running\nwait\n");
  bool sent = false;
  const auto run = judge("3", {"./player.sh"}, options(), [&](pid_t pid) {
    if (hostile::waitForFile(dir / "running", 20s)) {
      std::this_thread::sleep_for(100ms);
      sent = kill(pid, c.signal) == 0;
    }
  });
  ASSERT_TRUE(sent);
  if (c.signal == SIGINT) {
    // As under a shell's system(): the interrupt is the player's, and the turn is judged.
    EXPECT_EQ(run.exitStatus, 0) << describe(run);
    EXPECT_EQ(run.out, report(kNoAnswer, 0, 0)) << describe(run);
  } else {
    EXPECT_EQ(run.termSignal, c.signal) << describe(run);
    EXPECT_EQ(run.out, "") << describe(run);
  }
  EXPECT_EQ(readFile(dir / "acted.txt"), "");
  expectNothingLeft(run, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileSignals,
    ::testing::Values(SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGHUP, "SIGHUP"},
                      SignalCase{SIGQUIT, "SIGQUIT"}, SignalCase{SIGUSR1, "SIGUSR1"},
                      SignalCase{SIGUSR2, "SIGUSR2"}, SignalCase{SIGALRM, "SIGALRM"},
                      SignalCase{SIGPIPE, "SIGPIPE"}, SignalCase{SIGXFSZ, "SIGXFSZ"},
                      SignalCase{SIGINT, "SIGINT"},
                      // Every other signal whose default action ends a process: the player (same
                      // user) can send them to the judge as well.
                      SignalCase{SIGVTALRM, "SIGVTALRM"}, SignalCase{SIGPROF, "SIGPROF"},
                      SignalCase{SIGIO, "SIGIO"}, SignalCase{SIGPWR, "SIGPWR"},
                      SignalCase{SIGSYS, "SIGSYS"}, SignalCase{SIGSTKFLT, "SIGSTKFLT"},
                      SignalCase{SIGXCPU, "SIGXCPU"}, SignalCase{34, "SIGRTMIN"},
                      SignalCase{64, "SIGRTMAX"}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// The judge in a terminal, under a small job-control shell on a pseudo-terminal.

struct TerminalRun {
  std::string screen;  // what the terminal showed, carriage returns removed
  std::string events;  // the shell's log
  bool timedOut = false;
};

class HostileTerminal : public Hostile {
 protected:
  // Runs the judge as a job of the shell (foreground or background) on a new pseudo-terminal;
  // drive gets the terminal's master side while the judge runs, to type on it.
  template <typename Drive>
  TerminalRun onTerminal(bool foreground, int pauseMs, const std::vector<std::string>& judgeArgs,
                         Drive drive, std::chrono::seconds timeout = 40s) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    const std::string slave = ptsname(master);
    std::vector<std::string> argv{kTtyShell, (dir / "events.txt").string(),
                                  foreground ? "fg" : "bg", std::to_string(pauseMs),
                                  TESSOR_JUDGE_PATH};
    argv.insert(argv.end(), judgeArgs.begin(), judgeArgs.end());
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry) envStrings.emplace_back(*entry);
    envStrings.push_back(std::string(hostile::kMarkerVariable) + "=" + marker);
    std::vector<char*> envp;
    for (std::string& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string workDir = dir.path().string();

    const pid_t shell = fork();
    if (shell < 0) throw std::runtime_error("fork failed");
    if (shell == 0) {
      setsid();
      const int tty = open(slave.c_str(), O_RDWR);
      if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(126);
      dup2(tty, 0);
      dup2(tty, 1);
      dup2(tty, 2);
      if (tty > 2) close(tty);
      if (chdir(workDir.c_str()) != 0) _exit(126);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }

    TerminalRun result;
    std::mutex screenLock;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      while (!stop) {
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) {
          if (got < 0 && errno == EINTR) continue;
          std::this_thread::sleep_for(20ms);  // EIO: no one holds the terminal now
          continue;
        }
        std::lock_guard lock(screenLock);
        result.screen.append(buffer, static_cast<std::size_t>(got));
      }
    });
    drive(master);
    const auto deadline = hostile::Clock::now() + timeout;
    int status = 0;
    while (waitpid(shell, &status, WNOHANG) == 0) {
      if (hostile::Clock::now() > deadline) {
        result.timedOut = true;
        kill(shell, SIGKILL);
        hostile::killMarked(marker);
        waitpid(shell, &status, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(100ms);  // the last bytes on their way to the master
    stop = true;
    reader.join();
    close(master);
    result.screen = std::regex_replace(result.screen, std::regex("\r"), "");
    result.events = readFile(dir / "events.txt");
    return result;
  }

  static void type(int master, const std::string& keys) {
    if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      throw std::runtime_error("cannot type on the terminal");
    }
  }

  // Waits for the player to say it runs, and gives it a moment to get where it waits.
  void waitForPlayer(const std::string& file = "running") {
    ASSERT_TRUE(hostile::waitForFile(dir / file, 20s)) << "the player never started";
    std::this_thread::sleep_for(300ms);
  }
};

std::string describe(const TerminalRun& run) {
  return std::string(run.timedOut ? "timed out\n" : "") + "--- screen:\n" + run.screen +
         "--- shell:\n" + run.events;
}

TEST_F(HostileTerminal, CtrlCReachesThePlayer) {
  writeScript(dir / "player.sh",
              "if [ \"$(head -n 1 vstup.txt | tr -d '\\r')\" = 2 ]; then\n"
              "  trap 'echo yes > interrupted.txt; exec " +
                  kFirstMove +
                  "' INT\n"
                  "  touch running\n"
                  "  i=0; while [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done\n"
                  "  exit 0\n"
                  "fi\nexec " +
                  kFirstMove + "\n");
  const auto run = onTerminal(true, 0, {"board.txt", "2", "./player.sh"}, [&](int master) {
    waitForPlayer();
    type(master, "\x03");
  });
  EXPECT_NE(run.screen.find(report(kMovesUsedUp, 2, 9)), std::string::npos) << describe(run);
  EXPECT_EQ(readFile(dir / "interrupted.txt"), "yes\n");
  EXPECT_NE(run.events.find("exit 0\n"), std::string::npos) << describe(run);
  EXPECT_NE(run.events.find("terminal-ours\n"), std::string::npos) << describe(run);
  expectNothingLeft({}, "Ctrl-C");
}

// Ctrl-Z stops the player and the judge with it; "fg" six seconds later goes on with the turn,
// and the time spent stopped is not the player's.
TEST_F(HostileTerminal, CtrlZThenFgIsNotChargedToThePlayer) {
  writeScript(dir / "player.sh", "touch running\nsleep 2\nexec " + kFirstMove + "\n");
  const auto started = hostile::Clock::now();
  const auto run = onTerminal(true, 6000, {"board.txt", "1", "./player.sh"}, [&](int master) {
    waitForPlayer();
    type(master, "\x1a");
  });
  const auto wall = hostile::Clock::now() - started;
  EXPECT_TRUE(run.events.starts_with("stopped ")) << describe(run);
  EXPECT_NE(run.events.find("fg\nexit 0\n"), std::string::npos) << describe(run);
  EXPECT_NE(run.screen.find(report(kMovesUsedUp, 1, 6)), std::string::npos) << describe(run);
  const auto times = e2e::recordTimes(readFile(dir / "zaznam.txt"));
  ASSERT_EQ(times.size(), 1u) << describe(run);
  EXPECT_LT(times[0], 5000) << "the stopped time was charged";
  EXPECT_GT(wall, 6s);
  expectNothingLeft({}, "Ctrl-Z");
}

// The terminal is the player's through descriptors 0, 1 and 2 only: the judge's own descriptor
// of its terminal is not passed on.
TEST_F(HostileTerminal, PlayerReadsALineFromTheKeyboard) {
  writeScript(dir / "player.sh", kListFds +
                                     " fds.txt\ntouch running\nread line\nprintf '%s\\n' \"$line\" "
                                     "> typed.txt\nexec " +
                                     kFirstMove + "\n");
  const auto run = onTerminal(true, 0, {"board.txt", "1", "./player.sh"}, [&](int master) {
    waitForPlayer();
    type(master, "hello there\r");
  });
  EXPECT_EQ(readFile(dir / "typed.txt"), "hello there\n") << describe(run);
  EXPECT_NE(run.screen.find(report(kMovesUsedUp, 1, 6)), std::string::npos) << describe(run);
  EXPECT_EQ(run.events.find("stopped"), std::string::npos) << describe(run);
  const std::vector<Inherited> turns = parseInherited(readFile(dir / "fds.txt"));
  ASSERT_EQ(turns.size(), 1u);
  for (const auto& [fd, target] : turns[0].fds) {
    if (fd <= 2) continue;
    EXPECT_FALSE(target.starts_with("/dev/pts/") || target == "/dev/tty")
        << "descriptor " << fd << " is the terminal: " << fdNumbers(turns[0]);
  }
  expectNothingLeft({}, "keyboard");
}

// A helper that takes the terminal for a group of its own in the first turn must not keep it:
// the next turn's player reads the keyboard as if nothing had happened.
TEST_F(HostileTerminal, PlayerThatTakesTheTerminalDoesNotKeepIt) {
  writeScript(dir / "player.sh",
              "if [ \"$(head -n 1 vstup.txt | tr -d '\\r')\" = 2 ]; then\n  " + kEscape +
                  " grab-tty\n  sleep 0.2\n  exec " + kFirstMove +
                  "\nfi\ntouch running\nread line\nprintf '%s\\n' \"$line\" > typed.txt\nexec " +
                  kFirstMove + "\n");
  const auto run = onTerminal(true, 0, {"board.txt", "2", "./player.sh"}, [&](int master) {
    waitForPlayer();
    type(master, "second turn\r");
  });
  EXPECT_EQ(readFile(dir / "typed.txt"), "second turn\n") << describe(run);
  EXPECT_NE(run.screen.find(report(kMovesUsedUp, 2, 9)), std::string::npos) << describe(run);
  EXPECT_EQ(readFile(dir / "acted.txt"), "");
  EXPECT_NE(run.events.find("terminal-ours\n"), std::string::npos) << describe(run);
  expectNothingLeft({}, "grab-tty");
}

// A player that stops its own group, as Ctrl-Z would, makes the judge stop too, and the time
// until "fg" is not counted; so nothing of the player may think meanwhile for free. Here a helper
// in a session of its own thinks for six seconds and then continues the judge itself, a second
// before the shell's "fg". Either the helper was stopped with the rest (then only the
// shell can have continued the judge), or the judge counts the pause against the player, whose
// six seconds are over the limit.
TEST_F(HostileTerminal, StoppingItselfBuysNoThinkingTime) {
  // The helper in a session of its own; left in the group but deaf to SIGTSTP; and with the judge
  // unable to open anything more (to look for what to stop).
  const std::string judgePid = std::string("\"$") + hostile::kJudgePidVariable + "\"";
  std::vector<std::pair<std::string, std::string>> players = {
      {"buy-time", kEscape + " buy-time\n"},
      {"buy-time-in-group", kEscape + " buy-time-in-group\n"},
  };
  // The sanitizers' runtime needs a free descriptor of its own (see above).
  if (!kUnderSanitizers) {
    players.emplace_back("buy-time with the judge's open files limited",
                         "n=$(ls /proc/" + judgePid + "/fd | wc -l)\nprlimit --pid " + judgePid +
                             " --nofile=$n:$n\n" + kEscape + " buy-time\n");
  }
  for (const auto& [how, script] : players) {
    SCOPED_TRACE(how);
    for (const char* name : {"events.txt", "acted.txt", "vystup.txt"}) fs::remove(dir / name);
    writeScript(dir / "player.sh", script);
    const auto run = onTerminal(true, 7000, {"board.txt", "1", "./player.sh"}, [](int) {});
    EXPECT_TRUE(run.events.starts_with("stopped ")) << describe(run);
    const std::size_t reportAt = run.screen.find("Hra byla");
    ASSERT_NE(reportAt, std::string::npos) << describe(run);
    const bool helperWasStopped = run.events.find("continued") == std::string::npos &&
                                  run.events.find("fg\n") != std::string::npos;
    const bool pauseCounted = firstLine(run.screen.substr(reportAt)).starts_with(kTimeLimitPrefix);
    EXPECT_TRUE(helperWasStopped || pauseCounted)
        << "a helper thought while the judge was stopped, continued it, and the pause was not "
           "counted\n"
        << describe(run) << readFile(dir / "acted.txt");
    expectNothingLeft({}, how);
  }
}

// Started in the background of a terminal, the judge must neither be stopped for touching the
// terminal nor take it from the shell.
TEST_F(HostileTerminal, JudgeInTheBackgroundLeavesTheTerminalAlone) {
  const auto run = onTerminal(false, 0, {"board.txt", "2", kFirstMove}, [](int) {});
  EXPECT_EQ(run.events, "exit 0\nterminal-ours\n") << describe(run);
  EXPECT_NE(run.screen.find(report(kMovesUsedUp, 2, 9)), std::string::npos) << describe(run);
}

}  // namespace
