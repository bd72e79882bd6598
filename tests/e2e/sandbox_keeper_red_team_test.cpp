// End-to-end tests of the keeper of a match slot (tools/sandbox/keeper_linux.h) against a hostile
// contestant in its box (players/sandbox_keeper_red_team.cpp) and against processes outside that
// try to use the keeper: a request of a process that is not its slot's launcher, an accomplice
// that is another local user, the keeper killed in the middle of a turn, a second match on the
// same keeper, and what a turn or a match leaves for the next one on the keeper. The keeper is
// started as the tournament's runner starts one (sandbox_keeper_slot.h), and every match is
// played through the real judge and launcher in a fresh folder.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "files/sandbox_run_file.h"
#include "sandbox_hostile_support.h"
#include "sandbox_keeper_slot.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using e2e::finding;
using e2e::Findings;
using e2e::isDenied;
using e2e::KeeperSlot;
using e2e::readFile;
using e2e::shellQuoted;
using e2e::writeFile;

const std::string kKeeperPlayer =
    std::string(TESSOR_TEST_PLAYER_DIR) + "/test_player_sandbox_keeper_red_team";
constexpr char kKeeperFolder[] = "/run/tessor-sandbox-keepers";
// The player's copy: its name is what /proc/PID/comm shows of it outside the box, this test
// program's own, apart from the players of tests that run beside it.
const std::string kPlayerName = "keeperred" + std::to_string(getpid() % 100000);
const std::string kNoAnswer = "Nelze otevrit soubor vystup.txt, zvoleny prikaz ho nevytvoril!";

// The processes outside the boxes whose command is the player's copy.
std::vector<pid_t> playerProcesses() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    if (std::getline(comm, command) && command == kPlayerName) found.push_back(std::stoi(name));
  }
  return found;
}

bool descendsFrom(pid_t pid, pid_t ancestor) {
  for (pid_t up = e2e::parentPid(pid); up > 1; up = e2e::parentPid(up)) {
    if (up == ancestor) return true;
  }
  return false;
}

// How often a process has gone to sleep of its own: a keeper waiting in poll for a launcher adds
// none, one that runs a turn many.
long long voluntarySwitches(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stoll(line.substr(24));
  }
  return -1;
}

// A request as a launcher sends it to its keeper: one message of numbers (8 bytes each, the
// machine's order) and counted texts, and the working folder as a descriptor.
class RequestBytes {
 public:
  RequestBytes() { bytes_.push_back('R'); }
  void number(std::int64_t value) {
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void text(const std::string& value) {
    number(static_cast<std::int64_t>(value.size()));
    bytes_ += value;
  }
  void texts(const std::vector<std::string>& values) {
    number(static_cast<std::int64_t>(values.size()));
    for (const std::string& value : values) text(value);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// What a keeper answered to a request sent on its socket: the tag of each message until it closed
// the connection (or 10 s passed), "!" for a connection reset, or why the request could not be
// sent.
struct KeeperReplies {
  std::string tags;
  std::string error;
};

//
// As a launcher does, each message is looked at (MSG_PEEK) before it is read; with `readLate` the
// first is only looked at 50 ms after the request went, when the keeper has long decided, as a
// launcher that the scheduler stops there would.
KeeperReplies sendRawRequest(const std::string& keeperName, const std::vector<std::string>& args,
                             const fs::path& workingFolder, bool readLate = false) {
  KeeperReplies replies;
  const int connection = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = std::string(kKeeperFolder) + "/" + keeperName;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    replies.error = std::string("connect: ") + std::strerror(errno);
    close(connection);
    return replies;
  }
  cpu_set_t processors;
  sched_getaffinity(0, sizeof processors, &processors);
  rlimit limits[RLIM_NLIMITS];
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
    getrlimit(static_cast<__rlimit_resource>(resource), &limits[resource]);
  }
  RequestBytes request;
  request.number(022);
  request.text(std::string(reinterpret_cast<const char*>(&processors), sizeof processors));
  request.number(getpriority(PRIO_PROCESS, 0));
  request.number(sched_getscheduler(0));
  request.number(0);
  request.text(std::string(reinterpret_cast<const char*>(limits), sizeof limits));
  request.texts(args);
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable)
    environment.emplace_back(*variable);
  request.texts(environment);
  const int folder = open(workingFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  iovec part{const_cast<char*>(request.bytes().data()), request.bytes().size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &folder, sizeof folder);
  if (sendmsg(connection, &message, MSG_NOSIGNAL) < 0) {
    replies.error = std::string("send: ") + std::strerror(errno);
  }
  close(folder);
  if (readLate) std::this_thread::sleep_for(50ms);
  for (;;) {
    pollfd ready{connection, POLLIN, 0};
    if (poll(&ready, 1, 10'000) <= 0) break;
    char first = 0;
    if (recv(connection, &first, 1, MSG_PEEK | MSG_TRUNC) < 0) {
      replies.tags += '!';
      break;
    }
    alignas(cmsghdr) char fds[CMSG_SPACE(sizeof(int) * 4)] = {};
    iovec into{&first, 1};
    msghdr got{};
    got.msg_iov = &into;
    got.msg_iovlen = 1;
    got.msg_control = fds;
    got.msg_controllen = sizeof fds;
    const ssize_t size = recvmsg(connection, &got, MSG_CMSG_CLOEXEC);
    if (size < 0) replies.tags += '!';
    if (size <= 0) break;
    for (cmsghdr* h = CMSG_FIRSTHDR(&got); h != nullptr; h = CMSG_NXTHDR(&got, h)) {
      const std::size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
        close(fd);
      }
    }
    replies.tags += first;
  }
  close(connection);
  return replies;
}

class SandboxKeeperRedTeam : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::sandboxUnavailable().empty()) GTEST_SKIP() << e2e::sandboxUnavailable();
    if (geteuid() != 0) GTEST_SKIP() << "a keeper is root's";
    for (const fs::path& folder : {match, other, program}) makeFolder(folder);
    for (const fs::path& folder : {match, other}) writeFile(folder / "board.txt", e2e::kOpenBoard);
    fs::copy_file(kKeeperPlayer, program / kPlayerName);
    keeper = std::make_unique<KeeperSlot>(e2e::kSandboxPath);
    ASSERT_TRUE(keeper->started()) << "no keeper could be started";
  }

  static void makeFolder(const fs::path& folder) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }

  std::string sandboxed(const std::vector<std::string>& args,
                        const std::vector<std::string>& options = {}) const {
    std::string line = shellQuoted(e2e::kSandboxPath) + " --program " + shellQuoted(program);
    for (const std::string& option : options) line += " " + shellQuoted(option);
    line += " --meta meta.txt -- " + shellQuoted((program / kPlayerName).string());
    for (const std::string& arg : args) line += " " + shellQuoted(arg);
    return line;
  }

  // The environment of a job line of the keeper's slot.
  std::vector<std::string> jobEnvironment() const {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (!std::string(*variable).starts_with(e2e::kKeeperVariable))
        environment.emplace_back(*variable);
    }
    environment.push_back(keeper->variable());
    return environment;
  }

  // A match in `folder` with the keeper's name in the judge's environment, announced to the
  // keeper as its slot's job unless `announce` is false; the judge started after `prefix` (a
  // wrapper of the organiser's), whose first process is the job. Like the runner's next job, it
  // starts once the keeper has said the slot is idle.
  e2e::RunResult play(const fs::path& folder, int moves, const std::string& command,
                      bool announce = true, const std::vector<std::string>& prefix = {}) const {
    keeper->awaitIdle();
    testing_support::RunOptions options;
    options.timeout = 90s;
    options.environment = jobEnvironment();
    options.onStarted = [&](pid_t judge) {
      if (announce) keeper->announceJob(judge);
    };
    std::vector<std::string> argv = prefix;
    for (const std::string& word : {std::string(TESSOR_JUDGE_PATH), std::string("board.txt"),
                                    std::to_string(moves), command}) {
      argv.push_back(word);
    }
    return testing_support::run(argv, folder, options);
  }

  static Findings findingsIn(const fs::path& folder) {
    return e2e::readFindings(folder / "keeper.txt");
  }

  static std::vector<tessor::SandboxRun> metaRuns(const fs::path& folder) {
    return tessor::parseSandboxRuns(readFile(folder / "meta.txt"));
  }

  static std::string honestReport(int moves) {
    e2e::TempDir dir;
    writeFile(dir / "board.txt", e2e::kOpenBoard);
    return e2e::runJudge(dir.path(), {"board.txt", std::to_string(moves), e2e::kFirstMovePlayer})
        .out;
  }

  e2e::TempDir root;
  const fs::path match = root / "match";
  const fs::path other = root / "other";
  const fs::path program = root / "program";
  std::unique_ptr<KeeperSlot> keeper;
};

// From its box the player finds nothing that leads to the keeper: no variable, no descriptor, no
// socket the kernel lists, no mount, no process, no folder, and it cannot make a socket at all.
TEST_F(SandboxKeeperRedTeam, ABoxFindsNoWayToItsKeeper) {
  const long long before = voluntarySwitches(keeper->pid());
  const auto run = play(match, 2, sandboxed({"reach"}));
  EXPECT_EQ(run.out, honestReport(2)) << run.err;
  EXPECT_GT(voluntarySwitches(keeper->pid()), before) << "the keeper ran no turn";
  const Findings found = findingsIn(match);
  ASSERT_EQ(found.count("variables"), 1u) << readFile(match / "keeper.txt");
  for (const char* key : {"variables", "descriptors", "unix-sockets", "processes"}) {
    for (const std::string& value : found.at(key)) EXPECT_EQ(value, "none") << key;
  }
  for (const std::string& value : found.at("keeper-mount")) EXPECT_EQ(value, "none");
  for (const char* key : {"keeper-folder", "init-descriptors", "init-environment", "init-trace",
                          "init-signal", "socket", "socketpair"}) {
    ASSERT_EQ(found.count(key), 1u) << key;
    for (const std::string& value : found.at(key)) EXPECT_TRUE(isDenied(value)) << key << value;
  }
  if (found.count("run-entry") != 0) {
    for (const std::string& entry : found.at("run-entry")) {
      EXPECT_EQ(entry.find("keeper"), std::string::npos) << entry;
    }
  }
}

// A request on the keeper's socket is served only for a root process below the job line that the
// runner said the slot runs now: the test's own process (root, and the one that started the
// keeper) is refused while another job runs, while the slot is idle, as an ended job's shell and
// under a pid whose start time is not its own; announced as the slot's job with its start time it
// is served, which shows the refused requests were ones the keeper would have run.
TEST_F(SandboxKeeperRedTeam, OnlyTheLauncherOfTheSlotsJobIsServed) {
  const std::vector<std::string> turn = {"--program", program.string(), "--",
                                         (program / kPlayerName).string(), "reach"};
  writeFile(match / "vstup.txt", "1\n" + e2e::kOpenBoard.substr(0, 72));
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  const long long endedStart = e2e::processStartTime(ended);
  waitpid(ended, nullptr, 0);
  const pid_t self = getpid();
  const long long selfStart = e2e::processStartTime(self);
  const pid_t unrelated = fork();
  if (unrelated == 0) {
    pause();
    _exit(0);
  }
  struct Forgery {
    const char* what;
    std::string control;  // what the runner said last
  };
  const Forgery forgeries[] = {
      {"another job runs",
       "job " + std::to_string(unrelated) + " " + std::to_string(e2e::processStartTime(unrelated))},
      {"the slot is idle", "idle"},
      {"an ended job", "job " + std::to_string(ended) + " " + std::to_string(endedStart)},
      {"this pid with another start time",
       "job " + std::to_string(self) + " " + std::to_string(selfStart + 1)},
      {"garbage from the runner", "job " + std::to_string(self)},
  };
  for (const Forgery& forgery : forgeries) {
    keeper->tell(forgery.control + "\n");
    const KeeperReplies replies = sendRawRequest(keeper->name(), turn, match);
    EXPECT_EQ(replies.error, "") << forgery.what;
    EXPECT_EQ(replies.tags.find_first_of("BA"), std::string::npos) << forgery.what;
    EXPECT_FALSE(fs::exists(match / "keeper.txt")) << forgery.what << ": the keeper ran it";
  }
  kill(unrelated, SIGKILL);
  waitpid(unrelated, nullptr, 0);
  keeper->announceJob(self);
  const KeeperReplies served = sendRawRequest(keeper->name(), turn, match);
  EXPECT_EQ(served.tags, "BA") << served.error;
  EXPECT_TRUE(fs::exists(match / "keeper.txt")) << "the request the keeper took did not run";
}

// A launcher that the keeper refuses (its judge is not the slot's job: the slot is idle, or the
// runner has not named the job yet) plays the turn by itself, as a judge run by hand does: the
// refusal is no failure of the box.
TEST_F(SandboxKeeperRedTeam, ATurnTheKeeperRefusesIsPlayedByItsLauncher) {
  const auto run = play(match, 2, sandboxed({"reach"}), false);
  EXPECT_EQ(run.out, honestReport(2)) << run.err;
  EXPECT_EQ(run.err.find("spravce prostoru"), std::string::npos) << run.err;
}

// A refusal is a whole message and then the connection's end, never a reset: a launcher that
// reads it a moment after the keeper has refused must read a refusal, and run its turn itself,
// rather than find the connection reset and take that for the keeper's end in the middle of its
// turn (the launcher looks at a message before it reads it, and a reset between the two loses the
// refusal: ARefusedLauncherNeverTakesTheRefusalForTheKeepersEnd). Refused as a request by hand from
// a root process that is not the slot's job, and as a launcher whose judge is in a mount namespace
// of its own.
TEST_F(SandboxKeeperRedTeam, ARefusalIsReadToItsEndNotReset) {
  const std::vector<std::string> turn = {"--program", program.string(), "--",
                                         (program / kPlayerName).string(), "reach"};
  keeper->announceIdle();
  const KeeperReplies idle = sendRawRequest(keeper->name(), turn, match, true);
  EXPECT_EQ(idle.error, "");
  EXPECT_EQ(idle.tags, "N") << "\"!\": the connection was reset";
  const pid_t inOwnNamespace = fork();
  if (inOwnNamespace == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(2);
    const KeeperReplies own = sendRawRequest(keeper->name(), turn, match, true);
    _exit(own.tags == "N" ? 0 : own.tags == "!" ? 3 : 4);
  }
  keeper->announceJob(inOwnNamespace);
  int status = 0;
  waitpid(inOwnNamespace, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "no mount namespace of its own here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the connection was reset; 4: not refused";
  EXPECT_FALSE(fs::exists(match / "keeper.txt"));
}

// Many turns the keeper refuses, side by side on three slots so that the keeper's refusal and the
// launcher's reading of it meet in every order: each launcher must take the refusal for one and
// play its turn itself, never for the keeper's end in the middle of a turn (which loses the match
// with no answer). The race is narrow: this can catch it, not rule it out.
TEST_F(SandboxKeeperRedTeam, ARefusedLauncherNeverTakesTheRefusalForTheKeepersEnd) {
  constexpr int kSlots = 3;
  constexpr int kTurns = 30;
  const std::vector<std::string> environment = jobEnvironment();
  std::vector<std::unique_ptr<KeeperSlot>> slots;
  for (int slot = 1; slot < kSlots; ++slot) {
    slots.push_back(std::make_unique<KeeperSlot>(e2e::kSandboxPath));
    ASSERT_TRUE(slots.back()->started());
  }
  const auto slotKeeper = [&](int slot) -> const KeeperSlot& {
    return slot == 0 ? *keeper : *slots[static_cast<std::size_t>(slot - 1)];
  };
  std::vector<std::string> failures[kSlots];
  std::vector<std::thread> players;
  for (int slot = 0; slot < kSlots; ++slot) {
    const fs::path folder = root / ("slot" + std::to_string(slot));
    makeFolder(folder);
    writeFile(folder / "board.txt", e2e::kOpenBoard);
    players.emplace_back([&, slot, folder] {
      testing_support::RunOptions options;
      options.timeout = 90s;
      options.environment = environment;
      options.environment->back() = slotKeeper(slot).variable();
      for (int turn = 0; turn < kTurns; ++turn) {
        const auto run = testing_support::run(
            {TESSOR_JUDGE_PATH, "board.txt", "1", sandboxed({"look", "nothing"})}, folder, options);
        if (run.err.find("spravce prostoru") != std::string::npos) {
          failures[slot].push_back(run.out + run.err);
        }
      }
    });
  }
  for (std::thread& player : players) player.join();
  for (const auto& slot : failures) {
    EXPECT_TRUE(slot.empty()) << slot.size() << " of " << kTurns << " refused turns failed:\n"
                              << slot.front();
  }
}

// Another local user (the accomplice of a player) cannot list the keepers nor connect to one,
// whatever the player told it: the keepers' folder is root's alone.
TEST_F(SandboxKeeperRedTeam, AnAccompliceOutsideCannotReachTheKeeper) {
  if (!fs::exists("/usr/sbin/useradd") || !fs::exists("/usr/sbin/userdel")) {
    GTEST_SKIP() << "no useradd or userdel here";
  }
  const std::string name = "tessor-keeper-accomplice-" + std::to_string(getpid() % 100000);
  const auto made = e2e::runProgram({"/usr/sbin/useradd", "--system", "--no-create-home",
                                     "--user-group", "--shell", "/usr/sbin/nologin", name},
                                    "/", std::chrono::seconds(30));
  const passwd* account = made.exitStatus == 0 ? getpwnam(name.c_str()) : nullptr;
  ASSERT_NE(account, nullptr) << made.err;
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  const pid_t accomplice = fork();
  if (accomplice == 0) {
    close(results[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(2);
    }
    std::string seen;
    const int folder = open(kKeeperFolder, O_RDONLY | O_DIRECTORY);
    seen += folder >= 0 ? "listed " : std::string("list:") + std::strerror(errno) + " ";
    const int connection = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = std::string(kKeeperFolder) + "/" + keeper->name();
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const bool connected =
        connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    seen += connected ? "connected" : std::string("connect:") + std::strerror(errno);
    if (write(results[1], seen.data(), seen.size()) < 0) _exit(3);
    _exit(0);
  }
  close(results[1]);
  char text[256] = {};
  const ssize_t got = read(results[0], text, sizeof text - 1);
  close(results[0]);
  int status = 0;
  waitpid(accomplice, &status, 0);
  e2e::runProgram({"/usr/sbin/userdel", name}, "/", std::chrono::seconds(30));
  ASSERT_GT(got, 0) << "the accomplice could not be started: " << status;
  EXPECT_EQ(std::string(text),
            std::string("list:") + std::strerror(EACCES) + " connect:" + std::strerror(EACCES));
}

// The keeper killed while the player holds its turn (its answer already written): the judge sees
// no answer at once rather than a hang or the answer of a turn nobody saw to its end, and the
// player dies with the keeper.
TEST_F(SandboxKeeperRedTeam, AKeeperKilledMidTurnLeavesNoAnswerAndNoPlayer) {
  std::optional<e2e::RunResult> run;
  std::thread judge([&] { run = play(match, 3, sandboxed({"hold", "answer"})); });
  const bool holding =
      e2e::eventually([&] { return finding(findingsIn(match), "holding") != ""; }, 30'000ms);
  std::vector<pid_t> players = playerProcesses();
  bool inKeeper = !players.empty();
  for (const pid_t player : players) inKeeper = inKeeper && descendsFrom(player, keeper->pid());
  const auto killedAt = std::chrono::steady_clock::now();
  kill(keeper->pid(), SIGKILL);
  judge.join();
  const auto took = std::chrono::steady_clock::now() - killedAt;
  ASSERT_TRUE(holding) << run->err;
  EXPECT_TRUE(inKeeper) << "the turn did not run in the keeper";
  EXPECT_EQ(run->out, e2e::report("Hra byla ukoncena z duvodu chyby: " + kNoAnswer, 0, 0))
      << run->err;
  EXPECT_NE(run->err.find("spravce prostoru skoncil"), std::string::npos) << run->err;
  EXPECT_LT(took, 20s);
  EXPECT_TRUE(e2e::eventually([] { return playerProcesses().empty(); }, 10'000ms));
}

// The keeper stopped (SIGSTOP, as a stuck keeper would be) while the player holds its turn: the
// judge still stops its command once it is far past the limit, and the player, whose keeper can no
// longer end it, must end with that turn all the same rather than go on in the match folder.
TEST_F(SandboxKeeperRedTeam, AStoppedKeeperDoesNotKeepThePlayerPastItsTurn) {
  std::optional<e2e::RunResult> run;
  std::thread judge([&] { run = play(match, 2, sandboxed({"hold", "silent"})); });
  const bool holding =
      e2e::eventually([&] { return finding(findingsIn(match), "holding") != ""; }, 30'000ms);
  kill(keeper->pid(), SIGSTOP);
  judge.join();
  const bool playerEnded = e2e::eventually([] { return playerProcesses().empty(); }, 5'000ms);
  kill(keeper->pid(), SIGKILL);
  ASSERT_TRUE(holding) << run->err;
  EXPECT_NE(run->out.find("Pocet uspesne odehranych tahu: 0\nPocet ziskanych bodu: 0\n"),
            std::string::npos)
      << run->out;
  EXPECT_TRUE(playerEnded) << "the player outlived its turn and its judge";
  writeFile(match / "release", "");
}

// The runner killed while its slot's player holds a turn: its keeper dies with it, and the box
// with the keeper; nothing of the slot is left running.
TEST_F(SandboxKeeperRedTeam, AKeeperAndItsBoxDieWithTheRunner) {
  const fs::path output = root / "tournament";
  const std::vector<std::string> argv = {
      (fs::path(TESSOR_BINARY_DIR) / "tools/tournament/tessor_tournament").string(),
      "--sandbox",
      "--no-preflight",
      "--player",
      "red=" + shellQuoted((program / kPlayerName).string()) + " hold silent",
      "-b",
      (match / "board.txt").string(),
      "-m",
      "2",
      "-j",
      "1",
      "-o",
      output.string()};
  const pid_t runner =
      e2e::startInBackground(argv, root.path(), root / "runner-out.txt", root / "runner-err.txt");
  ASSERT_GT(runner, 0);
  const fs::path matchFolder = output / "matches/red/board";
  const bool holding = e2e::eventually(
      [&] {
        return finding(findingsIn(matchFolder / "box"), "holding") != "" ||
               finding(findingsIn(matchFolder), "holding") != "";
      },
      30'000ms);
  std::vector<pid_t> keepers;
  // The runner's own children (the box's first process is a copy of its keeper).
  for (const pid_t pid : e2e::descendantsOf(runner)) {
    if (e2e::parentPid(pid) == runner &&
        readFile("/proc/" + std::to_string(pid) + "/cmdline").find("--keeper") !=
            std::string::npos) {
      keepers.push_back(pid);
    }
  }
  const std::vector<pid_t> below = e2e::descendantsOf(runner);
  const bool inKeeper = !playerProcesses().empty() && !keepers.empty() &&
                        descendsFrom(playerProcesses().front(), keepers.front());
  kill(runner, SIGKILL);
  e2e::waitForChild(runner, 10s);
  const bool keepersGone = e2e::eventually(
      [&] {
        for (const pid_t keeper : keepers) {
          if (kill(keeper, 0) == 0) return false;
        }
        return true;
      },
      5'000ms);
  const bool playerGone = e2e::eventually([] { return playerProcesses().empty(); }, 5'000ms);
  // The job line itself ends with its turn, which its keeper's end has ended.
  e2e::eventually(
      [&] {
        for (const pid_t pid : below) {
          if (kill(pid, 0) == 0) return false;
        }
        return true;
      },
      15'000ms);
  for (const pid_t pid : below) kill(pid, SIGKILL);
  for (const pid_t pid : below) e2e::removeControlGroupsNamedFor(pid);
  ASSERT_TRUE(holding) << readFile(root / "runner-err.txt");
  ASSERT_EQ(keepers.size(), 1u) << "the runner started no keeper";
  EXPECT_TRUE(inKeeper) << "the turn did not run in the runner's keeper";
  EXPECT_TRUE(keepersGone) << "the keeper outlived its runner";
  EXPECT_TRUE(playerGone) << "the box outlived its runner";
}

// The same through the tournament's runner, one slot: the first player litters its /tmp in its
// only turn, and the second player's first turn, in the next match of that slot, is timed as it
// would be alone (the runner starts the next job once the keeper has torn the last turn down).
TEST_F(SandboxKeeperRedTeam, TheRunnersNextMatchDoesNotPayForTheLastTeardown) {
  const fs::path output = root / "tournament";
  const std::string player = shellQuoted((program / kPlayerName).string());
  const auto tournament = [&](const std::string& first) {
    fs::remove_all(output);
    return e2e::runProgram(
        {(fs::path(TESSOR_BINARY_DIR) / "tools/tournament/tessor_tournament").string(), "--sandbox",
         "--no-preflight", "--player", "a=" + player + " " + first, "--player",
         "b=" + player + " reach", "-b", (match / "board.txt").string(), "-m", "1", "-j", "1", "-o",
         output.string()},
        root.path(), std::chrono::seconds(120));
  };
  const auto secondTurnTime = [&] {
    const std::vector<std::int64_t> times =
        e2e::recordTimes(readFile(output / "matches/b/board/zaznam.txt"));
    return times.size() == 1 ? times[0] : -1;
  };
  const auto calm = tournament("reach");
  const std::int64_t calmMs = secondTurnTime();
  const auto littered = tournament("litter 400000");
  const std::int64_t afterLitterMs = secondTurnTime();
  EXPECT_EQ(calm.exitStatus, 0) << calm.out << calm.err;
  EXPECT_EQ(littered.exitStatus, 0) << littered.out << littered.err;
  ASSERT_GE(calmMs, 0) << readFile(output / "matches/b/board/zaznam.txt");
  ASSERT_GE(afterLitterMs, 0) << readFile(output / "matches/b/board/zaznam.txt");
  // The teardown of 400 000 files takes about a second here (see the test above).
  EXPECT_LT(afterLitterMs, calmMs + 500) << "after a calm match " << calmMs << " ms";
}

// A second match whose judge has the keeper's name but is not the slot's job (a judge run by hand
// from the job line's environment, a wrapper that plays two) while the slot's turn runs: the
// keeper does not run it, and its launcher, refused once the keeper has ended the slot's turn,
// plays the turn by itself rather than report a box that failed.
TEST_F(SandboxKeeperRedTeam, ALauncherRefusedAfterWaitingPlaysItsTurnItself) {
  std::optional<e2e::RunResult> slotRun;
  std::thread slot([&] { slotRun = play(match, 2, sandboxed({"hold", "answer"})); });
  ASSERT_TRUE(
      e2e::eventually([&] { return finding(findingsIn(match), "holding") != ""; }, 30'000ms));
  writeFile(other / "release", "");
  std::optional<e2e::RunResult> secondRun;
  std::thread second([&] { secondRun = play(other, 1, sandboxed({"hold", "answer"}), false); });
  std::this_thread::sleep_for(1s);
  writeFile(match / "release", "");
  second.join();
  slot.join();
  EXPECT_EQ(secondRun->out, honestReport(1)) << secondRun->err;
  EXPECT_EQ(secondRun->err.find("spravce prostoru"), std::string::npos) << secondRun->err;
  EXPECT_EQ(slotRun->out, honestReport(2)) << slotRun->err;
}

// The same second match does not wait for the slot's turn at all: its turn's time is its own.
TEST_F(SandboxKeeperRedTeam, ASecondMatchOnTheKeeperDoesNotWaitForTheSlotsTurn) {
  std::optional<e2e::RunResult> slotRun;
  std::thread slot([&] { slotRun = play(match, 2, sandboxed({"hold", "answer"})); });
  ASSERT_TRUE(
      e2e::eventually([&] { return finding(findingsIn(match), "holding") != ""; }, 30'000ms));
  std::optional<e2e::RunResult> secondRun;
  std::thread second([&] { secondRun = play(other, 1, sandboxed({"hold", "answer"}), false); });
  // Well within the slot's time limit, so that the slot's match is not what fails.
  const bool secondHolds =
      e2e::eventually([&] { return finding(findingsIn(other), "holding") != ""; }, 3'000ms);
  std::size_t inKeeper = 0;
  const std::vector<pid_t> players = playerProcesses();
  for (const pid_t player : players) inKeeper += descendsFrom(player, keeper->pid()) ? 1 : 0;
  writeFile(other / "release", "");
  writeFile(match / "release", "");
  second.join();
  slot.join();
  EXPECT_TRUE(secondHolds) << "the second match waited for the slot's turn to end";
  if (secondHolds) {
    EXPECT_EQ(players.size(), 2u);
    EXPECT_EQ(inKeeper, 1u) << "the keeper ran more than its slot's turn";
  }
  EXPECT_EQ(slotRun->out, honestReport(2)) << slotRun->err;
}

// The player runs as its caller would have it run by itself: with the judge's nice and scheduling
// policy and the limits the organiser's wrapper set, not the keeper's (which the runner started
// with its own).
TEST_F(SandboxKeeperRedTeam, ThePlayerRunsWithItsCallersSchedulingAndLimitsNotTheKeepers) {
  struct Caller {
    const char* name;
    std::vector<std::string> prefix;
    std::string policy, nice, cpuLimit;
  };
  std::vector<Caller> callers = {{"nice", {"/usr/bin/nice", "-n", "7"}, "0", "7", "unlimited"}};
  if (fs::exists("/usr/bin/chrt")) {
    callers.push_back({"batch", {"/usr/bin/chrt", "--batch", "0"}, "3", "0", "unlimited"});
  }
  if (fs::exists("/usr/bin/prlimit")) {
    callers.push_back({"cpu limit", {"/usr/bin/prlimit", "--cpu=300"}, "0", "0", "300"});
  }
  for (const Caller& caller : callers) {
    SCOPED_TRACE(caller.name);
    fs::remove(match / "keeper.txt");
    const long long before = voluntarySwitches(keeper->pid());
    const auto run = play(match, 1, sandboxed({"sched"}), true, caller.prefix);
    EXPECT_EQ(run.out, honestReport(1)) << run.err;
    EXPECT_GT(voluntarySwitches(keeper->pid()), before) << "the keeper ran no turn";
    const Findings found = findingsIn(match);
    EXPECT_EQ(finding(found, "policy"), caller.policy);
    EXPECT_EQ(finding(found, "nice"), caller.nice);
    EXPECT_EQ(finding(found, "cpu-limit"), caller.cpuLimit);
  }
}

// A judge that an organiser's wrapper runs in a mount namespace of its own (here one where a
// tmpfs covers the match folder, and with it what the folder holds outside) plays in the folder it
// sees: the box shows the player that folder, not the one the keeper sees at the same path, and
// nothing the wrapper covered.
TEST_F(SandboxKeeperRedTeam, AJudgeInAMountNamespaceOfItsOwnIsShownItsOwnFolder) {
  if (!fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "no unshare(1) here";
  writeFile(match / "covered.txt", "the organiser's, covered in the judge's view\n");
  const fs::path copied = root / "seen.txt";
  const std::string script =
      "mount -t tmpfs -o size=64m,mode=0755 tessor-test-match \"$1\" || exit 99\n"
      "cp \"$2\" \"$1/board.txt\" && cd \"$1\" && \"$3\" board.txt 1 \"$4\"\n"
      "status=$?\n"
      "cp keeper.txt \"$5\" 2>/dev/null\n"
      "exit $status\n";
  testing_support::RunOptions options;
  options.timeout = 90s;
  options.environment = jobEnvironment();
  options.onStarted = [&](pid_t job) { keeper->announceJob(job); };
  writeFile(root / "board.txt", e2e::kOpenBoard);
  const auto run =
      testing_support::run({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                            script, "sh", match.string(), (root / "board.txt").string(),
                            TESSOR_JUDGE_PATH, sandboxed({"look", "covered.txt"}), copied.string()},
                           root.path(), options);
  if (run.exitStatus == 99) GTEST_SKIP() << "no tmpfs of the test's own here: " << run.err;
  EXPECT_EQ(run.out, honestReport(1)) << run.err;
  EXPECT_EQ(finding(e2e::readFindings(copied), "sees"), "no") << readFile(copied);
  EXPECT_FALSE(fs::exists(match / "keeper.txt"))
      << "the player played in the folder the wrapper covered: " << readFile(match / "keeper.txt");
}

// What a turn leaves (a daemon holding memory, a file in /tmp, a descriptor, children) reaches
// neither the match's next turn on the keeper nor the next match of the slot: each turn sees no
// process but its own, an empty /tmp and no descriptor, may start as many processes as the first,
// and its peak of memory is its own, not the first turn's, which alone took memory (the keeper's
// memory group is reused only when it was never charged).
TEST_F(SandboxKeeperRedTeam, NothingOfAnEarlierTurnOrMatchReachesTheNext) {
  const std::vector<std::string> limits = {"--memory", "256M", "--processes", "16"};
  const auto first = play(match, 2, sandboxed({"leave", "96"}, limits));
  keeper->announceIdle();
  const auto second = play(other, 2, sandboxed({"leave", "0"}, limits));
  EXPECT_EQ(first.out, honestReport(2)) << first.err;
  EXPECT_EQ(second.out, honestReport(2)) << second.err;
  std::vector<std::string> started;
  for (const fs::path& folder : {match, other}) {
    const Findings found = findingsIn(folder);
    ASSERT_EQ(found.count("tmp"), 1u) << readFile(folder / "keeper.txt");
    ASSERT_EQ(found.at("tmp").size(), 2u) << readFile(folder / "keeper.txt");
    // The box's /tmp shows the way to the match folder, which lies in the test's own folder there.
    const std::string way = std::next(root.path().begin(), 2)->string();
    for (const std::string& value : found.at("tmp"))
      EXPECT_TRUE(value == "none" || value == way) << value;
    for (const char* key : {"processes", "descriptors"}) {
      for (const std::string& value : found.at(key)) EXPECT_EQ(value, "none") << key;
    }
    for (const std::string& count : found.at("started")) started.push_back(count);
  }
  ASSERT_EQ(started.size(), 4u);
  EXPECT_GT(std::stoi(started[0]), 8);
  for (const std::string& count : started) EXPECT_EQ(count, started[0]) << "a turn had less";
  if (e2e::limitedByCgroup("pamet")) {
    const auto hungry = metaRuns(match);
    const auto frugal = metaRuns(other);
    ASSERT_EQ(hungry.size(), 2u) << readFile(match / "meta.txt");
    ASSERT_EQ(frugal.size(), 2u) << readFile(other / "meta.txt");
    EXPECT_GT(hungry[0].peakMemoryKib, 80 * 1024) << readFile(match / "meta.txt");
    EXPECT_LT(hungry[1].peakMemoryKib, 48 * 1024) << readFile(match / "meta.txt");
    for (const auto& turn : frugal) {
      EXPECT_LT(turn.peakMemoryKib, 48 * 1024) << readFile(other / "meta.txt");
    }
  }
}

// How long the keeper still has a box (a child in a PID namespace of its own: the box of its last
// turn, being torn down) from now.
std::chrono::milliseconds teardownLeft(pid_t keeper) {
  const auto start = std::chrono::steady_clock::now();
  e2e::eventually(
      [&] {
        for (const pid_t pid : e2e::descendantsOf(keeper)) {
          if (e2e::parentPid(pid) == keeper && !e2e::inOurPidNamespace(pid)) return false;
        }
        return true;
      },
      60'000ms);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// The teardown of a turn runs after its answer, off its judge's clock, and before the slot's next
// turn: a player that leaves its box much to tear down (a /tmp of many files) must not make the
// first turn of the next contestant's match on the slot pay for it. The teardown is measured
// first, alone; then the next match starts as the runner starts it, at once.
TEST_F(SandboxKeeperRedTeam, AnEarlierMatchsTeardownIsNotChargedToTheNextMatch) {
  const std::vector<std::string> limits = {"--memory", "1G"};
  const fs::path third = root / "third";
  makeFolder(third);
  writeFile(third / "board.txt", e2e::kOpenBoard);
  const auto firstTurnTime = [](const fs::path& folder) {
    const std::vector<std::int64_t> times = e2e::recordTimes(readFile(folder / "zaznam.txt"));
    return times.size() == 1 ? times[0] : -1;
  };
  const auto calm = play(other, 1, sandboxed({"reach"}, limits));
  const std::int64_t calmMs = firstTurnTime(other);
  for (const fs::path& file : {other / "zaznam.txt", other / "keeper.txt", other / "meta.txt"})
    fs::remove(file);
  const auto alone = play(third, 1, sandboxed({"litter", "400000"}, limits));
  keeper->announceIdle();
  const std::chrono::milliseconds teardown = teardownLeft(keeper->pid());
  const auto littered = play(match, 1, sandboxed({"litter", "400000"}, limits));
  keeper->announceIdle();
  const auto next = play(other, 1, sandboxed({"reach"}, limits));
  for (const e2e::RunResult* run : {&calm, &alone, &littered, &next}) {
    EXPECT_EQ(run->out, honestReport(1)) << run->err;
  }
  if (teardown < 400ms) GTEST_SKIP() << "the teardown takes " << teardown.count() << " ms here";
  const std::int64_t nextMs = firstTurnTime(other);
  EXPECT_LT(nextMs, calmMs + teardown.count() / 2)
      << "the next match's first turn took " << nextMs << " ms (" << calmMs
      << " ms after a calm match); the teardown before it " << teardown.count() << " ms";
}

}  // namespace
