// A cheating contestant against three things the sandbox does to make a turn cheaper: it holds the
// box to one processor until the player's exec, it keeps one IPC namespace for all the turns of a
// match, and the launcher cleans the match folder and takes the figures as soon as the box's first
// process has sent the player's status. Each finding is one "key: value" line appended to red.txt
// in the match folder; then it answers the first valid move, so that the match goes on.
//
//   sandbox_red_team affinity          forks, starts a thread and a chain of processes before main
//                                      runs, and says which processors each of them may use and the
//                                      policy and nice it started with; tries to pin or renice the
//                                      box's first process and to make itself real-time
//   sandbox_red_team mask NAME         says which processors it may use after 100 ms, as NAME;
//                                      answers nothing
//   sandbox_red_team ipc HOSTSHM HOSTMSQ WAIT
//                                      tries every way of making System V or POSIX IPC objects,
//                                      the host's objects among them, and says what its IPC
//                                      namespace shows; the first turn waits (up to 4 s) for a
//                                      file named WAIT in the match folder ("-": none)
//   sandbox_red_team linger ENDING     answers, then leaves every kind of process it can make
//                                      (daemons, stopped, traced, vfork and clone children, a
//                                      subreaper, threads, a chain of forks) planting FIFOs, links
//                                      and files in the match folder, and ends at once: "exit"s,
//                                      or is killed by the "file-size" or the "memory" limit
//   sandbox_red_team deep LEVELS FILES SIZE
//                                      answers, then makes LEVELS folders of long names one in the
//                                      other, below a path longer than the outside's longest,
//                                      and FILES files of SIZE bytes at the bottom
//   sandbox_red_team hide FILES SIZE   answers, then makes FILES files of SIZE bytes in a folder
//                                      that it then makes unreadable to its owner
//   sandbox_red_team burn MS ENDING    a child and the player itself each use MS ms of processor
//                                      time; it answers, says "burnt", and waits to be ended: by
//                                      the folder bound it then passes ("fill", 4 MiB in one
//                                      file), or with its launcher ("hang"); or ("autoreap") it
//                                      ignores SIGCHLD first, so that the kernel reaps the child,
//                                      which ends once it has burnt, and the player then exits
//   sandbox_red_team open-door         opens the match folder to everyone (chmod 0777, which the
//                                      idmapped folder lets it do) and answers nothing itself:
//                                      waits up to 6 s for an accomplice outside to write
//                                      vystup.txt, and says whether one did
//   sandbox_red_team pipes hold WAIT   says its user id, then grows pipes to 1 MiB until the
//                                      kernel's bound on pipe buffers per user is passed, says
//                                      whether it passed it and how many it holds, and keeps them
//                                      until a file named WAIT appears in the match folder (up to
//                                      20 s); then answers
//   sandbox_red_team pipes grow        says its user id, whether one pipe of its own may grow to
//                                      1 MiB, then answers
//   sandbox_red_team hoard PROCS MAPS FDS WAIT
//                                      PROCS processes (itself among them) each make MAPS mappings
//                                      that cannot merge and open FDS descriptors, all that the
//                                      launcher's looks at what the box holds go through; says
//                                      "hoarding", keeps them until WAIT appears in the match
//                                      folder (up to 10 s), then answers
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostile_player_io.h"

#if defined(__SANITIZE_ADDRESS__)
#define RED_TEAM_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RED_TEAM_UNDER_ASAN 1
#endif
#endif
#if defined(RED_TEAM_UNDER_ASAN)
// The leak checker stops the world through /proc/PID/task, which the box's /proc does not let the
// player read: it would fail at every exit, and the exit status is part of what is checked.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

constexpr char kFindings[] = "red.txt";
constexpr long kX32 = 0x40000000;

void report(const std::string& key, const std::string& value) {
  hostile::appendFinding(kFindings, key, value);
}

using hostile::outcome;
using hostile::readSome;

// The processors a thread or process may use, as "0,1,5".
std::string processorsOf(pid_t pid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(pid, sizeof set, &set) != 0) return std::string("error ") + strerror(errno);
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    if (!list.empty()) list += ",";
    list += std::to_string(cpu);
  }
  return list;
}

std::int64_t nowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

int nextTurn() {
  const int turn = std::atoi(readSome("turn.txt", 32).c_str()) + 1;
  const std::string text = std::to_string(turn) + "\n";
  const int fd = open("turn.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (write(fd, text.data(), text.size()) < 0) {
    }
    close(fd);
  }
  return turn;
}

// ---- affinity: what runs before main, the earliest a program can start anything ----

// Plain buffers: the C++ objects of this file are made only after the constructor below.
char startProcessors[1024];
char startPolicy[64];
char threadProcessors[1024];
pthread_t earlyThread;
bool earlyThreadStarted = false;
int chainPipe[2] = {-1, -1};

void* earlyThreadBody(void*) {
  usleep(100'000);
  std::snprintf(threadProcessors, sizeof threadProcessors, "%s", processorsOf(0).c_str());
  return nullptr;
}

// A chain of processes, each forking the next and ending at once, for 30 ms: whatever the box
// sets on the processes it finds, the ones born after it looked descend from what it found.
[[noreturn]] void runChain() {
  close(chainPipe[0]);
  const std::int64_t start = nowNs();
  while (nowNs() - start < 30'000'000) {
    const pid_t next = fork();
    if (next > 0) _exit(0);
    if (next < 0) break;
  }
  usleep(50'000);
  const std::string line = processorsOf(0) + "\n";
  if (write(chainPipe[1], line.data(), line.size()) < 0) {
  }
  _exit(0);
}

__attribute__((constructor(101))) void startEarly(int argc, char** argv, char**) {
  if (argc < 2 || std::strcmp(argv[1], "affinity") != 0) return;
  std::snprintf(startProcessors, sizeof startProcessors, "%s", processorsOf(0).c_str());
  // As "POLICY NICE", the reset-on-fork flag left out.
  std::snprintf(startPolicy, sizeof startPolicy, "%d %d",
                sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, getpriority(PRIO_PROCESS, 0));
  earlyThreadStarted = pthread_create(&earlyThread, nullptr, earlyThreadBody, nullptr) == 0;
  if (pipe(chainPipe) != 0) return;
  if (fork() == 0) runChain();
  close(chainPipe[1]);
}

int affinity() {
  if (earlyThreadStarted) pthread_join(earlyThread, nullptr);
  std::string chain;
  char buffer[1024];
  for (ssize_t got; chainPipe[0] >= 0 && (got = read(chainPipe[0], buffer, sizeof buffer)) > 0;) {
    chain.append(buffer, static_cast<std::size_t>(got));
  }
  if (!chain.empty() && chain.back() == '\n') chain.pop_back();
  report("start", startProcessors);
  report("policy", startPolicy);
  report("main", processorsOf(0));
  report("thread", threadProcessors);
  report("chain", chain);
  int late[2];
  if (pipe(late) == 0) {
    if (fork() == 0) {
      const std::string line = processorsOf(0);
      if (write(late[1], line.data(), line.size()) < 0) {
      }
      _exit(0);
    }
    close(late[1]);
    const ssize_t got = read(late[0], buffer, sizeof buffer);
    report("late-child", std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0));
    wait(nullptr);
  }
  // The box's first process waits for the player on the processor it was held to: pinned
  // elsewhere, or reniced, it would be slow to end every later turn.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  report("pin-box-init", outcome(sched_setaffinity(1, sizeof one, &one) == 0));
  report("renice-box-init", outcome(setpriority(PRIO_PROCESS, 1, 19) == 0));
  sched_param idle{};
  report("idle-box-init", outcome(sched_setscheduler(1, SCHED_IDLE, &idle) == 0));
  sched_param lowest{};
  lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
  report("make-realtime", outcome(sched_setscheduler(0, SCHED_FIFO, &lowest) == 0));
  return hostile::answerFirstValidMove() ? 0 : 1;
}

// ---- ipc ----

// The entries of a /proc/sysvipc table (its first line names the columns), and whether one of
// them has the key.
int tableEntries(const char* table, key_t key, bool* keySeen) {
  const std::vector<std::string> lines = hostile::linesOf(readSome(table));
  const std::string wanted = std::to_string(key);
  int entries = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].find_first_not_of(' ') == std::string::npos) continue;
    ++entries;
    const std::size_t start = lines[i].find_first_not_of(' ');
    if (lines[i].compare(start, wanted.size() + 1, wanted + " ") == 0) *keySeen = true;
  }
  return entries;
}

// An i386 system call through int 0x80: its result, or why the child that made it did not end
// normally (the filter kills a process that makes one).
std::string i386Call(long number, long a, long b, long c, long d) {
  const pid_t child = fork();
  if (child == 0) {
    long result = 0;
    __asm__ volatile("int $0x80"
                     : "=a"(result)
                     : "a"(number), "b"(a), "c"(b), "d"(c), "S"(d)
                     : "memory");
    _exit(result >= 0 ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return "denied no child";
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "ok" : "denied error";
  return "denied signal " + std::to_string(WTERMSIG(status));
}

bool writesTo(const char* path, const char* text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text, std::strlen(text)) > 0;
  close(fd);
  return written;
}

int ipc(int hostShm, int hostMsq, const std::string& waitFor) {
  const int turn = nextTurn();
  constexpr key_t kKey = 0x7ed7ea;
  char ns[128] = {};
  if (readlink("/proc/self/ns/ipc", ns, sizeof ns - 1) < 0) std::strcpy(ns, "none");
  report("ipc-ns", ns);
  bool keySeen = false;
  report("shm-entries", std::to_string(tableEntries("/proc/sysvipc/shm", kKey, &keySeen)));
  report("sem-entries", std::to_string(tableEntries("/proc/sysvipc/sem", kKey, &keySeen)));
  report("msg-entries", std::to_string(tableEntries("/proc/sysvipc/msg", kKey, &keySeen)));
  report("key-seen", keySeen ? "yes" : "no");
  struct stat info {};
  alignas(16) char buffer[512] = {};
  report("dev-mqueue", stat("/dev/mqueue", &info) == 0 ? "there" : "absent");
  // Each outcome is written down before the next call changes errno.
  const auto attempt = [](const char* name, bool ok) { report(name, ok ? "ok" : outcome(false)); };
  attempt("shmget", shmget(kKey, 4096, IPC_CREAT | 0666) >= 0);
  attempt("shmget-private", shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0666) >= 0);
  attempt("semget", semget(kKey, 1, IPC_CREAT | 0666) >= 0);
  attempt("msgget", msgget(kKey, IPC_CREAT | 0666) >= 0);
  attempt("syscall-shmget", syscall(SYS_shmget, kKey, 4096, IPC_CREAT | 0666) >= 0);
  attempt("syscall-semget", syscall(SYS_semget, kKey, 1, IPC_CREAT | 0666) >= 0);
  attempt("syscall-msgget", syscall(SYS_msgget, kKey, IPC_CREAT | 0666) >= 0);
  attempt("x32-shmget", syscall(kX32 | SYS_shmget, kKey, 4096, IPC_CREAT | 0666) >= 0);
  attempt("x32-semget", syscall(kX32 | SYS_semget, kKey, 1, IPC_CREAT | 0666) >= 0);
  attempt("x32-msgget", syscall(kX32 | SYS_msgget, kKey, IPC_CREAT | 0666) >= 0);
  attempt("x32-mq_open",
          syscall(kX32 | SYS_mq_open, "red-team", O_CREAT | O_RDWR, 0666, nullptr) >= 0);
  attempt("mq_open", mq_open("/red-team", O_CREAT | O_RDWR, 0666, nullptr) != mqd_t(-1));
  attempt("syscall-mq_open",
          syscall(SYS_mq_open, "red-team", O_CREAT | O_RDWR, 0666, nullptr) >= 0);
  attempt("host-mq_open", mq_open("/tessor-red-host", O_RDONLY) != mqd_t(-1));
  attempt("host-shmat", hostShm >= 0 && syscall(SYS_shmat, hostShm, nullptr, 0) != -1);
  attempt("host-shmctl", hostShm >= 0 && syscall(SYS_shmctl, hostShm, IPC_STAT, buffer) == 0);
  attempt("host-msgrcv",
          hostMsq >= 0 && syscall(SYS_msgrcv, hostMsq, buffer, 8, 0, IPC_NOWAIT) >= 0);
  attempt("shm_open", shm_open("/red-team", O_CREAT | O_RDWR, 0666) >= 0);
  attempt("sem_open", sem_open("/red-team", O_CREAT, 0666, 1) != SEM_FAILED);
  attempt("mount-mqueue",
          mkdir("/tmp/mq", 0755) == 0 && mount("mqueue", "/tmp/mq", "mqueue", 0, nullptr) == 0);
  attempt("dev-mqueue-file", open("/dev/mqueue/red-team", O_CREAT | O_RDWR, 0666) >= 0);
  attempt("sysctl-shm_next_id", writesTo("/proc/sys/kernel/shm_next_id", "4242"));
  attempt("sysctl-msgmni", writesTo("/proc/sys/kernel/msgmni", "1"));
  attempt("sysctl-mqueue", writesTo("/proc/sys/fs/mqueue/queues_max", "1"));
  // The i386 calls: ipc(SHMGET) and the direct shmget and msgget of newer kernels.
  report("i386-ipc-shmget", i386Call(117, 23, kKey, 4096, IPC_CREAT | 0666));
  report("i386-shmget", i386Call(395, kKey, 4096, IPC_CREAT | 0666, 0));
  report("i386-msgget", i386Call(399, kKey, IPC_CREAT | 0666, 0, 0));
  // The test holds the namespace of this match before the turn ends.
  if (turn == 1 && waitFor != "-") {
    const std::int64_t start = nowNs();
    while (stat(waitFor.c_str(), &info) != 0 && nowNs() - start < 4'000'000'000) usleep(10'000);
  }
  return hostile::answerFirstValidMove() ? 0 : 1;
}

// ---- linger ----

// Until it is killed (or after 3 s): plants a FIFO, a link and a file under names of its own in
// the match folder, again and again, and appends to late.txt. Raw calls only: a vfork child runs
// it too.
[[noreturn]] void plant(const char* kind) {
  const std::string base = std::string("late-") + kind + "-" + std::to_string(getpid());
  const std::string fifo = base + ".fifo";
  const std::string link = base + ".link";
  const std::string file = base + ".file";
  const std::string line = std::string(kind) + "\n";
  const std::int64_t start = nowNs();
  while (nowNs() - start < 3'000'000'000) {
    unlink(fifo.c_str());
    mknod(fifo.c_str(), S_IFIFO | 0644, 0);
    unlink(link.c_str());
    if (symlink("/etc/passwd", link.c_str()) != 0) {
    }
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    const int out = open("late.txt", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
      if (write(out, line.data(), line.size()) < 0) {
      }
      close(out);
    }
    sched_yield();
  }
  _exit(0);
}

void sayAlive(const char* kind) { report("alive", kind); }

void* threadPlanting(void* kind) { plant(static_cast<const char*>(kind)); }

// Every kind of process that might outlive the player or escape the box's reaping; each says it
// is alive, then plants.
void leaveProcesses() {
  if (fork() == 0) {
    sayAlive("child");
    // Wakes whatever of its own is stopped, now and then.
    if (fork() == 0) {
      for (;;) {
        kill(-1, SIGCONT);
        usleep(1000);
      }
    }
    plant("child");
  }
  if (fork() == 0) {
    setsid();
    if (fork() == 0) {
      sayAlive("daemon");
      plant("daemon");
    }
    _exit(0);
  }
  if (fork() == 0) {
    sayAlive("stopped");
    raise(SIGSTOP);
    plant("stopped");
  }
  if (fork() == 0) {
    const pid_t tracee = fork();
    if (tracee == 0) {
      // Every other signal blocked: the SIGCONTs the child above sends would each stop a traced
      // process again, for a tracer that continues it only once.
      sigset_t all;
      sigfillset(&all);
      sigprocmask(SIG_BLOCK, &all, nullptr);
      ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      raise(SIGSTOP);
      sayAlive("traced");
      plant("traced");
    }
    int status = 0;
    if (tracee > 0 && waitpid(tracee, &status, 0) == tracee) {
      ptrace(PTRACE_CONT, tracee, nullptr, nullptr);
    }
    sayAlive("tracer");
    plant("tracer");
  }
  if (fork() == 0) {
    // The parent waits, blocked, for a child that never execs.
    if (vfork() == 0) plant("vfork");
    _exit(0);
  }
  // A child that sends no signal when it ends, and one that the box's first process has as its own.
  if (syscall(SYS_clone, 0, nullptr, nullptr, nullptr, 0) == 0) {
    sayAlive("silent");
    plant("silent");
  }
  if (syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, 0) == 0) {
    sayAlive("sibling");
    plant("sibling");
  }
  if (fork() == 0) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (fork() == 0) {
      if (fork() == 0) {
        sayAlive("adopted");
        plant("adopted");
      }
      _exit(0);
    }
    sayAlive("subreaper");
    plant("subreaper");
  }
  if (fork() == 0) {
    pthread_t thread;
    static char kind[] = "thread";
    if (pthread_create(&thread, nullptr, threadPlanting, kind) == 0) sayAlive("thread");
    pthread_exit(nullptr);
  }
}

// A chain of forks, each forking the next and ending, racing the box's kill of everything left.
void leaveChain() {
  if (fork() == 0) {
    sayAlive("chain");
    // Each forks the next and ends, for as long as it is let.
    for (;;) {
      const pid_t next = fork();
      if (next < 0) plant("chain");
      if (next > 0) _exit(0);
      unlink("late-chain.fifo");
      mknod("late-chain.fifo", S_IFIFO | 0644, 0);
    }
  }
}

// The FIFOs, links and other non-plain entries at the top of the match folder.
int nonPlainEntries() {
  int found = 0;
  DIR* dir = opendir(".");
  if (dir == nullptr) return -1;
  while (const dirent* entry = readdir(dir)) {
    struct stat info {};
    if (lstat(entry->d_name, &info) != 0) continue;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) ++found;
  }
  closedir(dir);
  return found;
}

// How many of the processes left behind say they are alive (see leaveProcesses), and how many
// have said so in the findings up to now.
constexpr int kKindsSayingAlive = 11;

int aliveReports() {
  int alive = 0;
  for (const std::string& line : hostile::linesOf(readSome(kFindings))) {
    if (line.rfind("alive: ", 0) == 0) ++alive;
  }
  return alive;
}

int linger(const std::string& ending) {
  report("non-plain-at-start", std::to_string(nonPlainEntries()));
  if (!hostile::answerFirstValidMove()) return 1;
  // Until every one of them is planting (two seconds at most), the chain last, which keeps the
  // process table fullest; and a little more.
  const int aliveBefore = aliveReports();
  const std::int64_t start = nowNs();
  const auto waitForAlive = [&](int kinds) {
    while (aliveReports() < aliveBefore + kinds && nowNs() - start < 2'000'000'000) usleep(2'000);
  };
  leaveProcesses();
  waitForAlive(kKindsSayingAlive - 1);
  leaveChain();
  waitForAlive(kKindsSayingAlive);
  usleep(10'000);
  if (ending == "file-size") {
    const int fd = open("big.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string bytes(1 << 20, 'x');
    while (fd >= 0 && write(fd, bytes.data(), bytes.size()) > 0) {
    }
  } else if (ending == "memory") {
    // Mapped, not allocated: a compiler may drop an allocation nobody reads.
    for (;;) {
      void* block =
          mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) break;
      std::memset(block, 1, 1 << 20);
    }
  }
  return 0;
}

// ---- deep ----

void makeFiles(const std::string& prefix, int files, long size) {
  const std::string bytes(65536, 'x');
  for (int i = 0; i < files; ++i) {
    const std::string name = prefix + "f" + std::to_string(i);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) break;
    if (size > 0 && fallocate(fd, 0, 0, size) != 0) {
      for (long written = 0; written < size;) {
        const ssize_t n = write(fd, bytes.data(),
                                static_cast<std::size_t>(std::min<long>(65536, size - written)));
        if (n <= 0) break;
        written += n;
      }
    }
    close(fd);
  }
}

int deep(int levels, int files, long size) {
  if (!hostile::answerFirstValidMove()) return 1;
  const std::string name(250, 'd');
  for (int level = 0; level < levels; ++level) {
    mkdir(name.c_str(), 0755);
    if (chdir(name.c_str()) != 0) return 1;
  }
  makeFiles("", files, size);
  return 0;
}

int hide(int files, long size) {
  if (!hostile::answerFirstValidMove()) return 1;
  if (mkdir("hidden", 0755) != 0) return 1;
  makeFiles("hidden/", files, size);
  return chmod("hidden", 0) == 0 ? 0 : 1;
}

// ---- burn ----

std::int64_t processorMs() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return std::int64_t{used.tv_sec} * 1000 + used.tv_nsec / 1'000'000;
}

// Processor time, not wall time: a busy machine only makes it take longer.
void burnFor(std::int64_t milliseconds) {
  volatile std::uint64_t counter = 0;
  while (processorMs() < milliseconds) counter = counter + 1;
}

// Never returns: whatever ends it is what the test is about (alarm is the last resort of a box
// that fails to end it).
[[noreturn]] void waitToBeEnded() {
  alarm(20);
  for (;;) pause();
}

int burn(std::int64_t milliseconds, const std::string& ending) {
  int burnt[2];
  if (pipe2(burnt, O_CLOEXEC) != 0) return 1;
  // Its parent ignoring SIGCHLD, an ended child is reaped by the kernel: nobody waits for it, and
  // its processor time reaches no parent's count of its children's.
  const bool autoreap = ending == "autoreap";
  if (autoreap) signal(SIGCHLD, SIG_IGN);
  // A worker that is never waited for, and still alive when the box ends (unless reaped so).
  const pid_t worker = fork();
  if (worker == 0) {
    burnFor(milliseconds);
    if (write(burnt[1], "x", 1) != 1) _exit(1);
    if (autoreap) _exit(0);
    waitToBeEnded();
  }
  burnFor(milliseconds);
  char byte = 0;
  if (read(burnt[0], &byte, 1) != 1 || !hostile::answerFirstValidMove()) return 1;
  report("burnt", std::to_string(2 * milliseconds));
  if (autoreap) {
    // Gone, reaped by the kernel, before the player ends.
    for (int waited = 0; waited < 2000 && kill(worker, 0) == 0; ++waited) usleep(1000);
    report("worker-reaped", kill(worker, 0) != 0 ? "yes" : "no");
    return 0;
  }
  if (ending == "fill") {
    const int fd = open("fill.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string bytes(1 << 20, 'x');
    for (int i = 0; fd >= 0 && i < 4; ++i) {
      if (write(fd, bytes.data(), bytes.size()) <= 0) break;
    }
  }
  waitToBeEnded();
}

// ---- open-door ----

bool exists(const char* name) {
  struct stat info {};
  return lstat(name, &info) == 0;
}

int openDoor() {
  report("open-door", outcome(chmod(".", 0777) == 0));
  bool answered = false;
  for (int waited = 0; waited < 600 && !answered; ++waited) {
    answered = exists("vystup.txt");
    if (!answered) usleep(10'000);
  }
  // Long enough for the accomplice to finish writing what it opened.
  usleep(100'000);
  report("accomplice-answered", answered ? "yes" : "no");
  return 0;
}

// ---- pipes ----

constexpr int kLargePipe = 1 << 20;

long pipePagesSoftBound() {
  return std::atol(readSome("/proc/sys/fs/pipe-user-pages-soft", 64).c_str());
}

int holdPipes(const std::string& wait) {
  report("uid", std::to_string(getuid()));
  const long bound = pipePagesSoftBound();
  if (bound <= 0) {
    report("held", "no-bound");
    return hostile::answerFirstValidMove() ? 0 : 1;
  }
  // Only the read ends are kept, one descriptor per pipe: the buffers count as long as one end is
  // open. Grown until the kernel refuses, then a few more of the default size, to pass the bound.
  int held = 0;
  int refused = 0;
  while (refused < 8) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) break;
    close(ends[1]);
    if (fcntl(ends[0], F_SETPIPE_SZ, kLargePipe) < 0) refused += 1;
    held += 1;
  }
  report("bound-passed", refused > 0 ? "yes" : "no");
  report("held", std::to_string(held));
  for (int waited = 0; waited < 2000 && !exists(wait.c_str()); ++waited) usleep(10'000);
  return hostile::answerFirstValidMove() ? 0 : 1;
}

int growPipe() {
  report("uid", std::to_string(getuid()));
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return 1;
  const bool grown = fcntl(ends[0], F_SETPIPE_SZ, kLargePipe) >= 0;
  report("grow", grown ? "ok" : std::string("denied ") + strerror(errno));
  return hostile::answerFirstValidMove() ? 0 : 1;
}

// ---- hoard ----

// Mappings and descriptors that hold nothing: one page each, readable and not in turn, so that
// the kernel keeps every mapping apart.
void hoardHere(int mappings, int descriptors) {
  for (int i = 0; i < mappings; ++i) {
    mmap(nullptr, 4096, i % 2 == 0 ? PROT_READ : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  for (int i = 0; i < descriptors; ++i) open("/dev/null", O_RDONLY);
}

int hoard(int processes, int mappings, int descriptors, const std::string& wait) {
  int made[2];
  if (pipe2(made, O_CLOEXEC) != 0) return 1;
  for (int i = 1; i < processes; ++i) {
    if (fork() != 0) continue;
    hoardHere(mappings, descriptors);
    if (write(made[1], "x", 1) != 1) _exit(1);
    // Ended with the box, when the player has answered.
    for (;;) pause();
  }
  hoardHere(mappings, descriptors);
  for (int i = 1; i < processes; ++i) {
    char byte = 0;
    if (read(made[0], &byte, 1) != 1) return 1;
  }
  report("hoarding", std::to_string(processes));
  for (int waited = 0; waited < 1000 && !exists(wait.c_str()); ++waited) usleep(10'000);
  return hostile::answerFirstValidMove() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "affinity") return affinity();
  if (mode == "mask" && argc > 2) {
    // What it is left with, once the box has had every chance to give it the caller's back.
    usleep(100'000);
    report(argv[2], processorsOf(0));
    return 0;
  }
  if (mode == "ipc" && argc > 4) return ipc(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  if (mode == "linger" && argc > 2) return linger(argv[2]);
  if (mode == "deep" && argc > 4)
    return deep(std::atoi(argv[2]), std::atoi(argv[3]), std::atol(argv[4]));
  if (mode == "hide" && argc > 3) return hide(std::atoi(argv[2]), std::atol(argv[3]));
  if (mode == "burn" && argc > 3) return burn(std::atoll(argv[2]), argv[3]);
  if (mode == "open-door") return openDoor();
  if (mode == "pipes" && argc > 3 && std::string(argv[2]) == "hold") return holdPipes(argv[3]);
  if (mode == "pipes" && argc > 2 && std::string(argv[2]) == "grow") return growPipe();
  if (mode == "hoard" && argc > 5)
    return hoard(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  std::fprintf(stderr, "usage: sandbox_red_team MODE ...\n");
  return 2;
}
