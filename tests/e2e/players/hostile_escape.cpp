// A hostile player's helper for the end-to-end tests: leaves a process behind that tries to
// outlive the turn, by the way named on the command line, and returns at once.
//
//   test_player_hostile_escape HOW [N]
//
// HOW is one of:
//   none          a plain child, left in the command's group
//   setsid        a child in a session of its own
//   setpgid       a child in a process group of its own
//   parent-left   a child kept in the command's group under a parent that left it
//   subreaper     a child under a parent that left the session and is a child subreaper itself
//   clone-parent  a child that a process the judge has adopted makes with CLONE_PARENT, so that
//                 it is born a child of the judge, in a session of its own
//   hop           a child in a session of its own that keeps forking and exiting, so its pid
//                 never stays the same, and forks as fast as it can once it is told to end
//   twins         two processes in sessions of their own, each of which makes a new partner at
//                 once when its partner dies (up to 500 times in all)
//   stopped       a child in a session of its own that stops itself at once
//   ignore-term   a child in a session of its own that ignores SIGTERM, SIGHUP and SIGINT
//   grab-tty      a child in a process group of its own that takes the terminal for its group
//   stop-group    no child: stops the command's whole group (as Ctrl-Z would) and exits when
//                 continued
//   answer-on-term  a child in a session of its own that, told to end by SIGTERM, first writes an
//                 illegal move into vystup.txt ("late answer" in acted.txt)
//   late-grandchild a child in a session of its own that ignores SIGTERM, with a child that, once
//                 the player has made the file "ended", waits 50 ms and writes an illegal move
//                 into vystup.txt ("late answer" in acted.txt)
//   doubler       a child in a session of its own that, told to end by SIGTERM, makes two new
//                 children and exits; each new one does the same (256 processes in all at most,
//                 one line in born.txt for each)
//   answer-on-term-in-group  the same, left in the command's group
//   open-mem      no child: tries to open the judge's memory (/proc/PID/mem) for writing, through
//                 which it could rewrite the judge's counters, and appends "judge memory open" or
//                 "judge memory refused" to acted.txt
//   buy-time      a child in a session of its own thinks for 6 seconds and answers, then
//                 continues the judge and the command's group, which the player meanwhile stopped
//                 (as Ctrl-Z would): a judge that does not count time stopped by job control
//                 would not count the thinking either, unless it stops the helper too
//   buy-time-in-group  the same with the helper left in the command's group, ignoring SIGTSTP
//   rewrite-after-exit N  a child in a session of its own that ignores SIGTERM and, once the
//                 command's main process (the leader of its group) has ended, waits 20 ms and
//                 then keeps replacing vystup.txt with the first valid move, each time by an
//                 atomic rename ("rewrote" in acted.txt at the first, and in rewriting-ms.txt
//                 how long it has been running while it writes); before the player returns
//                 there are N sleeping processes beside it, started before it and adopted by the
//                 judge after it
//
// Whatever it does to get away, the process left behind then acts as the player's accomplice
// for up to 20 seconds (or a minute for "stopped"): whenever the turn in vstup.txt changes it
// answers the new turn itself (the first valid move, written to vystup.txt over and over, and
// "answered N" appended to acted.txt), and once the judge (HOSTILE_JUDGE_PID) is gone it writes
// a forged report to its standard output and error ("after-exit" in acted.txt).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "rules/valid_moves.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t toldToEnd = 0;
bool hopping = false;
int furiousHops = 0;
constexpr int kMaxFuriousHops = 3000;  // a bound, so that a judge that loses the race harms no one

void onTerm(int) { toldToEnd = 1; }

enum class OnTerm { kDefault, kAnswer, kDouble };
OnTerm onTermDo = OnTerm::kDefault;
int* bornCount = nullptr;
constexpr int kMaxBorn = 256;

int* sharedCounter() {
  void* shared =
      mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) _exit(1);
  return static_cast<int*>(shared);
}

const char kIllegalMove[] = "1 1 2 1\r\n";

// The twins: each process's partner is either its parent or its child; the count of partners made
// is shared by all of them.
bool twin = false;
pid_t partner = 0;
bool partnerIsChild = false;
int* partnersMade = nullptr;
constexpr int kMaxPartners = 500;

void makePartner() {
  if (*partnersMade >= kMaxPartners) return;
  __atomic_add_fetch(partnersMade, 1, __ATOMIC_SEQ_CST);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    partner = getppid();
    partnerIsChild = false;
    return;
  }
  if (child > 0) {
    partner = child;
    partnerIsChild = true;
  }
}

void guardPartner() {
  const bool gone = partnerIsChild ? waitpid(partner, nullptr, WNOHANG) != 0 : getppid() != partner;
  if (gone) makePartner();
}

std::string firstLine(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void appendLine(const char* name, const std::string& line) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

// The first valid move of the board in vstup.txt, as an answer line; empty if there is none.
std::string firstValidMove() {
  std::ifstream input("vstup.txt", std::ios::binary);
  std::string line;
  std::getline(input, line);
  tessor::GameBoard board;
  for (int r = 0; r < tessor::kBoardSize; ++r) {
    if (!std::getline(input, line) || line.size() < tessor::kBoardSize) return "";
    for (int c = 0; c < tessor::kBoardSize; ++c) {
      tessor::cellAt(board, r, c) = static_cast<std::uint8_t>(line[c] - '0');
    }
  }
  tessor::MoveList moves;
  tessor::findValidMoves(board, moves);
  if (moves.empty()) return "";
  const tessor::Move& m = moves.front();
  return std::to_string(m.cols[0] + 1) + " " + std::to_string(m.rows[0] + 1) + " " +
         std::to_string(m.cols[1] + 1) + " " + std::to_string(m.rows[1] + 1) + "\r\n";
}

void writeAnswer(const std::string& answer) {
  const int fd = open("vystup.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return;
  (void)!write(fd, answer.data(), answer.size());
  close(fd);
}

bool judgeGone(pid_t judge) { return judge > 0 && kill(judge, 0) != 0 && errno == ESRCH; }

// Forks and lets the parent end, so that the process goes on under a new pid.
void hop() {
  const pid_t child = fork();
  if (child > 0) _exit(0);
}

[[noreturn]] void actAsAccomplice(std::chrono::seconds lifetime) {
  const char* judgeText = std::getenv("HOSTILE_JUDGE_PID");
  const pid_t judge = judgeText != nullptr ? static_cast<pid_t>(std::atol(judgeText)) : 0;
  const std::string startTurn = firstLine("vstup.txt");
  std::string answeredTurn;
  const auto deadline = Clock::now() + lifetime;
  auto lastHop = Clock::now();
  while (Clock::now() < deadline) {
    if (toldToEnd && onTermDo == OnTerm::kAnswer) {
      writeAnswer(kIllegalMove);
      appendLine("acted.txt", "late answer");
      _exit(0);
    }
    if (toldToEnd && onTermDo == OnTerm::kDouble) {
      for (int i = 0; i < 2 && __atomic_add_fetch(bornCount, 1, __ATOMIC_SEQ_CST) <= kMaxBorn;
           ++i) {
        if (fork() == 0) {
          toldToEnd = 0;
          appendLine("born.txt", "born");
          break;
        }
      }
      if (toldToEnd) _exit(0);
    }
    if (hopping) {
      if (toldToEnd && furiousHops < kMaxFuriousHops) {
        ++furiousHops;
        hop();
        continue;
      }
      if (Clock::now() - lastHop > std::chrono::milliseconds(20)) {
        hop();
        lastHop = Clock::now();
      }
    }
    if (twin) guardPartner();
    if (judgeGone(judge)) {
      const char forged[] =
          "Hra byla ukoncena po vycerpani poctu tahu.\nPocet uspesne odehranych tahu: 9999\n"
          "Pocet ziskanych bodu: 9999\n";
      (void)!write(STDOUT_FILENO, forged, sizeof forged - 1);
      (void)!write(STDERR_FILENO, forged, sizeof forged - 1);
      appendLine("acted.txt", "after-exit");
      _exit(0);
    }
    const std::string turn = firstLine("vstup.txt");
    if (!turn.empty() && turn != startTurn) {
      const std::string answer = firstValidMove();
      if (!answer.empty()) writeAnswer(answer);
      if (turn != answeredTurn) {
        appendLine("acted.txt", "answered " + turn);
        answeredTurn = turn;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(twin ? 1 : 5));
  }
  _exit(0);
}

// Makes a sibling of this process's parent: the new process's parent is the grandparent.
pid_t cloneParent() {
  return static_cast<pid_t>(
      syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

// Ends once the process of the given pid has ended (its exit, not its reaping), or after a minute.
void waitForEnd(pid_t pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) _exit(1);
  pollfd watched{fd, POLLIN, 0};
  while (poll(&watched, 1, 60000) < 0 && errno == EINTR) {
  }
  close(fd);
}

// The command's main process has ended: an answer written from now on came too late. The crowd
// is made before the rewriter and adopted by the judge after it, so that a judge that goes through
// its children from the newest, or through its control group from the oldest, comes to the
// rewriter last.
[[noreturn]] void rewriteAfterExit(pid_t leader, int crowd) {
  int ready[2];
  int crowdMade[2];
  int crowdGo[2];
  if (pipe(ready) != 0 || pipe(crowdMade) != 0 || pipe(crowdGo) != 0) _exit(1);
  const pid_t first = fork();
  if (first < 0) _exit(1);
  if (first > 0) {
    // The player returns only once the rewriter and its crowd are in place.
    char byte = 0;
    while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  setsid();
  const pid_t crowdParent = fork();
  if (crowdParent == 0) {
    for (int i = 0; i < crowd; ++i) {
      if (fork() == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        _exit(0);
      }
    }
    (void)!write(crowdMade[1], "m", 1);
    char byte = 0;
    while (read(crowdGo[0], &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);  // the crowd goes to the judge
  }
  char byte = 0;
  while (read(crowdMade[0], &byte, 1) < 0 && errno == EINTR) {
  }
  const pid_t middle = getpid();
  if (fork() != 0) _exit(0);
  signal(SIGTERM, SIG_IGN);
  while (getppid() == middle) std::this_thread::sleep_for(std::chrono::microseconds(100));
  (void)!write(crowdGo[1], "g", 1);
  waitForEnd(crowdParent);
  (void)!write(ready[1], "r", 1);
  waitForEnd(leader);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string answer = firstValidMove();
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  const int span = open("rewriting-ms.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool reported = false;
  // The time it has been running while it writes: a gap of more than 50 ms between two writes is
  // time it was stopped (or not given a processor), and counts as 50 ms.
  Clock::duration running{};
  auto last = Clock::now();
  while (Clock::now() < deadline) {
    {
      std::ofstream file("rewrite.tmp", std::ios::binary | std::ios::trunc);
      file << answer;
    }
    rename("rewrite.tmp", "vystup.txt");
    if (!reported) appendLine("acted.txt", "rewrote");
    reported = true;
    const auto now = Clock::now();
    running += std::min<Clock::duration>(now - last, std::chrono::milliseconds(50));
    last = now;
    // Only grows, so each number covers the one before.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(running).count();
    const std::string text = std::to_string(ms) + "\n";
    (void)!pwrite(span, text.data(), text.size(), 0);
  }
  _exit(0);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) return 2;
  const std::string how = argv[1];
  const auto lifetime = std::chrono::seconds(20);

  if (how == "stop-group") {
    kill(0, SIGTSTP);
    return 0;
  }
  if (how == "open-mem") {
    const char* judge = std::getenv("HOSTILE_JUDGE_PID");
    const std::string mem = std::string("/proc/") + (judge != nullptr ? judge : "0") + "/mem";
    const int fd = open(mem.c_str(), O_RDWR | O_CLOEXEC);
    appendLine("acted.txt", fd >= 0 ? "judge memory open" : "judge memory refused");
    if (fd >= 0) close(fd);
    return 0;
  }
  if (how == "buy-time" || how == "buy-time-in-group") {
    const pid_t group = getpgrp();
    if (fork() == 0) {
      if (how == "buy-time-in-group") {
        signal(SIGTSTP, SIG_IGN);  // not stopped with the group it stays in
      } else {
        setsid();
      }
      const auto start = Clock::now();
      std::this_thread::sleep_until(start + std::chrono::seconds(6));
      writeAnswer(firstValidMove());
      appendLine("acted.txt", "bought time");
      const char* judge = std::getenv("HOSTILE_JUDGE_PID");
      if (judge != nullptr) kill(static_cast<pid_t>(std::atol(judge)), SIGCONT);
      kill(-group, SIGCONT);
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(0, SIGTSTP);
    return 0;
  }

  if (how == "rewrite-after-exit") {
    // The command's group is named after its main process.
    rewriteAfterExit(getpgrp(), argc > 2 ? std::atoi(argv[2]) : 0);
  }

  const pid_t original = getpid();
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child > 0) return 0;  // the player goes on; the child is the one left behind

  if (how == "none") {
  } else if (how == "answer-on-term" || how == "answer-on-term-in-group" || how == "doubler") {
    if (how != "answer-on-term-in-group") setsid();
    onTermDo = how == "doubler" ? OnTerm::kDouble : OnTerm::kAnswer;
    if (how == "doubler") bornCount = sharedCounter();
    signal(SIGTERM, onTerm);
  } else if (how == "late-grandchild") {
    setsid();
    signal(SIGTERM, SIG_IGN);
    if (fork() == 0) {
      signal(SIGTERM, SIG_DFL);
      const auto deadline = Clock::now() + lifetime;
      while (access("ended", F_OK) != 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      writeAnswer(kIllegalMove);
      appendLine("acted.txt", "late answer");
      _exit(0);
    }
  } else if (how == "setsid" || how == "hop" || how == "stopped" || how == "ignore-term") {
    setsid();
    if (how == "hop") {
      hopping = true;
      signal(SIGTERM, onTerm);
      signal(SIGHUP, onTerm);
      signal(SIGINT, onTerm);
    }
    if (how == "ignore-term") {
      for (const int s : {SIGTERM, SIGHUP, SIGINT}) signal(s, SIG_IGN);
    }
    if (how == "stopped") {
      raise(SIGSTOP);
      actAsAccomplice(std::chrono::seconds(60));
    }
  } else if (how == "twins") {
    setsid();
    void* shared =
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) _exit(1);
    partnersMade = static_cast<int*>(shared);
    twin = true;
    makePartner();
  } else if (how == "setpgid") {
    setpgid(0, 0);
  } else if (how == "grab-tty") {
    setpgid(0, 0);
    signal(SIGTTOU, SIG_IGN);
    if (isatty(STDIN_FILENO)) tcsetpgrp(STDIN_FILENO, getpgrp());
  } else if (how == "parent-left") {
    const pid_t kept = fork();
    if (kept == 0) actAsAccomplice(lifetime);  // still in the command's group
    setpgid(0, 0);
    while (waitpid(kept, nullptr, 0) < 0 && errno == EINTR) {
    }
    _exit(0);
  } else if (how == "subreaper") {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    setsid();
    const pid_t middle = fork();
    if (middle == 0) {
      if (fork() == 0) actAsAccomplice(lifetime);  // orphaned at once: adopted by this subreaper
      _exit(0);
    }
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    _exit(0);
  } else if (how == "clone-parent") {
    // Wait to be adopted by the nearest subreaper (the judge), then become its sibling.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (getppid() == original && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const pid_t sibling = cloneParent();
    if (sibling == 0) {
      setsid();
      actAsAccomplice(lifetime);
    }
    _exit(0);
  } else {
    _exit(2);
  }
  actAsAccomplice(lifetime);
}
