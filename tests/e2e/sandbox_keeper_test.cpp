// End-to-end tests of the keeper of a match slot (tools/sandbox/keeper_linux.h), started as the
// tournament's runner starts it: that it serves only the launchers of the job its slot runs, that
// a keeper killed in the middle of a turn leaves that turn without an answer and never hangs it,
// and that it goes with its runner. The red-team suites run through it as well (Keeper.* in
// ctest); these are what only a keeper has.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "sandbox_hostile_support.h"
#include "tools/sandbox/keeper_messages_linux.h"
#include "tools/tournament/sandbox_keepers.h"

namespace {

namespace fs = std::filesystem;

using e2e::readFile;
using e2e::shellQuoted;
using e2e::writeFile;

const std::string kNoAnswer =
    "Hra byla ukoncena z duvodu chyby: Nelze otevrit soubor vystup.txt, zvoleny prikaz ho "
    "nevytvoril!\nPocet uspesne odehranych tahu: 0\nPocet ziskanych bodu: 0\n";

const std::string kKeeperRedTeamPlayer =
    std::string(TESSOR_TEST_PLAYER_DIR) + "/test_player_sandbox_keeper_red_team";

// A process's name and state (field 3 of /proc/PID/stat); empty once it has gone.
struct ProcessState {
  std::string name;
  char state = 0;
};

ProcessState processState(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
    return {};
  return {stat.substr(open + 1, close - open - 1), stat[close + 2]};
}

// The processes below `ancestor` named `name` that still run (zombies aside).
std::vector<pid_t> runningBelow(pid_t ancestor, const std::string& name) {
  std::vector<pid_t> found;
  for (const pid_t pid : e2e::descendantsOf(ancestor)) {
    const ProcessState process = processState(pid);
    if (process.name == name && process.state != 'Z') found.push_back(pid);
  }
  return found;
}

// Whether the keeper has a box: a child in a PID namespace of its own (its helper is in ours).
bool hasBox(pid_t keeper) {
  for (const pid_t pid : e2e::descendantsOf(keeper)) {
    if (e2e::parentPid(pid) == keeper && !e2e::inOurPidNamespace(pid)) return true;
  }
  return false;
}

// Connects to the keeper's socket as any process could try to; -1 when it cannot.
int connectTo(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = std::string(tessor::sandbox::kKeeperFolder) + "/" + name;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

class SlotKeeper : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::sandboxUnavailable().empty()) GTEST_SKIP() << e2e::sandboxUnavailable();
    if (geteuid() != 0) GTEST_SKIP() << "only root keeps a match slot";
    for (const fs::path& folder : {match, program}) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    writeFile(board, e2e::kOpenBoard);
    fs::copy_file(e2e::kFirstMovePlayer, player);
    keepers = std::make_unique<tessor::tournament::SandboxKeepers>(e2e::kSandboxPath, 1);
    name = keepers->keeperFor(0);
    ASSERT_TRUE(tessor::sandbox::isKeeperName(name)) << name;
  }

  // The judge's command: the first-move player, and then `after` (a shell's words), in the box.
  std::string sandboxed(const std::string& after = "") const {
    std::string command = shellQuoted(e2e::kSandboxPath) + " --program " + shellQuoted(program) +
                          " --meta " + shellQuoted(meta.string()) + " -- ";
    if (after.empty()) return command + shellQuoted(player.string());
    return command + "/bin/sh -c " + shellQuoted(shellQuoted(player.string()) + "; " + after);
  }

  // Plays a match as the slot's job (`asJob`) or as another process's, with the keeper named in
  // the judge's environment either way.
  e2e::RunResult play(int moves, const std::string& command, bool asJob = true,
                      std::function<void(pid_t)> started = {}) {
    testing_support::RunOptions options;
    options.timeout = std::chrono::seconds(60);
    options.environment = tessor::tournament::jobEnvironment(name);
    options.onStarted = [&](pid_t judge) {
      if (asJob) keepers->jobStarted(0, judge);
      if (started) started(judge);
    };
    const auto run = testing_support::run(
        {TESSOR_JUDGE_PATH, board.string(), std::to_string(moves), command}, match, options);
    keepers->jobEnded(0);
    return run;
  }

  e2e::TempDir root;
  const fs::path match = root / "match";
  const fs::path board = root / "board.txt";
  const fs::path program = root / "player";
  const fs::path player = program / "first_move";
  const fs::path meta = root / "meta.txt";
  std::unique_ptr<tessor::tournament::SandboxKeepers> keepers;
  std::string name;
};

// The keeper's whole point: the match plays as the launcher alone plays it, turn after turn.
TEST_F(SlotKeeper, PlaysTheMatchAsTheLauncherAlone) {
  const auto alone = e2e::runProgram({TESSOR_JUDGE_PATH, board.string(), "5", sandboxed()}, match);
  fs::remove(meta);
  const auto kept = play(5, sandboxed());
  EXPECT_EQ(kept.out, alone.out) << kept.err;
  EXPECT_EQ(tessor::parseSandboxRuns(readFile(meta)).size(), 5u) << readFile(meta);
}

// Killed once the player has written its answer, the keeper takes the turn along: the launcher
// ends the box and removes the answer, so the judge sees none (no score from a turn the sandbox
// did not see to its end) and does not wait for the player's sleep.
TEST_F(SlotKeeper, AKeeperKilledMidTurnLeavesTheTurnWithoutAnAnswer) {
  const pid_t keeper = keepers->keeperPid(0);
  std::thread killer;
  const auto run = play(1, sandboxed("exec sleep 30"), true, [&](pid_t) {
    killer = std::thread([&] {
      if (e2e::eventually([&] { return fs::exists(match / "vystup.txt"); },
                          std::chrono::seconds(20))) {
        kill(keeper, SIGKILL);
      }
    });
  });
  killer.join();
  EXPECT_EQ(run.out, kNoAnswer) << run.err;
  EXPECT_LT(run.wallTime, std::chrono::seconds(15));
  EXPECT_NE(run.err.find("tessor_sandbox"), std::string::npos) << run.err;
  // The runner's next job gets a keeper again.
  EXPECT_TRUE(
      e2e::eventually([&] { return !keepers->keeperFor(0).empty(); }, std::chrono::seconds(5)));
}

// A stopped (or stuck) keeper cannot end the box, but its launcher's end still does: the box's
// first process watches the launcher as well as the keeper, so a player whose judge has ended
// (here its launcher killed outright) does not go on in the match folder.
TEST_F(SlotKeeper, ABoxEndsWithItsLauncherWhileTheKeeperIsStopped) {
  const pid_t keeper = keepers->keeperPid(0);
  std::thread killer;
  bool launcherKilled = false;
  bool playerEnded = false;
  const auto run = play(1, sandboxed("exec sleep 30"), true, [&](pid_t judge) {
    killer = std::thread([&, judge] {
      if (!e2e::eventually([&] { return !runningBelow(keeper, "sleep").empty(); },
                           std::chrono::seconds(20))) {
        return;
      }
      const std::vector<pid_t> launchers = runningBelow(judge, "tessor_sandbox");
      kill(keeper, SIGSTOP);
      for (const pid_t launcher : launchers) launcherKilled = kill(launcher, SIGKILL) == 0;
      playerEnded = e2e::eventually([&] { return runningBelow(keeper, "sleep").empty(); },
                                    std::chrono::seconds(5));
      kill(keeper, SIGCONT);
    });
  });
  killer.join();
  ASSERT_TRUE(launcherKilled) << run.err;
  EXPECT_TRUE(playerEnded) << "the player outlived its launcher";
}

// A player may leave its box much to tear down after its answer (a /tmp of many files). The
// runner starts the slot's next job only once that teardown is over, so that the next job's
// first turn is not charged with it: when keeperFor gives the keeper, it has no box left.
TEST_F(SlotKeeper, TheSlotsNextJobStartsOnceTheLastTurnIsTornDown) {
  const fs::path litterer = program / "litterer";
  fs::copy_file(kKeeperRedTeamPlayer, litterer);
  const auto run =
      play(1, shellQuoted(e2e::kSandboxPath) + " --program " + shellQuoted(program) +
                  " --memory 1G -- " + shellQuoted(litterer.string()) + " litter 400000");
  const pid_t keeper = keepers->keeperPid(0);
  const bool tearingDown = hasBox(keeper);
  EXPECT_EQ(keepers->keeperFor(0), name);
  const bool boxLeft = hasBox(keeper);
  EXPECT_NE(run.out.find("Pocet uspesne odehranych tahu: 1\n"), std::string::npos) << run.err;
  if (!tearingDown) GTEST_SKIP() << "the box was torn down before the judge had ended";
  EXPECT_FALSE(boxLeft) << "the slot's next job would start while its keeper tears a box down";
}

// Only a launcher of the job the runner named is served. Anything else that reaches the socket
// (root's: nobody else can even reach the folder) is refused before its request is read: a
// process that is no launcher of the slot's job, and a judge of another match that names the
// keeper, whose turns then run without it.
TEST_F(SlotKeeper, ServesOnlyTheLaunchersOfItsSlotsJob) {
  {
    SCOPED_TRACE("another user");
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      _exit(connectTo(name) < 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  {
    SCOPED_TRACE("a root process of no job");
    const int forged = connectTo(name);
    ASSERT_GE(forged, 0);
    tessor::sandbox::KeeperRequest request;
    request.arguments = {"--", "/bin/true"};
    request.workingFolder.reset(open(match.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    tessor::sandbox::sendRequest(forged, request);
    EXPECT_EQ(tessor::sandbox::receiveReply(forged).kind,
              tessor::sandbox::KeeperReply::Kind::kRefused);
    close(forged);
  }
  {
    SCOPED_TRACE("a judge of another job");
    const auto alone =
        e2e::runProgram({TESSOR_JUDGE_PATH, board.string(), "3", sandboxed()}, match);
    const auto other = play(3, sandboxed(), false);
    EXPECT_EQ(other.out, alone.out) << other.err;
  }
}

// The keeper goes with the runner that started it, however the runner ends.
TEST_F(SlotKeeper, EndsWithItsRunner) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t runner = fork();
  if (runner == 0) {
    tessor::tournament::SandboxKeepers own(e2e::kSandboxPath, 1);
    own.keeperFor(0);
    const pid_t pid = own.keeperPid(0);
    if (write(pipeEnds[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    pause();
    _exit(0);
  }
  close(pipeEnds[1]);
  pid_t keeper = -1;
  ASSERT_EQ(read(pipeEnds[0], &keeper, sizeof keeper), static_cast<ssize_t>(sizeof keeper));
  close(pipeEnds[0]);
  ASSERT_GT(keeper, 0);
  ASSERT_EQ(kill(keeper, 0), 0);
  kill(runner, SIGKILL);
  waitpid(runner, nullptr, 0);
  EXPECT_TRUE(e2e::eventually([&] { return kill(keeper, 0) != 0; }, std::chrono::seconds(5)));
}

// A keeper that is stopped (or stuck) when its runner is done with it does not hold the runner:
// it is killed once it has had its time to end.
TEST_F(SlotKeeper, AStoppedKeeperDoesNotHoldItsRunnersEnd) {
  pid_t keeper = -1;
  {
    tessor::tournament::SandboxKeepers own(e2e::kSandboxPath, 1);
    ASSERT_FALSE(own.keeperFor(0).empty());
    keeper = own.keeperPid(0);
    ASSERT_GT(keeper, 0);
    ASSERT_EQ(kill(keeper, SIGSTOP), 0);
  }
  // The destructor has reaped it: the pid names no process of ours any more.
  EXPECT_NE(kill(keeper, 0), 0);
}

}  // namespace
