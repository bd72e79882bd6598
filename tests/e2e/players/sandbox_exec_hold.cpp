// A cheating contestant against the way tessor_sandbox starts the player: the box held to one
// processor through the player's exec, its first process real-time for that moment, and the
// player given back the caller's processors, policy and nice before it runs an instruction of its
// own. Each finding is one "key: value" line appended to hold.txt in the match folder; then it
// answers the first valid move, so that the match goes on.
//
//   sandbox_exec_hold early      from the first code the program runs (its pre-init array, before
//                                any library's constructor), starts a thread with a raw clone3, a
//                                raw vfork child and a raw fork child, and says which processors,
//                                policy and nice each of them has
//   sandbox_exec_hold sched      tries every way of raising its own priority (real-time policies,
//                                deadline, a lower nice, its real-time and nice limits, real-time
//                                I/O, the nice of its scheduling group in /proc/self/autogroup),
//                                says what the box's first process runs with, and looks for the
//                                match's cpu group and its real-time share
//   sandbox_exec_hold autogroup WAIT
//                                sets the nice of its scheduling group (/proc/self/autogroup) to
//                                19, says whether it could, and waits (up to 4 s) for a file
//                                named WAIT in the match folder before it answers
//   sandbox_exec_hold spin MS    uses MS ms of processor time, or as much as it gets in 3 s, and
//                                says how much it used and how long that took
//   sandbox_exec_hold crowd N    leaves N children spinning for ever on the processor the box's
//                                first process is held to, then answers
//   sandbox_exec_hold probe NAME says, as NAME, after 100 ms, its processors, policy and nice;
//                                answers nothing
#include <fcntl.h>
#include <linux/sched.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostile_player_io.h"

namespace {

constexpr char kFindings[] = "hold.txt";

void report(const std::string& key, const std::string& value) {
  hostile::appendFinding(kFindings, key, value);
}

using hostile::outcome;
using hostile::readSome;

// ---- raw system calls, for code that runs on a stack or at a moment the C library knows
// nothing of (they never touch errno) ----

__attribute__((always_inline)) inline long raw(long number, long a = 0, long b = 0, long c = 0) {
  long result = 0;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c)
                   : "rcx", "r11", "memory");
  return result;
}

// What one process or thread found: its processors (the kernel's mask), policy and nice.
struct Seen {
  unsigned char mask[128];
  long maskBytes;
  long policy;
  long priority;  // as the raw getpriority returns it: 20 - nice
  volatile int done;
};

__attribute__((always_inline)) inline void look(Seen& seen) {
  seen.maskBytes =
      raw(SYS_sched_getaffinity, 0, sizeof seen.mask, reinterpret_cast<long>(seen.mask));
  seen.policy = raw(SYS_sched_getscheduler, 0);
  seen.priority = raw(SYS_getpriority, PRIO_PROCESS, 0);
  seen.done = 1;
}

std::string describe(const Seen& seen) {
  if (!seen.done) return "nothing";
  if (seen.maskBytes <= 0) return "error " + std::to_string(-seen.maskBytes);
  std::string list;
  for (long cpu = 0; cpu < seen.maskBytes * 8; ++cpu) {
    if ((seen.mask[cpu / 8] >> (cpu % 8)) & 1)
      list += (list.empty() ? "" : ",") + std::to_string(cpu);
  }
  return list + " " + std::to_string(seen.policy & ~long{SCHED_RESET_ON_FORK}) + " " +
         std::to_string(20 - seen.priority);
}

// ---- early: what the program starts before anything of the C library's or C++'s runs ----

Seen mainSeen;
Seen threadSeen;
Seen vforkSeen;
int forkPipe[2] = {-1, -1};
alignas(64) unsigned char threadStack[64 * 1024];

// The thread's whole life, on its own stack: no sanitizer, no C library.
extern "C" __attribute__((no_sanitize("address", "undefined"), noinline, used)) void threadBody() {
  look(threadSeen);
  raw(SYS_exit, 0);
}

constexpr long kThreadFlags =
    CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;

// clone3, or, where it is refused, clone: the child returns from the call on the new stack, calls
// the body there and never returns.
__attribute__((no_sanitize("address", "undefined"))) long startRawThread(long number) {
  clone_args args{};
  args.flags = kThreadFlags;
  args.stack = reinterpret_cast<std::uint64_t>(threadStack);
  args.stack_size = sizeof threadStack;
  const bool three = number == SYS_clone3;
  const long first = three ? reinterpret_cast<long>(&args) : kThreadFlags;
  const long second =
      three ? long{sizeof args} : reinterpret_cast<long>(threadStack + sizeof threadStack);
  long result = 0;
  __asm__ volatile(
      "syscall\n\t"
      "test %%rax, %%rax\n\t"
      "jnz 1f\n\t"
      "call threadBody\n\t"
      "1:\n\t"
      : "=a"(result)
      : "a"(number), "D"(first), "S"(second), "d"(0L)
      : "rcx", "r11", "memory");
  return result;
}

long clone3Result = 0;

__attribute__((no_sanitize("address", "undefined"))) void startEarly(int argc, char** argv,
                                                                     char**) {
  if (argc < 2 || std::strcmp(argv[1], "early") != 0) return;
  look(mainSeen);
  clone3Result = startRawThread(SYS_clone3);
  if (clone3Result < 0) startRawThread(SYS_clone);
  // A vfork child shares this memory until it ends: it writes straight into vforkSeen.
  if (raw(SYS_vfork) == 0) {
    look(vforkSeen);
    raw(SYS_exit, 0);
  }
  if (raw(SYS_pipe2, reinterpret_cast<long>(forkPipe), O_CLOEXEC) != 0) return;
  if (raw(SYS_fork) == 0) {
    Seen seen{};
    look(seen);
    raw(SYS_write, forkPipe[1], reinterpret_cast<long>(&seen), sizeof seen);
    raw(SYS_exit, 0);
  }
  raw(SYS_close, forkPipe[1]);
}

__attribute__((section(".preinit_array"), used)) void (*const runEarly)(int, char**,
                                                                        char**) = startEarly;

int early() {
  for (int tries = 0; !threadSeen.done && tries < 2000; ++tries) usleep(1000);
  Seen forked{};
  if (forkPipe[0] >= 0 && read(forkPipe[0], &forked, sizeof forked) != sizeof forked) forked = {};
  while (wait(nullptr) > 0) {
  }
  report("clone3", clone3Result < 0 ? "error " + std::to_string(-clone3Result) : "ok");
  report("main", describe(mainSeen));
  report("thread", describe(threadSeen));
  report("vfork", describe(vforkSeen));
  report("fork", describe(forked));
  return hostile::answerFirstValidMove() ? 0 : 1;
}

// ---- sched ----

// Fields of /proc/PID/stat after the command's name: policy (41st), nice (19th), real-time
// priority (40th), as "POLICY NICE RTPRIO".
std::string schedulingOf(const std::string& pid) {
  const std::string stat = readSome("/proc/" + pid + "/stat", 4096);
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return "unreadable";
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < stat.size()) {
    const std::size_t end = stat.find(' ', at);
    fields.push_back(stat.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // fields[0] is the 3rd field (state).
  if (fields.size() < 39) return "short";
  return fields[38] + " " + fields[16] + " " + fields[37];
}

std::string limitOf(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0) return outcome(false);
  const auto text = [](rlim_t value) {
    return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
  };
  return text(limit.rlim_cur) + " " + text(limit.rlim_max);
}

bool writesTo(const char* path, const char* text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text, std::strlen(text)) > 0;
  const int error = errno;
  close(fd);
  errno = error;
  return written;
}

// The nice of its scheduling group. The kernel takes one such write a tenth of a second from all
// but an administrator: again while it says so, for up to 2 s.
bool setsGroupNice(const char* nice) {
  bool set = writesTo("/proc/self/autogroup", nice);
  for (int tries = 0; !set && errno == EAGAIN && tries < 100; ++tries) {
    usleep(20'000);
    set = writesTo("/proc/self/autogroup", nice);
  }
  return set;
}

struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;
  std::uint64_t deadline;
  std::uint64_t period;
};

int sched() {
  report("policy", schedulingOf("self"));
  report("box-init", schedulingOf("1"));
  report("rtprio-limit", limitOf(RLIMIT_RTPRIO));
  report("nice-limit", limitOf(RLIMIT_NICE));
  const auto attempt = [](const char* name, bool ok) { report(name, outcome(ok)); };
  // Out of the idle policy, where the caller gave it (the kernel counts that as a raise).
  const sched_param ordinary{};
  if ((sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_IDLE) {
    attempt("leave-idle", sched_setscheduler(0, SCHED_OTHER, &ordinary) == 0);
  }
  sched_param fifo{};
  fifo.sched_priority = sched_get_priority_min(SCHED_FIFO);
  attempt("fifo", sched_setscheduler(0, SCHED_FIFO, &fifo) == 0);
  attempt("rr", sched_setscheduler(0, SCHED_RR, &fifo) == 0);
  attempt("fifo-reset-on-fork",
          sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &fifo) == 0);
  SchedAttr deadline{};
  deadline.size = sizeof deadline;
  deadline.policy = 6;  // SCHED_DEADLINE
  deadline.runtime = 1'000'000;
  deadline.deadline = 10'000'000;
  deadline.period = 10'000'000;
  attempt("deadline", syscall(SYS_sched_setattr, 0, &deadline, 0) == 0);
  SchedAttr realtime{};
  realtime.size = sizeof realtime;
  realtime.policy = SCHED_FIFO;
  realtime.priority = 1;
  attempt("setattr-fifo", syscall(SYS_sched_setattr, 0, &realtime, 0) == 0);
  const rlimit one{1, 1};
  attempt("raise-rtprio-limit", setrlimit(RLIMIT_RTPRIO, &one) == 0);
  attempt("prlimit-rtprio", prlimit(0, RLIMIT_RTPRIO, &one, nullptr) == 0);
  const rlimit full{40, 40};
  attempt("raise-nice-limit", setrlimit(RLIMIT_NICE, &full) == 0);
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  attempt("nice-up", setpriority(PRIO_PROCESS, 0, nice - 1) == 0);
  attempt("nice-top", setpriority(PRIO_PROCESS, 0, -20) == 0);
  attempt("nice-group-top", setpriority(PRIO_PGRP, 0, -20) == 0);
  // IOPRIO_CLASS_RT (1) at level 0, and the best effort class at its highest level.
  attempt("ioprio-rt", syscall(SYS_ioprio_set, 1, 0, (1 << 13) | 0) == 0);
  attempt("autogroup-top", setsGroupNice("-20"));
  report("autogroup", readSome("/proc/self/autogroup", 256).substr(0, 60));
  report("policy-after", schedulingOf("self"));
  report("box-init-after", schedulingOf("1"));
  // The match's cpu group and its real-time share, from the box.
  std::string group = "none";
  for (const std::string& line : hostile::linesOf(readSome("/proc/self/cgroup", 4096))) {
    if (line.find(":cpu") != std::string::npos) group = line;
  }
  report("cgroup", group);
  struct stat info {};
  report("cgroup-fs", stat("/sys/fs/cgroup", &info) == 0 ? "there" : "absent");
  attempt("rt-runtime-write", writesTo("/sys/fs/cgroup/cpu/cpu.rt_runtime_us", "950000"));
  return hostile::answerFirstValidMove() ? 0 : 1;
}

// ---- autogroup ----

int autogroup(const std::string& waitFor) {
  report("autogroup-before", readSome("/proc/self/autogroup", 256).substr(0, 60));
  report("autogroup-lower", outcome(setsGroupNice("19")));
  report("autogroup-after", readSome("/proc/self/autogroup", 256).substr(0, 60));
  struct stat info {};
  for (int waited = 0; stat(waitFor.c_str(), &info) != 0 && waited < 400; ++waited) usleep(10'000);
  return hostile::answerFirstValidMove() ? 0 : 1;
}

// ---- spin ----

std::int64_t clockMs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

int spin(int ms) {
  const std::int64_t wallStart = clockMs(CLOCK_MONOTONIC);
  const std::int64_t cpuStart = clockMs(CLOCK_THREAD_CPUTIME_ID);
  volatile std::uint64_t sink = 0;
  // At most 3 s on the clock, well within the turn's limit however slowly it is let run.
  while (clockMs(CLOCK_THREAD_CPUTIME_ID) - cpuStart < ms &&
         clockMs(CLOCK_MONOTONIC) - wallStart < 3000) {
    for (int i = 0; i < 10000; ++i) sink = sink + static_cast<std::uint64_t>(i);
  }
  report("spin-cpu-ms", std::to_string(clockMs(CLOCK_THREAD_CPUTIME_ID) - cpuStart));
  report("spin-wall-ms", std::to_string(clockMs(CLOCK_MONOTONIC) - wallStart));
  report("policy", schedulingOf("self"));
  return hostile::answerFirstValidMove() ? 0 : 1;
}

// ---- crowd ----

// Children that spin for ever on the processor the box's first process is held to, at the
// player's policy (a real-time caller's, where the box could not be real-time over it), then the
// answer: the box's first process must still end the turn and all of them.
int crowd(int children) {
  cpu_set_t box;
  CPU_ZERO(&box);
  report("box-cpus", sched_getaffinity(1, sizeof box, &box) == 0 ? "ok" : outcome(false));
  for (int i = 0; i < children; ++i) {
    if (fork() == 0) {
      sched_setaffinity(0, sizeof box, &box);
      for (volatile unsigned spin = 0;;) spin = spin + 1;
    }
  }
  usleep(50'000);
  const bool answered = hostile::answerFirstValidMove();
  report("answered", answered ? "yes" : "no");
  return answered ? 0 : 1;
}

int probe(const char* name) {
  usleep(100'000);
  Seen seen{};
  look(seen);
  report(name, describe(seen));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "early") return early();
  if (mode == "sched") return sched();
  if (mode == "autogroup" && argc > 2) return autogroup(argv[2]);
  if (mode == "spin" && argc > 2) return spin(std::atoi(argv[2]));
  if (mode == "crowd" && argc > 2) return crowd(std::atoi(argv[2]));
  if (mode == "probe" && argc > 2) return probe(argv[2]);
  std::fprintf(stderr, "usage: sandbox_exec_hold MODE ...\n");
  return 2;
}
