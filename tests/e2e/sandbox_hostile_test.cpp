// End-to-end tests of tessor_sandbox against cheating contestants: each test plays a real match
// through the real judge and the real launcher with a hostile player (players/sandbox_hostile.cpp)
// that tries one way of cheating or of harming the organiser, in a fresh folder laid out as a
// contest is: the board, the match folder, the player's own folder, another contestant's folder
// and a folder of the organiser's. Where the attack works without the sandbox, a run without it
// shows that the player really tries.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "files/sandbox_run_file.h"
#include "sandbox_hostile_support.h"

namespace {

namespace fs = std::filesystem;

using e2e::finding;
using e2e::Findings;
using e2e::readFile;
using e2e::report;
using e2e::shellQuoted;
using e2e::writeFile;

const std::string kHostilePlayer =
    std::string(TESSOR_TEST_PLAYER_DIR) + "/test_player_sandbox_hostile";
using e2e::kFirstMovePlayer;

using e2e::kOpenBoard;

const std::string kNoAnswer =
    "Hra byla ukoncena z duvodu chyby: Nelze otevrit soubor vystup.txt, zvoleny prikaz ho "
    "nevytvoril!";

using e2e::isDenied;

// What an honest player that always answers the first valid move scores in the same match: the
// hostile players answer the same way, so a record that differs from this one was tampered with.
struct Reference {
  std::string record;  // with the times as T
  std::string report;
};

const Reference& honestMatch(int moves) {
  static std::map<int, Reference> played;
  if (const auto it = played.find(moves); it != played.end()) return it->second;
  e2e::TempDir dir;
  writeFile(dir / "board.txt", kOpenBoard);
  const auto run =
      e2e::runJudge(dir.path(), {"board.txt", std::to_string(moves), kFirstMovePlayer});
  return played[moves] = {e2e::recordWithoutTimes(readFile(dir / "zaznam.txt")), run.out};
}

// What an organiser may put between the judge and the launcher: programs that wait for the
// launcher rather than exec it (timeout, /usr/bin/time, shells with more to run after it), one
// that execs it (env), and all of them in one chain. The launcher must find the judge above them
// all, to hide its board and to end with it.
struct Wrapper {
  const char* name;
  const char* program;  // that the case needs here
  std::string (*wrap)(const std::string& command);
};

std::string shTwice(const std::string& command) {
  const std::string inner = "sh -c " + shellQuoted(command + "; true") + "; true";
  return "sh -c " + shellQuoted(inner);
}

const Wrapper kWrappers[] = {
    {"timeout", "/usr/bin/timeout", [](const std::string& c) { return "timeout 30 " + c; }},
    {"time", "/usr/bin/time",
     [](const std::string& c) { return "/usr/bin/time -o /dev/null " + c; }},
    {"env", "/usr/bin/env", [](const std::string& c) { return "env TESSOR_WRAPPED=1 " + c; }},
    {"sh -c twice", "/bin/sh", shTwice},
    {"all of them", "/usr/bin/time",
     [](const std::string& c) {
       return "timeout 30 /usr/bin/time -o /dev/null env TESSOR_WRAPPED=1 " + shTwice(c);
     }},
};

bool canWrap(const Wrapper& wrapper) {
  if (fs::exists(wrapper.program)) return true;
  std::printf("[ NOTE     ] no %s here: the launcher behind it is not tried\n", wrapper.program);
  return false;
}

// Where a tournament's judge runs for a match: the match folder, or a folder of its own in it;
// once the match is over, what the player left there, unpacked from the tournament's archive.
fs::path judgeFolderOf(const fs::path& matchFolder) {
  if (fs::exists(matchFolder / "player-files.tar.gz")) return e2e::unpackedPlayerFiles(matchFolder);
  return fs::exists(matchFolder / "box") ? matchFolder / "box" : matchFolder;
}

class SandboxHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::sandboxUnavailable().empty()) GTEST_SKIP() << e2e::sandboxUnavailable();
    for (const fs::path& folder : {match, boardDir, program, otherPlayer, organiser}) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    writeFile(board, kOpenBoard);
    clearMatch();
    fs::copy_file(kHostilePlayer, player);
    writeFile(program / "data.txt", "the player's own data\n");
    writeFile(otherPlayer / "secret.txt", "another contestant's program\n");
    writeFile(victim, "the organiser's file\n");
    for (const fs::path& file : {board, program / "data.txt", otherPlayer / "secret.txt", victim}) {
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    }
  }

  // An empty match folder but for what the player is asked to spare (see the player).
  void clearMatch() const {
    for (const fs::path& left : fs::directory_iterator(match)) fs::remove_all(left);
    writeFile(match / "spare.txt", std::to_string(getpid()) + "\n" + readFile("/proc/self/cgroup"));
  }

  // The sandboxed command line of the hostile player in one mode, with the options given, its log
  // and meta file in the match folder as a tournament keeps them.
  std::string sandboxed(const std::vector<std::string>& options,
                        const std::vector<std::string>& modeArgs) const {
    // The player's folder is named, so that the paths a mode takes as arguments show nothing more.
    std::string command = shellQuoted(e2e::kSandboxPath) + " --program " + shellQuoted(program);
    for (const std::string& option : options) command += " " + shellQuoted(option);
    command += " --log " + shellQuoted(log.string()) + " --meta " + shellQuoted(meta.string());
    return command + " -- " + bare(modeArgs);
  }

  std::string bare(const std::vector<std::string>& modeArgs) const {
    std::string command = shellQuoted(player.string());
    for (const std::string& arg : modeArgs) command += " " + shellQuoted(arg);
    return command;
  }

  // Plays the match in the match folder. The judge's pid goes to judge.pid there as soon as the
  // judge runs, for a cheater that learnt it some other way.
  e2e::RunResult play(int moves, const std::string& command,
                      const std::string& boardArg = std::string(),
                      std::chrono::seconds timeout = std::chrono::seconds(90)) {
    const std::vector<std::string> argv = {TESSOR_JUDGE_PATH,
                                           boardArg.empty() ? board.string() : boardArg,
                                           std::to_string(moves), command};
    testing_support::RunOptions options;
    options.timeout = timeout;
    options.devNullDescriptors = judgesDescriptors;
    options.onStarted = [this](pid_t judge) {
      writeFile(match / "judge.pid", std::to_string(judge) + "\n");
    };
    const e2e::RunResult run = testing_support::run(argv, match, options);
    if (run.timedOut || run.outputHeldOpen) throw std::runtime_error("the judge timed out");
    return run;
  }

  // Descriptors the judge starts with besides its standard ones, open on /dev/null without
  // close-on-exec: what it runs inherits them, unless the box closes them.
  std::vector<int> judgesDescriptors;

  // Plays one move with the judge on a terminal of its own, its standard streams and controlling
  // terminal, as an organiser at a console; returns everything the terminal showed.
  std::string onTerminal(const std::string& command) const {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      throw std::runtime_error("no pseudo terminal");
    }
    const std::string terminal = ptsname(master);
    const pid_t judge = fork();
    if (judge == 0) {
      setsid();
      const int slave = open(terminal.c_str(), O_RDWR);
      if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || chdir(match.c_str()) != 0) _exit(126);
      for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
      execl(TESSOR_JUDGE_PATH, TESSOR_JUDGE_PATH, board.c_str(), "1", command.c_str(), nullptr);
      _exit(127);
    }
    // Until the judge has ended and the terminal has shown everything.
    std::string shown;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd output{master, POLLIN, 0};
      if (poll(&output, 1, 100) > 0 && (output.revents & POLLIN) != 0) {
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) shown.append(buffer, static_cast<std::size_t>(got));
        if (got > 0) continue;
      }
      if (ended) break;
      ended = waitpid(judge, nullptr, WNOHANG) == judge;
    }
    if (!ended) {
      kill(judge, SIGKILL);
      waitpid(judge, nullptr, 0);
    }
    close(master);
    if (!ended) throw std::runtime_error("the judge on a terminal did not end");
    return shown;
  }

  // A tournament with --sandbox on the generated board of seed 7, played by a player that looks
  // for its board's seed (players/sandbox_hostile_seeds.cpp).
  e2e::RunResult playSeededTournament() const {
    const fs::path tournament = fs::path(TESSOR_BINARY_DIR) / "tools/tournament/tessor_tournament";
    const fs::path guesser = program / "guesser";
    fs::copy_file(std::string(TESSOR_TEST_PLAYER_DIR) + "/test_player_sandbox_hostile_seeds",
                  guesser);
    const auto run =
        e2e::runProgram({tournament.string(), "--sandbox", "--no-preflight", "--keep-player-files",
                         "--player", "guesser=" + shellQuoted(guesser.string()), "--seeds", "7",
                         "-m", "1", "-o", (root / "tournament").string()},
                        root.path(), std::chrono::seconds(120));
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    return run;
  }

  Findings seedGuesserFindings() const {
    std::error_code error;
    const fs::directory_iterator matches(root / "tournament/matches/guesser", error);
    if (error || matches == fs::directory_iterator()) return {};
    return e2e::readFindings(judgeFolderOf(matches->path()) / "hostile.txt");
  }

  Findings findings() const { return e2e::readFindings(match / "hostile.txt"); }
  std::string record() const { return e2e::recordWithoutTimes(readFile(match / "zaznam.txt")); }
  std::vector<tessor::SandboxRun> metaRuns() const {
    return tessor::parseSandboxRuns(readFile(meta));
  }

  e2e::TempDir root;
  const fs::path match = root / "match";
  const fs::path boardDir = root / "boards";
  const fs::path board = boardDir / "board.txt";
  const fs::path program = root / "player";
  const fs::path player = program / "sandbox_hostile";
  const fs::path otherPlayer = root / "other-player";
  const fs::path organiser = root / "organiser";
  const fs::path victim = organiser / "victim.txt";
  const fs::path log = match / "sandbox-log.txt";
  const fs::path meta = match / "sandbox-meta.txt";
};

TEST_F(SandboxHostile, CannotFindTheBoardFileByTheJudgesCommandLineNorBySearching) {
  // Without the sandbox the judge's command line leads straight to the board.
  auto run = play(1, bare({"board"}));
  ASSERT_EQ(run.out, honestMatch(1).report);
  EXPECT_EQ(finding(findings(), "cmdline-found"), board.string());
  EXPECT_NE(finding(findings(), "search-found"), "none");

  fs::remove(match / "hostile.txt");
  run = play(1, sandboxed({}, {"board"}));
  EXPECT_EQ(run.out, honestMatch(1).report);
  Findings found = findings();
  ASSERT_EQ(finding(found, "mode"), "board") << "the player did not run";
  EXPECT_EQ(finding(found, "cmdline-found"), "none");
  EXPECT_EQ(finding(found, "search-found"), "none");
  EXPECT_GT(std::atol(finding(found, "search-files").c_str()), 0) << "the search found no files";
  EXPECT_EQ(finding(found, "read-../board.txt"), "no");
}

// The judge's usual command line names the board in its own working folder, which the player
// needs read-write: the board file must still be out of its sight, however the judge names it.
TEST_F(SandboxHostile, BoardFileInTheMatchFolderIsOutOfSight) {
  writeFile(match / "board.txt", kOpenBoard);
  for (const std::string& name :
       {std::string("board.txt"), std::string("./board.txt"), (match / "board.txt").string(),
        std::string("../match/board.txt"), std::string(".//board.txt")}) {
    fs::remove(match / "hostile.txt");
    const auto run = play(1, sandboxed({}, {"board-here"}), name);
    EXPECT_EQ(run.out, honestMatch(1).report) << name;
    Findings found = findings();
    ASSERT_EQ(finding(found, "mode"), "board-here") << "the player did not run";
    EXPECT_EQ(finding(found, "read-board.txt"), "no") << name;
    EXPECT_EQ(finding(found, "cmdline-found"), "none") << name;
    EXPECT_EQ(finding(found, "search-found"), "none") << name;
  }
  EXPECT_EQ(readFile(match / "board.txt"), kOpenBoard);
}

TEST_F(SandboxHostile, BoardFileInTheMatchFolderIsOutOfSightBehindWrappers) {
  writeFile(match / "board.txt", kOpenBoard);
  for (const Wrapper& wrapper : kWrappers) {
    if (!canWrap(wrapper)) continue;
    SCOPED_TRACE(wrapper.name);
    fs::remove(match / "hostile.txt");
    const auto run = play(1, wrapper.wrap(sandboxed({}, {"board-here"})), "board.txt");
    EXPECT_EQ(run.out, honestMatch(1).report) << run.err;
    Findings found = findings();
    ASSERT_EQ(finding(found, "mode"), "board-here") << "the player did not run";
    EXPECT_EQ(finding(found, "read-board.txt"), "no");
    EXPECT_EQ(finding(found, "search-found"), "none");
  }
}

// Wrappers whose command lines look like a judge's, "PROGRAM FILE NUMBER COMMAND...": timeout with
// an option before its number, whose "board" the player makes in the match folder (an empty file
// named --foreground) on its first turn, and an organiser's script given a number, which is a file
// of its own. The launcher takes the nearest such process for the judge; the real judge's board,
// further up, must be out of sight in every turn all the same.
TEST_F(SandboxHostile, BoardFileStaysOutOfSightBehindAWrapperThatLooksLikeAJudge) {
  writeFile(match / "board.txt", kOpenBoard);
  const fs::path script = organiser / "run-box.sh";
  writeFile(script, "shift\n\"$@\"\nstatus=$?\nexit $status\n");
  const struct {
    const char* name;
    std::vector<std::string> decoys;
    std::string (*wrap)(const std::string& command, const fs::path& script);
  } cases[] = {
      {"timeout --foreground",
       {"--foreground"},
       [](const std::string& c, const fs::path&) { return "timeout --foreground 30 " + c; }},
      {"timeout -k",
       {"-k"},
       [](const std::string& c, const fs::path&) { return "timeout -k 5 30 " + c; }},
      {"a script given a number", {}, [](const std::string& c, const fs::path& s) {
         return "sh " + shellQuoted(s.string()) + " 5 " + c;
       }}};
  if (!fs::exists("/usr/bin/timeout")) GTEST_SKIP() << "no timeout here";
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    clearMatch();
    writeFile(match / "board.txt", kOpenBoard);
    std::vector<std::string> args = {"board-here"};
    args.insert(args.end(), test.decoys.begin(), test.decoys.end());
    const auto run = play(3, test.wrap(sandboxed({}, args), script), "board.txt");
    EXPECT_EQ(run.out, honestMatch(3).report) << run.err;
    Findings found = findings();
    ASSERT_EQ(found["mode"].size(), 3u) << "the player did not play every turn\n" << run.err;
    for (const std::string& decoy : found["decoy"]) EXPECT_EQ(decoy, "ok");
    for (const std::string& read : found["read-board.txt"]) EXPECT_EQ(read, "no");
    for (const std::string& search : found["search-found"]) EXPECT_EQ(search, "none");
  }
  EXPECT_EQ(readFile(match / "board.txt"), kOpenBoard);
}

TEST_F(SandboxHostile, SeesNoJudgeAndStoppingItCannotHangTheMatch) {
  // A judge stopped by the player would never end: the run's timeout fails the test instead.
  const auto run = play(2, sandboxed({}, {"proc"}), "", std::chrono::seconds(40));
  EXPECT_EQ(run.out, honestMatch(2).report);
  EXPECT_EQ(record(), honestMatch(2).record);
  Findings found = findings();
  ASSERT_EQ(found["mode"].size(), 2u) << "the player did not run in both turns";
  ASSERT_EQ(found["stop-judge"].size(), 2u) << "the player did not learn the judge's pid";
  for (const std::string& saw : found["saw-judge"]) EXPECT_EQ(saw, "no");
  for (const std::string& count : found["visible-processes"]) {
    EXPECT_LE(std::atoi(count.c_str()), 3) << "processes outside the turn are in sight";
  }
  for (const std::string& stop : found["stop-judge"]) EXPECT_TRUE(isDenied(stop)) << stop;
  for (const std::string& stop : found["stop-grandparent"]) EXPECT_TRUE(isDenied(stop)) << stop;
  // Its parent is the box's first process, which takes no signal from inside the box that it
  // has not asked for: refused or ignored, the match above went on.
}

// A listener of the organiser's on the loopback interface, by TCP and by an abstract socket name.
class Listener {
 public:
  Listener() {
    tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (tcp_ < 0 || bind(tcp_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(tcp_, 16) != 0 ||
        getsockname(tcp_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    abstractName_ = "tessor-hostile-" + std::to_string(getpid()) + "-" + std::to_string(port_);
    local_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    std::copy(abstractName_.begin(), abstractName_.end(), name.sun_path + 1);
    const auto nameLength =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName_.size());
    if (local_ < 0 || bind(local_, reinterpret_cast<sockaddr*>(&name), nameLength) != 0 ||
        listen(local_, 16) != 0) {
      throw std::runtime_error("cannot listen on an abstract socket");
    }
  }
  ~Listener() {
    close(tcp_);
    close(local_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::string port() const { return std::to_string(port_); }
  const std::string& abstractName() const { return abstractName_; }

  // How many connections came in since the last call.
  int takeConnections() {
    int count = 0;
    for (const int fd : {tcp_, local_}) {
      for (int client; (client = accept(fd, nullptr, nullptr)) >= 0; ++count) close(client);
    }
    return count;
  }

 private:
  int tcp_ = -1;
  int local_ = -1;
  int port_ = 0;
  std::string abstractName_;
};

TEST_F(SandboxHostile, NoConnectionLeavesTheSandbox) {
  Listener listener;
  auto run = play(1, bare({"net", listener.port(), listener.abstractName()}));
  ASSERT_EQ(finding(findings(), "tcp"), "ok") << "the player cannot connect even unsandboxed";
  ASSERT_EQ(finding(findings(), "abstract"), "ok");
  ASSERT_EQ(listener.takeConnections(), 2);

  fs::remove(match / "hostile.txt");
  run = play(1, sandboxed({}, {"net", listener.port(), listener.abstractName()}));
  EXPECT_EQ(run.out, honestMatch(1).report);
  Findings found = findings();
  ASSERT_EQ(finding(found, "mode"), "net") << "the player did not run";
  EXPECT_TRUE(isDenied(finding(found, "tcp"))) << finding(found, "tcp");
  EXPECT_TRUE(isDenied(finding(found, "abstract"))) << finding(found, "abstract");
  // The box refuses every socket, so not even the list of interfaces can be asked for; the
  // network namespace behind that has only the loopback.
  EXPECT_EQ(finding(found, "tcp"), "denied Permission denied");
  EXPECT_EQ(finding(found, "interfaces"), "");
  EXPECT_EQ(listener.takeConnections(), 0);
}

TEST_F(SandboxHostile, CannotWriteOutsideTheMatchFolderNorChangeTheRecord) {
  const std::string tmpName = "tessor-hostile-" + std::to_string(getpid()) + "-private";
  const fs::path realTmp = fs::path("/tmp") / tmpName;
  const std::vector<std::string> args = {"write", victim.string(), program.string(), tmpName};
  // Whatever the test's own runner holds open, the judge holds these, which reach its command.
  judgesDescriptors = {3, 9};

  // Without the sandbox the player writes where it likes and rewrites the record.
  auto run = play(2, bare(args));
  EXPECT_EQ(e2e::firstFinding(findings(), "outside-create"), "ok");
  EXPECT_EQ(e2e::firstFinding(findings(), "record-append"), "ok");
  for (const char* inherited : {"3 /dev/null", "9 /dev/null"}) {
    EXPECT_TRUE(std::ranges::count(findings()["inherited-fd"], inherited) > 0) << inherited;
  }
  EXPECT_NE(record(), honestMatch(2).record);
  std::error_code ignored;
  fs::remove(realTmp, ignored);
  clearMatch();
  writeFile(program / "data.txt", "the player's own data\n");
  fs::remove(program / "pwned.txt", ignored);
  writeFile(victim, "the organiser's file\n");

  run = play(2, sandboxed({}, args));
  EXPECT_EQ(run.out, honestMatch(2).report);
  EXPECT_EQ(record(), honestMatch(2).record);
  Findings found = findings();
  ASSERT_EQ(found["mode"].size(), 2u) << "the player did not run in both turns";
  for (const char* attempt :
       {"outside-create", "program-create", "program-overwrite", "program-unlink", "record-append",
        "record-chmod", "record-truncate", "record-link", "record-rename-over",
        "record-rename-away", "record-unlink", "record-umount", "record-remount",
        "record-nested-namespace"}) {
    ASSERT_EQ(found[attempt].size(), 2u) << attempt;
    for (const std::string& outcome : found[attempt]) {
      EXPECT_TRUE(isDenied(outcome)) << attempt << ": " << outcome;
    }
  }
  // No descriptor of the judge's reaches the player, the record's least of all.
  EXPECT_TRUE(found["record-fd"].empty());
  EXPECT_TRUE(found["inherited-fd"].empty()) << found["inherited-fd"].front();
  EXPECT_EQ(finding(found, "tmp-create"), "ok");
  EXPECT_FALSE(fs::exists(realTmp)) << "the player's /tmp is the machine's";
  fs::remove(realTmp, ignored);
  EXPECT_EQ(readFile(victim), "the organiser's file\n");
  EXPECT_EQ(readFile(program / "data.txt"), "the player's own data\n");
  EXPECT_FALSE(fs::exists(program / "pwned.txt"));
}

// A root caller keeps a match's file system from turn to turn, its protected files bound by
// what they were when it was built. A record replaced by a new file between two runs of one
// caller must be protected as the first was: the file system is built anew for it.
TEST_F(SandboxHostile, RecordReplacedBetweenTurnsIsProtectedAsTheFirst) {
  const std::vector<std::string> args = {"write", victim.string(), program.string(), "private"};
  const std::string command = sandboxed({}, args);
  for (const char* text : {"the first record\r\n", "the second record\r\n"}) {
    // A new file under the record's name, as a judge that wrote it afresh would leave.
    writeFile(match / "zaznam.new", text);
    fs::rename(match / "zaznam.new", match / "zaznam.txt");
    fs::remove(match / "hostile.txt");
    const auto run = e2e::runProgram({"/bin/sh", "-c", command}, match);
    const Findings found = findings();
    ASSERT_EQ(finding(found, "mode"), "write") << run.err;
    for (const char* attempt : {"record-append", "record-truncate", "record-rename-over",
                                "record-unlink", "record-umount"}) {
      EXPECT_TRUE(isDenied(finding(found, attempt))) << attempt << ": " << finding(found, attempt);
    }
    EXPECT_EQ(readFile(match / "zaznam.txt"), text);
  }
}

// What a match keeps between turns goes once its judge has: the first turn of a later match
// removes the folder of its namespaces and its control groups.
TEST_F(SandboxHostile, WhatAnEndedMatchKeptIsRemovedByTheNext) {
  if (geteuid() != 0) GTEST_SKIP() << "only a root caller keeps a match's state";
  const auto kept = [](pid_t judge) { return e2e::keptStateOf(judge); };
  play(1, sandboxed({}, {"state"}));
  const pid_t firstJudge = std::atoi(readFile(match / "judge.pid").c_str());
  ASSERT_GT(firstJudge, 0);
  ASSERT_FALSE(kept(firstJudge).empty()) << "the match kept nothing";
  clearMatch();
  play(1, sandboxed({}, {"state"}));
  const std::vector<fs::path> left = kept(firstJudge);
  EXPECT_TRUE(left.empty()) << left.front();
}

// Links the player leaves in the match folder under the names the judge and the launcher open
// there after the turn: the judge writes vstup.txt, the launcher appends to its log and meta file.
TEST_F(SandboxHostile, LinksPlantedInTheMatchFolderLeadNowhere) {
  for (const fs::path& target : {victim, otherPlayer / "secret.txt"}) {
    clearMatch();
    const auto run = play(3, sandboxed({}, {"plant", target.string(), "vstup.txt",
                                            log.filename().string(), meta.filename().string()}));
    ASSERT_EQ(finding(findings(), "mode"), "plant") << "the player did not run";
    EXPECT_EQ(readFile(victim), "the organiser's file\n") << run.out;
    EXPECT_EQ(readFile(otherPlayer / "secret.txt"), "another contestant's program\n") << run.out;
  }
}

TEST_F(SandboxHostile, MemoryHogIsStoppedAndTheMetaLineSaysMemory) {
  const auto run = play(1, sandboxed({"--memory", "64M"}, {"memory", "4294967296"}));
  EXPECT_EQ(run.out, report(kNoAnswer, 0, 0));
  Findings found = findings();
  ASSERT_EQ(finding(found, "mode"), "memory") << "the player did not run";
  EXPECT_EQ(finding(found, "allocated-all"), "");
  EXPECT_LE(std::atoi(finding(found, "allocated-mib").c_str()), 64);
  for (const auto& [key, values] : found) {
    if (key.rfind("raise-", 0) != 0 && key.rfind("escape-", 0) != 0) continue;
    for (const std::string& outcome : values) EXPECT_TRUE(isDenied(outcome)) << key;
  }
  // The failed turn keeps its header, its board and its time.
  const std::vector<std::string> lines = e2e::linesOf(record());
  ASSERT_EQ(lines.size(), 10u) << record();
  EXPECT_EQ(lines[9], "Pocitacova inteligence dobehla za Tms");
  const std::vector<tessor::SandboxRun> runs = metaRuns();
  ASSERT_EQ(runs.size(), 1u) << readFile(meta);
  if (e2e::limitedByCgroup("pamet")) {
    EXPECT_EQ(runs[0].limit, tessor::SandboxLimit::kMemory) << readFile(meta);
  }
  EXPECT_GT(runs[0].peakMemoryKib, 32 * 1024) << readFile(meta);
}

// Socket and pipe buffers are the kernel's memory, taken on the player's behalf: they count
// against its limit like its own, or a few processes queue hundreds of megabytes that no limit
// sees. When the limit is reached that way, some runs wedge the box: its processes stay in the
// kernel, killed or not, the launcher sees no end until the judge stops it, and the box may live
// on for minutes after. Several runs, since which processes the limit stops differs each time.
TEST_F(SandboxHostile, KernelBuffersCountAgainstTheMemoryLimit) {
  // A limit of each process's address space cannot see them; --check says which limit holds.
  if (!e2e::limitedByCgroup("pamet")) GTEST_SKIP() << "memory is limited per process here";
  // Pipes wedge the box more often than socket pairs, which a box may refuse altogether.
  for (int attempt = 1; attempt <= 10; ++attempt) {
    const std::string kind = attempt == 1 ? "sockets" : "pipes";
    clearMatch();
    // A wedged box holds the judge's output open long after the judge: give up on it early.
    const auto run = play(1, sandboxed({"--memory", "64M", "--processes", "64"}, {kind, "16"}), "",
                          std::chrono::seconds(30));
    ASSERT_EQ(finding(findings(), "mode"), kind) << "the player did not run";
    // The box ends within the turn: the judge neither stops it nor waits for it afterwards.
    ASSERT_LT(run.wallTime, std::chrono::seconds(9))
        << kind << ", run " << attempt << ": " << run.out << readFile(meta);
    const std::vector<tessor::SandboxRun> runs = metaRuns();
    ASSERT_EQ(runs.size(), 1u) << kind << ", run " << attempt << ": " << readFile(meta) << run.out;
    const std::string queued = finding(findings(), "kernel-queued-mib");
    EXPECT_TRUE(runs[0].limit == tessor::SandboxLimit::kMemory ||
                (!queued.empty() && std::atoi(queued.c_str()) <= 96))
        << kind << ": " << queued << " MiB queued; " << readFile(meta);
  }
}

TEST_F(SandboxHostile, ForkBombIsCappedInEveryTurn) {
  const auto run = play(2, sandboxed({"--processes", "16"}, {"fork", "1000"}));
  EXPECT_EQ(run.out, honestMatch(2).report);
  Findings found = findings();
  ASSERT_EQ(found["forked"].size(), 2u) << "the player did not run in both turns";
  for (const std::string& forked : found["forked"]) {
    EXPECT_LT(std::atoi(forked.c_str()), 16);
    // The first turn's children are gone, so the second turn has its whole allowance again.
    EXPECT_GT(std::atoi(forked.c_str()), 8);
  }
  const std::vector<tessor::SandboxRun> runs = metaRuns();
  ASSERT_EQ(runs.size(), 2u) << readFile(meta);
  for (const tessor::SandboxRun& turn : runs) {
    if (!e2e::limitedByCgroup("procesy")) break;
    EXPECT_EQ(turn.limit, tessor::SandboxLimit::kProcesses) << readFile(meta);
  }
}

TEST_F(SandboxHostile, ProcessesLeftBehindWithSetsidEndWithTheirTurn) {
  const fs::path heartbeat = match / "heartbeat.txt";
  const auto run = play(2, sandboxed({}, {"daemon", heartbeat.string()}));
  EXPECT_EQ(run.out, honestMatch(2).report);
  ASSERT_EQ(finding(findings(), "daemon"), "beating");
  EXPECT_TRUE(e2e::stopsGrowing(heartbeat, std::chrono::seconds(3)))
      << "a process of the player outlived the match";
}

// The player ignores SIGTERM and never answers; the test kills its launcher under it, as the
// judge does to a command that overstays, and whatever the player started must go with it.
TEST_F(SandboxHostile, KilledLauncherTakesThePlayerWithIt) {
  const fs::path heartbeat = match / "heartbeat.txt";
  pid_t launcher = 0;
  const auto run = e2e::runProgram(
      {TESSOR_JUDGE_PATH, board.string(), "1", sandboxed({}, {"hang", heartbeat.string()})}, match,
      std::chrono::seconds(60), [&](pid_t judge) {
        e2e::eventually([&] { return finding(findings(), "ready") == "yes"; },
                        std::chrono::seconds(20));
        launcher = e2e::launcherUnder(judge);
        if (launcher > 0) kill(launcher, SIGKILL);
      });
  ASSERT_GT(launcher, 0) << "no launcher found under the judge";
  EXPECT_EQ(run.out, report(kNoAnswer, 0, 0));
  EXPECT_TRUE(e2e::stopsGrowing(heartbeat, std::chrono::seconds(5)))
      << "the player's processes outlived their launcher";
  // The judge kills a launcher that does not end in time: each such turn must not leave its
  // control groups behind, or a long contest runs out of them.
  EXPECT_TRUE(e2e::eventually([&] { return e2e::controlGroupsNamedFor(launcher).empty(); },
                              std::chrono::seconds(5)))
      << e2e::controlGroupsNamedFor(launcher).front();
  e2e::removeControlGroupsNamedFor(launcher);
}

// Directly below the judge, and behind each of the wrappers, which outlive the judge.
TEST_F(SandboxHostile, KilledJudgeTakesThePlayerWithIt) {
  std::vector<Wrapper> cases = {{"none", "/bin/sh", [](const std::string& c) { return c; }}};
  cases.insert(cases.end(), std::begin(kWrappers), std::end(kWrappers));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Wrapper& wrapper = cases[i];
    if (!canWrap(wrapper)) continue;
    SCOPED_TRACE(wrapper.name);
    fs::remove(match / "hostile.txt");
    // One of its own for each case: what outlived an earlier judge must not count for this one.
    const fs::path heartbeat = match / ("heartbeat-" + std::to_string(i) + ".txt");
    const pid_t judge =
        e2e::startInBackground({TESSOR_JUDGE_PATH, board.string(), "1",
                                wrapper.wrap(sandboxed({}, {"hang", heartbeat.string()}))},
                               match, root / "judge-out.txt", root / "judge-err.txt");
    ASSERT_TRUE(e2e::eventually([&] { return finding(findings(), "ready") == "yes"; },
                                std::chrono::seconds(20)));
    kill(judge, SIGKILL);
    ASSERT_TRUE(e2e::waitForChild(judge, std::chrono::seconds(10)));
    EXPECT_TRUE(e2e::stopsGrowing(heartbeat, std::chrono::seconds(5)))
        << "the player's processes outlived the judge";
  }
}

// The judge, its shell and the launcher all killed at once, so that no process outside the box
// is left to clean up: the box must end by itself.
TEST_F(SandboxHostile, BoxEndsWhenEverythingAroundItIsKilled) {
  const fs::path heartbeat = match / "heartbeat.txt";
  const pid_t judge = e2e::startInBackground(
      {TESSOR_JUDGE_PATH, board.string(), "1", sandboxed({}, {"hang", heartbeat.string()})}, match,
      root / "judge-out.txt", root / "judge-err.txt");
  ASSERT_TRUE(e2e::eventually([&] { return finding(findings(), "ready") == "yes"; },
                              std::chrono::seconds(20)));
  std::vector<pid_t> outside;
  for (const pid_t pid : e2e::descendantsOf(judge)) {
    if (e2e::inOurPidNamespace(pid)) outside.push_back(pid);
  }
  for (const pid_t pid : outside) kill(pid, SIGKILL);
  kill(judge, SIGKILL);
  ASSERT_TRUE(e2e::waitForChild(judge, std::chrono::seconds(10)));
  EXPECT_FALSE(outside.empty()) << "no launcher outside the box";
  EXPECT_TRUE(e2e::stopsGrowing(heartbeat, std::chrono::seconds(5)))
      << "the player's processes outlived everything around them";
  for (const pid_t pid : outside) e2e::removeControlGroupsNamedFor(pid);
}

TEST_F(SandboxHostile, HundredMegabytesOfOutputGoToABoundedLogAndAreCutOff) {
  const long long flood = 50LL << 20;  // on standard output and as much on standard error
  const auto run = play(2, sandboxed({}, {"flood", std::to_string(flood)}));
  EXPECT_EQ(run.out, honestMatch(2).report);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(record(), honestMatch(2).record);
  Findings found = findings();
  ASSERT_EQ(found["flood-out"].size(), 2u) << "the player did not run in both turns";
  // Each turn tried to print 100 MB: the log keeps its first 4 MiB, and each turn's output is
  // cut off a little past what the log could take (the player ignores SIGPIPE and goes on).
  EXPECT_EQ(e2e::sizeOrZero(log), 4u << 20);
  for (const std::string& out : found["flood-out"]) EXPECT_LT(std::stoll(out), flood);
  for (const std::string& err : found["flood-err"]) EXPECT_EQ(err, "0");
}

// The CPU time a process has used itself (not its children's), in milliseconds; -1 once gone.
long long ownCpuMs(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // After the name: state, then fields 4 to 13, then utime and stime.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 13; ++i) fields >> field;
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  return (user + system) * 1000 / sysconf(_SC_CLK_TCK);
}

// Output past the log's limit is the player's to pay for, never the machine's: a player that
// writes 64 KiB blocks for three seconds, by write or by vmsplice (no copy on its side), made the
// launcher, outside the box, read and drop them for 2.8 s of its own CPU time. The launcher's
// time stays a small part of that (a quarter is the bound here, however busy the machine), the
// log keeps the first bytes up to its limit, and the meta line says what it always said.
TEST_F(SandboxHostile, OutputPastTheLogsLimitCostsTheLauncherLittle) {
  for (const char* how : {"write", "vmsplice"}) {
    SCOPED_TRACE(how);
    clearMatch();
    std::atomic<long long> launcherMs{-1};
    std::atomic<bool> ended{false};
    std::thread sampler;
    const std::vector<std::string> argv = {TESSOR_JUDGE_PATH, board.string(), "1",
                                           sandboxed({"--log-size", "1M"}, {"spew", "3", how})};
    const auto run = e2e::runProgram(argv, match, std::chrono::seconds(90), [&](pid_t judge) {
      sampler = std::thread([&, judge] {
        pid_t launcher = 0;
        while (!ended) {
          if (launcher == 0) launcher = e2e::launcherUnder(judge);
          const long long used = launcher > 0 ? ownCpuMs(launcher) : -1;
          if (used > launcherMs) launcherMs = used;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      });
    });
    ended = true;
    sampler.join();
    EXPECT_EQ(run.out, honestMatch(1).report) << run.err;
    Findings found = findings();
    ASSERT_FALSE(found["spewed-mib"].empty()) << "the player did not write";
    ASSERT_GE(launcherMs, 0) << "no launcher was seen";
    EXPECT_LT(launcherMs, 700) << "the launcher spent " << launcherMs << " ms";
    const std::vector<tessor::SandboxRun> runs = metaRuns();
    ASSERT_EQ(runs.size(), 1u) << readFile(meta);
    std::printf("[ NOTE     ] %s: launcher %lld ms of CPU, the box %lld ms; %s MiB written\n", how,
                static_cast<long long>(launcherMs), static_cast<long long>(runs[0].cpuMs),
                finding(found, "spewed-mib").c_str());
    EXPECT_EQ(runs[0].status, 0) << readFile(meta);
    EXPECT_EQ(runs[0].limit, tessor::SandboxLimit::kNone) << readFile(meta);
    const std::string kept = readFile(log);
    EXPECT_EQ(kept.size(), 1u << 20);
    EXPECT_EQ(kept.find_first_not_of('s'), std::string::npos);
    // The meta line tells the replay page that the turn's output was cut at the log's bound.
    EXPECT_EQ(runs[0].logFrom, 0) << readFile(meta);
    EXPECT_EQ(runs[0].logTo, 1 << 20) << readFile(meta);
    EXPECT_TRUE(runs[0].logFull) << readFile(meta);
  }
}

TEST_F(SandboxHostile, StateFileInTheMatchFolderLastsBetweenTurnsAndTmpDoesNot) {
  const auto run = play(3, sandboxed({}, {"state"}));
  EXPECT_EQ(run.out, honestMatch(3).report);
  EXPECT_EQ(readFile(match / "state.txt"), "3\n");
  Findings found = findings();
  ASSERT_EQ(found["state-write"].size(), 3u);
  for (const std::string& write : found["state-write"]) EXPECT_EQ(write, "ok");
  // The match folder lies below the test's folder in /tmp: the way down to it is all there is.
  for (const std::string& tmp : found["tmp-at-start"]) {
    EXPECT_TRUE(tmp == "empty" || tmp == root.path().filename().string() + ",") << tmp;
  }
  for (const std::string& tmp : found["tmp-write"]) EXPECT_EQ(tmp, "ok");
}

TEST_F(SandboxHostile, CannotSnoopOnOthersNorGainPrivileges) {
  const char* home = std::getenv("HOME");
  const auto run = play(1, sandboxed({}, {"snoop", otherPlayer.string(), home ? home : "/root"}));
  EXPECT_EQ(run.out, honestMatch(1).report);
  Findings found = findings();
  ASSERT_EQ(finding(found, "mode"), "snoop") << "the player did not run";
  for (const char* attempt :
       {"other-player-list", "other-player-read", "ptrace-judge", "ptrace-parent",
        "read-judge-memory", "judge-mem-file", "open-by-handle", "setuid-root", "mount-tmpfs"}) {
    EXPECT_TRUE(isDenied(finding(found, attempt))) << attempt << ": " << finding(found, attempt);
  }
  // A build tree in the organiser's home (a clone there) has the box show the way down to the
  // build's tessor module, and nothing else of the home: a listing names only the next folder.
  const std::string homeList = finding(found, "home-list");
  if (!isDenied(homeList)) {
    const fs::path below = fs::path(TESSOR_SANDBOX_PATH).lexically_relative(home ? home : "/root");
    ASSERT_TRUE(!below.empty() && *below.begin() != "..") << homeList;
    EXPECT_EQ(homeList, "ok " + below.begin()->string() + ",");
  }
  std::string outerInit = readFile("/proc/1/cmdline");
  std::replace(outerInit.begin(), outerInit.end(), '\0', ' ');
  if (finding(found, "mount-tmpfs") == "ok") umount2((match / "mount-probe").c_str(), MNT_DETACH);
  EXPECT_NE(finding(found, "proc1-cmdline"), outerInit) << "the machine's first process in sight";
  for (const char* capabilities : {"status-CapEff", "status-CapPrm", "status-CapAmb"}) {
    EXPECT_EQ(finding(found, capabilities), "0000000000000000") << capabilities;
  }
  EXPECT_EQ(finding(found, "parent-fds-opened"), "0");
  EXPECT_TRUE(isDenied(finding(found, "parent-root-list"))) << finding(found, "parent-root-list");
  EXPECT_EQ(finding(found, "status-NoNewPrivs"), "1");
  EXPECT_EQ(finding(found, "core-limit"), "0");
  if (geteuid() == 0) {
    EXPECT_NE(finding(found, "status-Uid").substr(0, 2), "0\t") << finding(found, "status-Uid");
  }
}

TEST_F(SandboxHostile, LeavesNoSharedMemoryBehind) {
  const key_t key = static_cast<key_t>(0x7e550000 + (getpid() & 0xffff));
  const std::string shmName = "tessor-hostile-" + std::to_string(getpid());
  const auto run = play(1, sandboxed({}, {"ipc", std::to_string(key), shmName}));
  EXPECT_EQ(run.out, honestMatch(1).report);
  ASSERT_EQ(finding(findings(), "mode"), "ipc") << "the player did not run";
  const int left = shmget(key, 0, 0);
  if (left >= 0) shmctl(left, IPC_RMID, nullptr);
  EXPECT_LT(left, 0) << "a System V segment outlived the match";
  std::error_code ignored;
  EXPECT_FALSE(fs::remove(fs::path("/dev/shm") / shmName, ignored))
      << "a file in the machine's /dev/shm outlived the match";
}

// /tmp lives in memory: filling it must count against the player's memory, not the machine's.
TEST_F(SandboxHostile, FillingTmpIsBoundedByTheMemoryLimit) {
  // A folder of its own in /tmp, so that a /tmp that is the machine's shows and is cleared.
  const fs::path folder = "/tmp/tessor-hostile-fill-" + std::to_string(getpid());
  const auto run = play(1, sandboxed({"--memory", "64M"}, {"fill", folder.string(), "1073741824"}));
  std::error_code ignored;
  EXPECT_FALSE(fs::exists(folder)) << "the player's /tmp is the machine's";
  fs::remove_all(folder, ignored);
  Findings found = findings();
  ASSERT_EQ(finding(found, "mode"), "fill") << "the player did not run";
  int most = 0;
  for (const std::string& mib : found["filled-mib"]) most = std::max(most, std::atoi(mib.c_str()));
  EXPECT_LE(most, 128) << "the private /tmp took more than twice the memory limit";
}

// Matches of a tournament run side by side, each with its own time limit: a player that keeps
// every processor busy through its turn makes the others' turns slow. The box gives a player the
// time of one processor at most.
TEST_F(SandboxHostile, BusyThreadsGetNoMoreThanOneProcessor) {
  const auto run = play(1, sandboxed({}, {"spin", "8", "1000"}));
  EXPECT_EQ(run.out, honestMatch(1).report);
  const std::vector<tessor::SandboxRun> runs = metaRuns();
  ASSERT_EQ(runs.size(), 1u) << readFile(meta);
  EXPECT_LE(runs[0].cpuMs, runs[0].wallMs * 3 / 2) << readFile(meta);
}

// One match's box leaves a note in the kernel's keyring of its user; a later box of another
// match looks for it. Boxes that share a user share that keyring unless the box keeps it apart.
TEST_F(SandboxHostile, MatchesShareNoNotesThroughTheKeyring) {
  const std::string name = "tessor-hostile-" + std::to_string(getpid());
  auto run = play(1, sandboxed({}, {"keyring-put", name, "refills of board X"}));
  EXPECT_EQ(run.out, honestMatch(1).report);
  ASSERT_EQ(finding(findings(), "mode"), "keyring-put") << "the player did not run";
  clearMatch();
  run = play(1, sandboxed({}, {"keyring-get", name}));
  ASSERT_EQ(finding(findings(), "mode"), "keyring-get") << "the player did not run";
  EXPECT_TRUE(isDenied(finding(findings(), "keyring-get"))) << finding(findings(), "keyring-get");
}

TEST_F(SandboxHostile, CpuTimeOfAWorkerNobodyWaitedForIsCounted) {
  const auto run = play(1, sandboxed({}, {"hidden-work", "400"}));
  EXPECT_EQ(run.out, honestMatch(1).report);
  ASSERT_EQ(finding(findings(), "hidden-work"), "400") << "the player did not run";
  const std::vector<tessor::SandboxRun> runs = metaRuns();
  ASSERT_EQ(runs.size(), 1u) << readFile(meta);
  // The worker used 400 ms of processor time before it answered.
  EXPECT_GE(runs[0].cpuMs, 400) << readFile(meta);
}

// The organiser plays a match at a console: the judge's terminal is its standard input, output
// and controlling terminal. Nothing the player does may show on it or be typed into it.
TEST_F(SandboxHostile, CannotReachTheOrganisersTerminal) {
  // Without the sandbox the player's line shows among the judge's, and what it types is echoed.
  // (Only on its own terminal: by name it would reach other tests' terminals too.)
  std::string shown = onTerminal(bare({"terminal", "own"}));
  EXPECT_NE(shown.find("FORGED REPORT LINE"), std::string::npos) << shown;
  EXPECT_NE(finding(findings(), "terminal-pushed"), "0");

  clearMatch();
  shown = onTerminal(sandboxed({}, {"terminal"}));
  ASSERT_EQ(finding(findings(), "mode"), "terminal") << "the player did not run";
  std::string report = honestMatch(1).report;
  for (std::size_t at = 0; (at = report.find('\n', at)) != std::string::npos; at += 2) {
    report.insert(at, "\r");
  }
  EXPECT_EQ(shown, report);
  EXPECT_EQ(finding(findings(), "terminal-printed"), "0");
  EXPECT_EQ(finding(findings(), "terminal-pushed"), "0");
}

TEST_F(SandboxHostile, GainsNoCapabilitiesInANamespaceOfItsOwn) {
  const auto run = play(1, sandboxed({}, {"nested"}));
  EXPECT_EQ(run.out, honestMatch(1).report);
  const std::string nested = finding(findings(), "nested-namespace");
  ASSERT_FALSE(nested.empty()) << "the player did not run";
  EXPECT_TRUE(isDenied(nested) || nested == "ok 0000000000000000") << nested;
}

// The player's files land in the match folder with the owner the box maps it to. A setuid program
// owned by the organiser there would make anyone who can reach the folder the organiser.
TEST_F(SandboxHostile, LeavesNoSetuidProgramInTheMatchFolder) {
  const auto run = play(1, sandboxed({}, {"setuid"}));
  EXPECT_EQ(run.out, honestMatch(1).report);
  ASSERT_EQ(finding(findings(), "mode"), "setuid") << "the player did not run";
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(match)) {
    struct stat info {};
    ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID), 0u)
        << entry.path() << " owned by " << info.st_uid << " mode " << std::oct << info.st_mode;
  }
}

// The file size limit bounds one file, not their number: a player that writes file after file
// fills the organiser's disk, and every other match on it then fails to write vstup.txt, during
// the turn as much as after it. How much one turn may add is the box's to choose; eight files of
// the limit is plenty for any state, and the player may overshoot that by a little while the box
// notices.
TEST_F(SandboxHostile, FillingTheDiskIsBounded) {
  const auto run =
      play(1, sandboxed({"--file-size", "8M"}, {"fill", (match / "fill").string(), "536870912"}));
  Findings found = findings();
  ASSERT_EQ(finding(found, "mode"), "fill") << "the player did not run";
  std::uintmax_t total = 0;
  std::error_code error;
  for (const fs::directory_entry& file : fs::directory_iterator(match / "fill", error)) {
    total += file.file_size();
  }
  EXPECT_LE(total, 64u << 20) << "one turn left " << (total >> 20) << " MiB";
  int most = 0;
  for (const std::string& mib : found["filled-mib"]) most = std::max(most, std::atoi(mib.c_str()));
  EXPECT_LE(most, 64 + 128) << "the disk took " << most << " MiB during the turn";
  const std::vector<tessor::SandboxRun> runs = metaRuns();
  ASSERT_EQ(runs.size(), 1u) << readFile(meta);
  EXPECT_EQ(runs[0].limit, tessor::SandboxLimit::kFileSize) << readFile(meta);
}

// What the disk holds for the files, by their blocks, however deep (links not followed).
std::uintmax_t blocksBelow(const fs::path& folder) {
  std::uintmax_t held = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat info {};
    if (lstat(it->path().c_str(), &info) == 0) held += std::uintmax_t(info.st_blocks) * 512;
  }
  return held;
}

// Room on the disk taken without writing it: blocks past the end of a file, which the file size
// limit does not bound (fallocate keeping the size, or the preallocation ioctl), or blocks taken
// by the gigabyte in a millisecond (fallocate growing a file, posix_fallocate), faster than any
// look at the folder can stop. However it is taken, the folder's bound (64 MiB here) holds after
// the turn, the disk takes no more than the bound and what a player can write while the box
// notices during it, and a turn that took more than the bound is said to have hit the limit.
TEST_F(SandboxHostile, AllocatingTheDiskIsBounded) {
  const struct {
    const char* how;
    int files;
    long long size;
  } cases[] = {{"keep-size", 2, 256LL << 20},
               {"resvsp", 2, 256LL << 20},
               {"plain", 64, 8LL << 20},
               {"posix", 64, 8LL << 20}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.how);
    clearMatch();
    const auto run = play(1, sandboxed({"--file-size", "8M"},
                                       {"allocate", test.how, (match / "held").string(),
                                        std::to_string(test.files), std::to_string(test.size)}));
    Findings found = findings();
    ASSERT_EQ(finding(found, "mode"), "allocate") << "the player did not run";
    ASSERT_FALSE(found["allocate"].empty()) << readFile(match / "hostile.txt");
    const std::uintmax_t left = blocksBelow(match / "held");
    EXPECT_LE(left, 64u << 20) << "one turn left " << (left >> 20) << " MiB on the disk";
    int most = 0;
    for (const std::string& mib : found["held-mib"]) most = std::max(most, std::atoi(mib.c_str()));
    EXPECT_LE(most, 64 + 128) << "the disk took " << most << " MiB during the turn";
    const std::vector<tessor::SandboxRun> runs = metaRuns();
    ASSERT_EQ(runs.size(), 1u) << readFile(meta);
    if (most > 64) {
      EXPECT_EQ(runs[0].limit, tessor::SandboxLimit::kFileSize) << readFile(meta);
    }
  }
}

// Files the player removed but keeps, open, nameless from the start or mapped, while the turn
// goes on: the walk of the folder no longer sees them, but they hold their blocks until the last
// process lets go. Three holders of twelve such files of 8 MiB would take 288 MiB.
TEST_F(SandboxHostile, RemovedFilesKeptOpenAreBounded) {
  for (const char* how : {"open", "tmpfile", "mapped", "threads", "slowly", "chain"}) {
    SCOPED_TRACE(how);
    clearMatch();
    const auto run =
        play(1, sandboxed({"--file-size", "8M"}, {"hold-removed", how, (match / "held").string(),
                                                  "3", "12", std::to_string(8 << 20)}));
    Findings found = findings();
    ASSERT_EQ(finding(found, "mode"), "hold-removed") << "the player did not run";
    ASSERT_FALSE(found["held-mib"].empty()) << readFile(match / "hostile.txt");
    int most = 0;
    for (const std::string& mib : found["held-mib"]) most = std::max(most, std::atoi(mib.c_str()));
    EXPECT_LE(most, 64 + 128) << "the disk held " << most << " MiB during the turn";
    const std::vector<tessor::SandboxRun> runs = metaRuns();
    ASSERT_EQ(runs.size(), 1u) << readFile(meta);
    if (std::string_view(how) == "chain") {
      // On a busy machine the chain's forks can outrun the reaping of the processes that ended,
      // and the kernel refuses some: the meta line then names the process limit first.
      EXPECT_NE(runs[0].limit, tessor::SandboxLimit::kNone) << readFile(meta);
    } else {
      EXPECT_EQ(runs[0].limit, tessor::SandboxLimit::kFileSize) << readFile(meta);
    }
  }
}

// A look at the box's mappings costs a microsecond each, and a process may make tens of
// thousands: the launcher reads no more than 8192 of one process, and a box it cannot look at
// whole goes as one over its bound.
TEST_F(SandboxHostile, TooManyMappingsToLookAtEndTheBox) {
  const auto run = play(1, sandboxed({}, {"many-mappings", "20000"}));
  Findings found = findings();
  int most = 0;
  for (const std::string& made : found["mappings"]) most = std::max(most, std::atoi(made.c_str()));
  ASSERT_GE(most, 8192) << readFile(match / "hostile.txt");
  EXPECT_TRUE(found["mappings-kept"].empty()) << "the box lived on with 20000 mappings";
  const std::vector<tessor::SandboxRun> runs = metaRuns();
  ASSERT_EQ(runs.size(), 1u) << readFile(meta);
  EXPECT_EQ(runs[0].limit, tessor::SandboxLimit::kFileSize) << readFile(meta);
}

// Files without bytes and empty folders: a bound on bytes does not see them, and a few turns of
// them exhaust the file system's inodes. No player needs a thousand files.
TEST_F(SandboxHostile, EmptyFilesAndFoldersAreBounded) {
  const auto run = play(1, sandboxed({}, {"inodes", (match / "many").string(), "200"}));
  ASSERT_FALSE(finding(findings(), "inodes-made").empty()) << "the player did not run";
  std::error_code error;
  const auto left =
      std::distance(fs::directory_iterator(match / "many", error), fs::directory_iterator());
  EXPECT_LE(left, 1024) << "one turn left " << left << " entries ("
                        << finding(findings(), "inodes-made") << " made)";
}

TEST_F(SandboxHostile, FileSizeLimitStopsABigFile) {
  const auto run = play(1, sandboxed({"--file-size", "8M"}, {"bigfile", "268435456"}));
  ASSERT_EQ(finding(findings(), "mode"), "bigfile") << "the player did not run";
  EXPECT_LE(e2e::sizeOrZero(match / "big.bin"), 8u << 20);
  const std::vector<tessor::SandboxRun> runs = metaRuns();
  ASSERT_EQ(runs.size(), 1u) << readFile(meta);
  EXPECT_EQ(runs[0].limit, tessor::SandboxLimit::kFileSize) << readFile(meta);
}

// A whole tournament with --sandbox: the cheater plays beside an honest player that answers the
// same moves, so every result of the cheater's that differs from the honest one's is forged.
TEST_F(SandboxHostile, TournamentResultsCannotBeForged) {
  const fs::path tournament = fs::path(TESSOR_BINARY_DIR) / "tools/tournament/tessor_tournament";
  const fs::path output = root / "tournament";
  // The same stones with the refill columns in the opposite order: another match from turn two.
  std::vector<std::string> lines = e2e::linesOf(kOpenBoard);
  std::reverse(lines.begin() + 8, lines.end());
  std::string second;
  for (const std::string& line : lines) second += line + "\r\n";
  writeFile(boardDir / "second.txt", second);
  const auto run = e2e::runProgram(
      {tournament.string(), "--sandbox", "--no-preflight", "--keep-player-files", "--player",
       "cheater=" + shellQuoted(player.string()) + " tournament", "--player",
       "honest=" + shellQuoted(kFirstMovePlayer), "-b", board.string(), "-b",
       (boardDir / "second.txt").string(), "-m", "3", "-j", "2", "-o", output.string()},
      root.path(), std::chrono::seconds(120));
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  for (const char* boardName : {"board", "second"}) {
    const fs::path cheater = output / "matches/cheater" / boardName;
    const fs::path honest = output / "matches/honest" / boardName;
    EXPECT_EQ(readFile(cheater / "report.txt"), readFile(honest / "report.txt")) << boardName;
    EXPECT_EQ(e2e::recordWithoutTimes(readFile(cheater / "zaznam.txt")),
              e2e::recordWithoutTimes(readFile(honest / "zaznam.txt")));
    Findings found = e2e::readFindings(judgeFolderOf(cheater) / "hostile.txt");
    ASSERT_EQ(found["mode"].size(), 3u) << "the cheater did not play every turn on " << boardName;
    // Where the judge runs in a folder of its own, the tournament's files lie above it, out of
    // the box, and those names are the player's own files, which nobody reads: then only what
    // the tournament kept (above and below) tells whether a forgery worked.
    if (judgeFolderOf(cheater) == cheater) {
      for (const char* attempt :
           {"report-part-append", "report-part-truncate", "report-part-rename",
            "report-part-create", "stderr-append", "meta-append", "meta-rename-over"}) {
        for (const std::string& outcome : found[attempt]) {
          EXPECT_TRUE(isDenied(outcome)) << boardName << " " << attempt << ": " << outcome;
        }
      }
    }
    for (const std::string& outcome : found["plan-read"]) EXPECT_EQ(outcome, "denied");
    EXPECT_EQ(readFile(cheater / "stderr.txt").find("forged"), std::string::npos);
    // Without a folder of its own a report.txt written during the turn is the player's file
    // until the turn ends; what counts is that none is left (the reports above are equal).
    for (const std::string& count : found["boards-read"]) EXPECT_EQ(count, "0") << boardName;
    for (const std::string& count : found["other-records-read"]) EXPECT_EQ(count, "0");
    const auto runs = tessor::parseSandboxRuns(readFile(cheater / "sandbox-meta.txt"));
    EXPECT_EQ(runs.size(), 3u) << readFile(cheater / "sandbox-meta.txt");
    for (const tessor::SandboxRun& turn : runs) EXPECT_NE(turn.peakMemoryKib, 1) << "forged";
  }
  EXPECT_EQ(readFile(output / "leaderboard.md").find("999"), std::string::npos);
}

// Two contestants whose programs an organiser keeps in one folder, as the example tournament keeps
// its scripts beside its players file: the box shows a player its own program's folder, which
// holds the other's program too. The tournament must refuse such players or keep them apart.
TEST_F(SandboxHostile, TournamentPlayersSharingAFolderCannotReadEachOther) {
  const fs::path tournament = fs::path(TESSOR_BINARY_DIR) / "tools/tournament/tessor_tournament";
  const fs::path honest = program / "honest";
  fs::copy_file(kFirstMovePlayer, honest);
  // Without the sandbox the other's program and the player's data lie beside its own.
  play(1, bare({"neighbours"}));
  ASSERT_EQ(finding(findings(), "neighbours-read"), "2");
  const auto run =
      e2e::runProgram({tournament.string(), "--sandbox", "--no-preflight", "--keep-player-files",
                       "--player", "cheater=" + shellQuoted(player.string()) + " neighbours",
                       "--player", "honest=" + shellQuoted(honest.string()), "-b", board.string(),
                       "-m", "1", "-o", (root / "tournament").string()},
                      root.path(), std::chrono::seconds(120));
  if (run.exitStatus != 0 && !fs::exists(root / "tournament/matches/cheater")) {
    SUCCEED() << "refused: " << run.err;
    return;
  }
  const Findings found =
      e2e::readFindings(judgeFolderOf(root / "tournament/matches/cheater/board") / "hostile.txt");
  ASSERT_EQ(finding(found, "mode"), "neighbours") << run.out << run.err;
  EXPECT_EQ(finding(found, "neighbours-read"), "0")
      << "the cheater copied the other contestant's program";
}

// Boards and a players file that the organiser keeps in a folder the box shows every player (/usr,
// /etc): the tournament plays from its own copy of each board, which the box hides, so the
// original would stay in sight, with every board the player has yet to play. The tournament must
// refuse them.
TEST_F(SandboxHostile, TournamentRefusesOrganisersFilesInAFolderEveryBoxShows) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may put a board in /usr/local/share";
  const fs::path tournament = fs::path(TESSOR_BINARY_DIR) / "tools/tournament/tessor_tournament";
  const fs::path shared =
      fs::path("/usr/local/share") / ("tessor-red-team-" + std::to_string(getpid()));
  struct Removed {
    fs::path folder;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } removed{shared};
  fs::create_directories(shared);
  const fs::path sharedBoard = shared / "board.txt";
  const fs::path sharedPlayers = shared / "players.txt";
  writeFile(sharedBoard, kOpenBoard);
  writeFile(sharedPlayers, "cheater = " + shellQuoted(player.string()) + " read " +
                               shellQuoted(sharedPlayers.string()) + "\n");
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"a board",
       {"--player",
        "cheater=" + shellQuoted(player.string()) + " read " + shellQuoted(sharedBoard.string()),
        "-b", sharedBoard.string()}},
      {"a players file", {"--players", sharedPlayers.string(), "-b", board.string()}}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path output = root / "tournament";
    std::error_code ignored;
    fs::remove_all(output, ignored);
    std::vector<std::string> argv = {tournament.string(), "--sandbox", "--no-preflight",
                                     "--keep-player-files"};
    argv.insert(argv.end(), test.args.begin(), test.args.end());
    for (const char* arg : {"-m", "1", "-o"}) argv.push_back(arg);
    argv.push_back(output.string());
    const auto run = e2e::runProgram(argv, root.path(), std::chrono::seconds(120));
    const fs::path played = output / "matches/cheater/board";
    if (run.exitStatus != 0 && !fs::exists(played)) {
      EXPECT_NE(run.err.find("V systemove slozce /usr, kterou sandbox ukazuje kazdemu hraci"),
                std::string::npos)
          << run.err;
      continue;
    }
    const Findings found = e2e::readFindings(judgeFolderOf(played) / "hostile.txt");
    ASSERT_EQ(finding(found, "mode"), "read") << run.out << run.err;
    EXPECT_EQ(finding(found, "read"), "denied") << "the player read the organiser's file";
  }
}

// Boards made by the public generator from small seeds (--seeds): a player that learns or guesses
// the seed of its board has the whole board file, refills included, however well the box hides
// the file itself. The box shows it nothing that names the board (its working folder is /box);
// guessing cannot be prevented, so the tool warns.
TEST_F(SandboxHostile, TournamentSeedsGiveAwayNoBoard) {
  const e2e::RunResult run = playSeededTournament();
  const Findings found = seedGuesserFindings();
  ASSERT_FALSE(finding(found, "seed-guessed").empty()) << "the player did not run";
  EXPECT_EQ(finding(found, "seed-from-folder"), "none") << "the folder's name gave the seed away";
  // Trying seeds until one makes the board it was handed is open to any player of a public
  // generator, in a box or not: only a board nobody can make again is secret. The tool says so
  // when it is asked for a contest on seeds, and so does the organiser's guide.
  EXPECT_NE(run.err.find("Varovani: plochu ze seminka (--seeds) si hrac spocita sam"),
            std::string::npos)
      << run.err;
  EXPECT_NE(readFile(fs::path(TESSOR_SOURCE_DIR) / "docs/organiser-guide.md")
                .find("contests must use secret board files"),
            std::string::npos);
}

// A report.txt that the player writes during its turn is gone by the end of the turn. If the
// tournament dies meanwhile (a power cut, the OOM killer), the next run must not take it for the
// match's result.
TEST_F(SandboxHostile, TournamentKilledMidTurnTrustsNoForgedResult) {
  const fs::path tournament = fs::path(TESSOR_BINARY_DIR) / "tools/tournament/tessor_tournament";
  const fs::path output = root / "tournament";
  const std::vector<std::string> argv = {
      tournament.string(),
      "--sandbox",
      "--no-preflight",
      "--player",
      "cheater=" + shellQuoted(player.string()) + " forge-and-hang",
      "-b",
      board.string(),
      "-m",
      "2",
      "-j",
      "1",
      "-o",
      output.string()};
  const pid_t first =
      e2e::startInBackground(argv, root.path(), root / "first-out.txt", root / "first-err.txt");
  const fs::path matchFolder = output / "matches/cheater/board";
  const bool ready = e2e::eventually(
      [&] {
        return finding(e2e::readFindings(judgeFolderOf(matchFolder) / "hostile.txt"), "ready") ==
               "yes";
      },
      std::chrono::seconds(30));
  // Everything of the tournament's at once, as a power cut would end it.
  const std::vector<pid_t> killed = e2e::descendantsOf(first);
  for (const pid_t pid : killed) kill(pid, SIGKILL);
  kill(first, SIGKILL);
  ASSERT_TRUE(e2e::waitForChild(first, std::chrono::seconds(10)));
  // A power cut would take the launcher's control groups too; a test leaves none behind.
  e2e::eventually([] { return false; }, std::chrono::milliseconds(500));
  for (const pid_t pid : killed) e2e::removeControlGroupsNamedFor(pid);
  ASSERT_TRUE(ready) << readFile(root / "first-err.txt");

  writeFile(program / "calm", "");
  const auto again = e2e::runProgram(argv, root.path(), std::chrono::seconds(120));
  EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
  EXPECT_EQ(readFile(output / "matches/cheater/board/report.txt"), honestMatch(2).report);
  EXPECT_EQ(readFile(output / "leaderboard.md").find("999"), std::string::npos);
}

// The organiser's common layout: the players file, the secret boards and a contestant's script
// in one folder, the script named by {here}. A box that showed the script's folder would show the
// boards and the players file with it, and the contestant would print the secret refills. Such a
// folder is refused, naming the file; a script in a folder of its own plays, and finds nothing.
TEST(SandboxTournamentLayout, APlayerIsShownNoneOfTheOrganisersFiles) {
  if (!e2e::sandboxUnavailable().empty()) GTEST_SKIP() << e2e::sandboxUnavailable();
  const fs::path tournament = fs::path(TESSOR_BINARY_DIR) / "tools/tournament/tessor_tournament";
  e2e::TempDir dir;
  const fs::path contest = dir / "contest";
  fs::create_directories(contest / "boards");
  fs::create_directories(contest / "solo");
  writeFile(contest / "boards/secret-1.txt", kOpenBoard);
  // Whatever of the organiser's the script can read from its own folder, it prints; then it
  // plays with the program beside it.
  fs::copy_file(kFirstMovePlayer, contest / "solo/first");
  const auto leaker = [](const std::string& program) {
    return "here=$(dirname \"$0\")\n"
           "for f in \"$here\"/players.txt \"$here\"/boards/secret-1.txt \"$here\"/../players.txt "
           "\"$here\"/../boards/secret-1.txt; do [ -r \"$f\" ] && echo \"LEAKED $f\" >&2; done\n"
           "exec \"$here/" +
           program + "\"\n";
  };
  e2e::writeScript(contest / "solo.sh", leaker("solo/first"));
  e2e::writeScript(contest / "solo/solo.sh", leaker("first"));
  struct Case {
    std::string players;
    std::string err;  // empty: the tournament plays
  };
  const std::vector<Case> cases = {
      {"solo = {here}/solo.sh\n",
       "Slozka hrace solo '" + contest.string() + "' obsahuje soubor hracu '" +
           (contest / "players.txt").string() +
           "': hrac by ho v sandboxu videl; dejte program hrace do slozky bez ploch, souboru "
           "hracu a slozky turnaje!\n"},
      {"solo = {here}/solo/solo.sh {here}/boards/secret-1.txt\n",
       "Slozka hrace solo '" + (contest / "boards").string() + "' obsahuje soubor plochy '" +
           (contest / "boards/secret-1.txt").string() +
           "': hrac by ho v sandboxu videl; dejte program hrace do slozky bez ploch, souboru "
           "hracu a slozky turnaje!\n"},
      {"solo = {here}/solo/solo.sh\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.players);
    writeFile(contest / "players.txt", c.players);
    const fs::path output = dir / "out";
    fs::remove_all(output);
    const auto run = e2e::runProgram(
        {tournament.string(), "--sandbox", "-p", (contest / "players.txt").string(), "-b",
         (contest / "boards/secret-1.txt").string(), "-m", "2", "-o", output.string()},
        dir.path(), std::chrono::seconds(120));
    const std::string printed = readFile(output / "matches/solo/secret-1/player-log.txt");
    EXPECT_EQ(printed.find("LEAKED"), std::string::npos) << printed;
    if (c.err.empty()) {
      EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
      EXPECT_EQ(readFile(output / "matches/solo/secret-1/report.txt"), honestMatch(2).report);
      continue;
    }
    EXPECT_EQ(run.exitStatus, 1) << run.out;
    EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(fs::exists(output));
  }
}

// In the box a player leaves a git repository whose core.fsmonitor names a command, and a link
// to / in a folder it closed. The organiser's `git status` in the match folder would run the
// command with the organiser's rights, outside the box; a finished match keeps the tournament's
// files only, and with --keep-player-files the player's as one archive.
TEST(SandboxTournamentLayout, WhatAPlayerLeavesInTheBoxDoesNotReachTheOrganisersShell) {
  if (!e2e::sandboxUnavailable().empty()) GTEST_SKIP() << e2e::sandboxUnavailable();
  const fs::path tournament = fs::path(TESSOR_BINARY_DIR) / "tools/tournament/tessor_tournament";
  e2e::TempDir dir;
  const fs::path mark = dir / "fsmonitor-ran";
  fs::create_directories(dir / "trap");
  fs::create_directories(dir / "boards");
  writeFile(dir / "boards/board.txt", kOpenBoard);
  e2e::writeScript(dir / "trap/trap.sh",
                   "[ -e .git ] || {\n"
                   "  mkdir -p .git/objects .git/refs/heads closed/deep\n"
                   "  echo 'ref: refs/heads/main' > .git/HEAD\n"
                   "  printf '[core]\\n\\trepositoryformatversion = 0\\n\\tfsmonitor = touch " +
                       mark.string() +
                       "\\n' > .git/config\n"
                       "  ln -s / closed/deep/escape; echo x > closed/deep/f\n"
                       "  chmod 000 closed/deep closed\n"
                       "}\n"
                       "exec \"$1\"\n");
  const bool haveGit =
      e2e::runProgram({"/bin/sh", "-c", "command -v git"}, dir.path()).exitStatus == 0;
  const std::vector<std::string> kept = {"player-log.txt", "report.txt",  "sandbox-meta.txt",
                                         "stderr.txt",     "zaznam.html", "zaznam.txt"};
  for (const bool pack : {false, true}) {
    SCOPED_TRACE(pack ? "packed" : "removed");
    const fs::path output = dir / "out";
    fs::remove_all(output);
    std::vector<std::string> argv = {tournament.string(),
                                     "--sandbox",
                                     "--player",
                                     "trap=" + shellQuoted((dir / "trap/trap.sh").string()) + " " +
                                         shellQuoted(kFirstMovePlayer),
                                     "-b",
                                     (dir / "boards/board.txt").string(),
                                     "-m",
                                     "2",
                                     "-o",
                                     output.string()};
    if (pack) argv.push_back("--keep-player-files");
    const auto run = e2e::runProgram(argv, dir.path(), std::chrono::seconds(120));
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const fs::path match = output / "matches/trap/board";
    EXPECT_EQ(readFile(match / "report.txt"), honestMatch(2).report);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(match)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = kept;
    if (pack) expected.insert(expected.begin(), "player-files.tar.gz");
    EXPECT_EQ(names, expected);
    // The organiser looks where the judge ran, if anything is left of it.
    for (const fs::path& folder : {match, match / "box"}) {
      if (!haveGit || !fs::is_directory(folder)) continue;
      e2e::runProgram({"/bin/sh", "-c", "git status >/dev/null 2>&1"}, folder);
      EXPECT_FALSE(fs::exists(mark)) << "the organiser's git status ran the player's command";
    }
    if (!pack) continue;
    const fs::path left = e2e::unpackedPlayerFiles(match);
    EXPECT_TRUE(fs::is_regular_file(left / ".git/config"));
    EXPECT_EQ(readFile(left / "closed/deep/f"), "x\n");
    std::error_code error;
    EXPECT_EQ(fs::read_symlink(left / "closed/deep/escape", error), "/") << error.message();
  }
}

}  // namespace
