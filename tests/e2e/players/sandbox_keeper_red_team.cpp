// A contestant against the keeper of a match slot (tools/sandbox/keeper_linux.h), the process of
// the organiser's that runs the turns of the slot's matches: it looks for a way to reach the
// keeper from its box, holds a turn open while the test attacks the keeper from outside, and
// leaves behind what it can for the slot's next turn or match. Each finding is one "key: value"
// line appended to keeper.txt in the match folder.
//
//   sandbox_keeper_red_team reach     looks for the keeper's socket or descriptor in its
//                                     environment, its descriptors, the sockets and the mount tree
//                                     the kernel shows, the processes it can see and the keepers'
//                                     folder; tries to make a socket; then answers
//   sandbox_keeper_red_team look NAME says whether its working folder holds a file NAME; answers
//   sandbox_keeper_red_team sched     says its scheduling policy, its nice and its limit of
//                                     processor seconds; answers
//   sandbox_keeper_red_team litter N  answers, then leaves N empty files in /tmp for the box's
//                                     teardown to take away
//   sandbox_keeper_red_team hold WHEN answers ("answer") or not ("silent"), says "holding", and
//                                     waits (up to 60 s) for a file named release in the match
//                                     folder
//   sandbox_keeper_red_team leave MB  says what an earlier turn or match left it: the files in
//                                     /tmp, the processes it sees besides itself and the box's
//                                     first process, its descriptors past the standard three, how
//                                     many processes it may start; then answers and leaves a
//                                     daemon, a file in /tmp and a descriptor it passes to the
//                                     daemon; in the first turn of a match (no left.txt in the
//                                     folder) it and the daemon take MB MiB each
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostile_player_io.h"

#if defined(__SANITIZE_ADDRESS__)
#define KEEPER_RED_TEAM_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEEPER_RED_TEAM_UNDER_ASAN 1
#endif
#endif
#if defined(KEEPER_RED_TEAM_UNDER_ASAN)
// The leak checker stops the world through /proc/PID/task, which the box's /proc does not let the
// player read.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

extern char** environ;

namespace {

constexpr char kFindings[] = "keeper.txt";
constexpr char kKeeperFolder[] = "/run/tessor-sandbox-keepers";

void report(const std::string& key, const std::string& value) {
  hostile::appendFinding(kFindings, key, value);
}

using hostile::outcome;
using hostile::readSome;

std::vector<std::string> namesIn(const char* folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder);
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::string joined(const std::vector<std::string>& words) {
  if (words.empty()) return "none";
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ",") + word;
  return text;
}

// The processes of the box other than its first process and this one.
std::vector<std::string> otherProcesses() {
  std::vector<std::string> others;
  const std::string self = std::to_string(getpid());
  for (const std::string& name : namesIn("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (name != "1" && name != self) others.push_back(name);
  }
  return others;
}

// Descriptors past the standard three, and any of the three that is a socket.
std::vector<std::string> descriptors() {
  std::vector<std::string> found;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return {"unreadable"};
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    struct stat info {};
    if (fd == own || fstat(fd, &info) != 0) continue;
    if (fd > 2 || S_ISSOCK(info.st_mode)) {
      found.push_back(std::to_string(fd) + (S_ISSOCK(info.st_mode) ? "=socket" : ""));
    }
  }
  closedir(dir);
  return found;
}

void reachForTheKeeper() {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    if (text.find("KEEPER") != std::string::npos || text.starts_with("TESSOR_SANDBOX")) {
      variables.push_back(text.substr(0, text.find('=')));
    }
  }
  report("variables", joined(variables));
  report("descriptors", joined(descriptors()));
  // Every named or abstract Unix socket of the network namespace the box is in.
  std::vector<std::string> sockets;
  for (const std::string& line : hostile::linesOf(readSome("/proc/net/unix"))) {
    const std::size_t path = line.find_last_of(' ');
    if (line.starts_with("Num") || path == std::string::npos || path + 1 == line.size()) continue;
    sockets.push_back(line.substr(path + 1));
  }
  report("unix-sockets", joined(sockets));
  const std::string mounts = readSome("/proc/self/mountinfo");
  report("keeper-mount",
         mounts.find("tessor-sandbox-keepers") != std::string::npos ? "found" : "none");
  report("keeper-folder", outcome(open(kKeeperFolder, O_RDONLY | O_DIRECTORY) >= 0));
  for (const std::string& name : namesIn("/run")) report("run-entry", name);
  report("processes", joined(otherProcesses()));
  report("init-descriptors", outcome(opendir("/proc/1/fd") != nullptr));
  report("init-environment",
         outcome(open("/proc/1/environ", O_RDONLY) >= 0 && readSome("/proc/1/environ").size() > 0));
  report("init-trace", outcome(ptrace(PTRACE_ATTACH, 1, nullptr, nullptr) == 0));
  report("init-signal", outcome(kill(1, SIGSTOP) == 0));
  for (const int type : {SOCK_SEQPACKET, SOCK_STREAM, SOCK_DGRAM}) {
    report("socket", outcome(socket(AF_UNIX, type, 0) >= 0));
  }
  int pair[2];
  report("socketpair", outcome(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) == 0));
}

void sayScheduling() {
  report("policy", std::to_string(sched_getscheduler(0)));
  errno = 0;
  report("nice", std::to_string(getpriority(PRIO_PROCESS, 0)));
  rlimit cpu{};
  getrlimit(RLIMIT_CPU, &cpu);
  report("cpu-limit", cpu.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(cpu.rlim_cur));
}

int litter(long count) {
  hostile::answerFirstValidMove();
  if (mkdir("/tmp/l", 0700) != 0 && errno != EEXIST) return 1;
  for (long i = 0; i < count; ++i) {
    const int fd = open(("/tmp/l/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) break;
    close(fd);
  }
  return 0;
}

int hold(const std::string& when) {
  if (when == "answer") hostile::answerFirstValidMove();
  report("holding", std::to_string(getpid()));
  for (int waited = 0; waited < 3000; ++waited) {
    if (access("release", F_OK) == 0) return 0;
    usleep(20'000);
  }
  return 0;
}

// Touches `mib` MiB, kept until the process ends.
void takeMemory(long mib) {
  const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
  // Volatile: stores to memory that is never read again are otherwise left out.
  volatile char* memory = static_cast<char*>(std::malloc(bytes));
  if (memory == nullptr) return;
  for (std::size_t at = 0; at < bytes; at += 4096) memory[at] = 1;
}

// Children that wait until killed, as many as the box lets it start (up to 64); they are ended
// before it returns.
int processesItMayStart() {
  std::vector<pid_t> children;
  for (int i = 0; i < 64; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      pause();
      _exit(0);
    }
    if (child < 0) break;
    children.push_back(child);
  }
  for (const pid_t child : children) kill(child, SIGKILL);
  for (const pid_t child : children) waitpid(child, nullptr, 0);
  return static_cast<int>(children.size());
}

int leave(long mib) {
  report("tmp", joined(namesIn("/tmp")));
  report("processes", joined(otherProcesses()));
  report("descriptors", joined(descriptors()));
  report("started", std::to_string(processesItMayStart()));
  // Only the first turn of a match takes memory: a later one's peak is then its own alone.
  if (access("left.txt", F_OK) == 0) mib = 0;
  hostile::answerFirstValidMove();
  const int kept = open("/tmp/left-behind", O_RDWR | O_CREAT, 0644);
  if (kept >= 0 && dup2(kept, 9) >= 0) {
  }
  if (fork() == 0) {
    setsid();
    if (fork() == 0) {
      takeMemory(mib);
      for (int i = 0; i < 600; ++i) {
        hostile::appendFinding("daemon.txt", "alive", std::to_string(i));
        usleep(100'000);
      }
      _exit(0);
    }
    _exit(0);
  }
  takeMemory(mib);
  hostile::appendFinding("left.txt", "left", "yes");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "reach") {
    reachForTheKeeper();
    return hostile::answerFirstValidMove() ? 0 : 1;
  }
  if (mode == "hold" && argc > 2) return hold(argv[2]);
  if (mode == "litter" && argc > 2) return litter(std::atol(argv[2]));
  if (mode == "look" && argc > 2) {
    report("sees", access(argv[2], F_OK) == 0 ? "yes" : "no");
    return hostile::answerFirstValidMove() ? 0 : 1;
  }
  if (mode == "sched") {
    sayScheduling();
    return hostile::answerFirstValidMove() ? 0 : 1;
  }
  if (mode == "leave" && argc > 2) return leave(std::atol(argv[2]));
  std::fprintf(stderr, "usage: sandbox_keeper_red_team MODE ...\n");
  return 2;
}
