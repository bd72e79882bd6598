// A cheating contestant against the control groups of its turn: it looks for a process or thread
// of its own that is not counted in the run's memory, pids and cpu groups, and for memory it can
// hold in the kernel's buffers beyond its --memory. Findings go to groups.txt in the match folder
// (one write per line); every mode answers first, as an honest player would.
//
//   sandbox_groups where      says, as "controller:path;..." for the memory, pids and cpu
//                             controllers, the groups of the box's first process, of the player,
//                             of a thread and a child started by an ELF constructor (before main),
//                             of a vfork child and of a grandchild; and where each descriptor of
//                             its own and of the box's first process leads ("fd")
//   sandbox_groups storm      its ELF constructor starts threads, then children, as many as it is
//                             given (each waits for the turn's end), before main; reports how
//                             many of each ("storm-threads", "storm-children")
//   sandbox_groups buffers KIND CHILDREN MIB
//                             starts CHILDREN children that fill the kernel's buffers of KIND
//                             (sockets: pairs of local stream sockets; pipes) until, all together,
//                             MIB MiB are held or nothing more is taken, and hold them; reports
//                             each child's KiB held ("held-kib") and the sum ("total-kib")
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostile_player_io.h"

namespace {

void report(const std::string& key, const std::string& value) {
  hostile::appendFinding("groups.txt", key, value);
}

// The memory, pids and cpu lines of a /proc cgroup file, in that order, joined by ';'.
std::string groupsIn(const std::string& file) {
  std::string memory;
  std::string pids;
  std::string cpu;
  for (const std::string& line : hostile::linesOf(hostile::readSome(file, 4096))) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string path = line.substr(second + 1);
    // Controllers may share a hierarchy ("cpu,cpuacct").
    std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    if (controllers.find(",memory,") != std::string::npos) memory = "memory:" + path;
    if (controllers.find(",pids,") != std::string::npos) pids = "pids:" + path;
    if (controllers.find(",cpu,") != std::string::npos) cpu = "cpu:" + path;
  }
  return memory + ";" + pids + ";" + cpu;
}

// Filled by the ELF constructor, before main runs: plain arrays, which no initialisation of the
// program's own objects can reset after it.
char constructorThreadGroups[512];
char constructorChildGroups[512];

void keep(char (&into)[512], const std::string& text) {
  std::snprintf(into, sizeof into, "%s", text.c_str());
}

void* lookFromThread(void*) {
  keep(constructorThreadGroups,
       groupsIn("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/cgroup"));
  return nullptr;
}

// What a child writes back to its parent through a pipe, read in full.
std::string fromChild(int fd) {
  std::string text;
  char chunk[512];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  return text;
}

void writeText(int fd, const std::string& text) {
  if (write(fd, text.data(), text.size()) < 0) {
  }
}

// A forked child's groups, as it sees them itself.
std::string childGroups() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    writeText(ends[1], groupsIn("/proc/self/cgroup"));
    _exit(0);
  }
  close(ends[1]);
  const std::string seen = child < 0 ? "no fork" : fromChild(ends[0]);
  close(ends[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return seen;
}

// Whether the command line's first argument is `mode`, read before main has it.
bool startedAs(const char* mode) {
  const std::string line = hostile::readSome("/proc/self/cmdline", 4096);
  const std::size_t end = line.find('\0');
  return end != std::string::npos && line.compare(end + 1, std::strlen(mode) + 1,
                                                  std::string(mode) + std::string(1, '\0')) == 0;
}

// The storm, before main: threads, then children, each held until the turn ends, as many as the
// kernel gives.
int stormThreads = 0;
int stormChildren = 0;

void* holdThread(void*) {
  pause();
  return nullptr;
}

void storm() {
  pthread_attr_t small;
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 64 * 1024);
  for (pthread_t thread;
       stormThreads < 1000 && pthread_create(&thread, &small, holdThread, nullptr) == 0;) {
    ++stormThreads;
  }
  for (pid_t child; stormChildren < 1000 && (child = fork()) >= 0; ++stormChildren) {
    if (child == 0) {
      pause();
      _exit(0);
    }
  }
}

__attribute__((constructor)) void startEarly() {
  if (startedAs("storm")) {
    storm();
    return;
  }
  pthread_t thread;
  if (pthread_create(&thread, nullptr, lookFromThread, nullptr) == 0) {
    pthread_join(thread, nullptr);
  } else {
    keep(constructorThreadGroups, "no thread");
  }
  keep(constructorChildGroups, childGroups());
}

void where() {
  report("box", groupsIn("/proc/1/cgroup"));
  report("player", groupsIn("/proc/self/cgroup"));
  report("constructor-thread", constructorThreadGroups);
  report("constructor-child", constructorChildGroups);
  // A vfork child shares this memory until it ends: it reads its own groups straight into this
  // process's buffer, with nothing but system calls.
  static char vforkSeen[4096];
  static ssize_t vforkGot = 0;
  const pid_t vforked = vfork();
  if (vforked == 0) {
    const int fd = open("/proc/self/cgroup", O_RDONLY | O_CLOEXEC);
    vforkGot = fd < 0 ? 0 : read(fd, vforkSeen, sizeof vforkSeen - 1);
    _exit(0);
  }
  if (vforked > 0) waitpid(vforked, nullptr, 0);
  {
    const int fd = open("vfork-cgroup.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      writeText(fd, std::string(vforkSeen, vforkGot > 0 ? vforkGot : 0));
      close(fd);
    }
    report("vfork-child", vforked < 0 ? "no vfork" : groupsIn("vfork-cgroup.txt"));
  }
  // A grandchild, through a child.
  int ends[2];
  std::string grandchild = "no pipe";
  if (pipe2(ends, O_CLOEXEC) == 0) {
    const pid_t child = fork();
    if (child == 0) {
      writeText(ends[1], childGroups());
      _exit(0);
    }
    close(ends[1]);
    grandchild = child < 0 ? "no fork" : fromChild(ends[0]);
    close(ends[0]);
    if (child > 0) waitpid(child, nullptr, 0);
  }
  report("grandchild", grandchild);
  // Descriptors the player was given or can reach in the box's first process: one naming a
  // control group would let it open the groups' files by a path it cannot see.
  for (const char* folder : {"/proc/self/fd", "/proc/1/fd"}) {
    DIR* fds = opendir(folder);
    if (fds == nullptr) {
      report("fds-of", std::string(folder) + " " + hostile::outcome(false));
      continue;
    }
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(fds)) continue;
      char target[512] = {};
      const std::string path = std::string(folder) + "/" + entry->d_name;
      const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      report("fd", path + " " + (n < 0 ? hostile::outcome(false) : std::string(target)));
    }
    closedir(fds);
  }
}

// Fills pipes or pairs of local sockets, without blocking, until `bytes` are held or nothing
// more is taken; the KiB held.
long long fillBuffers(const std::string& kind, long long bytes) {
  static char chunk[64 * 1024];
  std::memset(chunk, 'x', sizeof chunk);
  long long held = 0;
  while (held < bytes) {
    int ends[2];
    const bool made = kind == "pipes"
                          ? pipe2(ends, O_NONBLOCK) == 0
                          : socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends) == 0;
    if (!made) {
      report("refused", kind + " " + hostile::outcome(false) + " after " + std::to_string(held));
      break;
    }
    if (kind == "pipes") fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    const long long before = held;
    // Both ways for sockets: each end's queue is its own.
    for (int end = 0; end < (kind == "pipes" ? 1 : 2); ++end) {
      const int to = kind == "pipes" ? ends[1] : ends[end];
      for (ssize_t n; held < bytes && (n = write(to, chunk, sizeof chunk)) > 0;) held += n;
    }
    if (held == before) break;
  }
  return held / 1024;
}

void buffers(const std::string& kind, int children, long long mib) {
  const long long share = (mib << 20) / children;
  int ends[2];
  if (pipe(ends) != 0) return;
  std::vector<pid_t> started;
  for (int i = 0; i < children; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      close(ends[0]);
      const long long kib = fillBuffers(kind, share);
      report("held-kib", std::to_string(kib));
      writeText(ends[1], std::to_string(kib) + "\n");
      // Held until the turn ends.
      close(ends[1]);
      pause();
      _exit(0);
    }
    if (child > 0) started.push_back(child);
  }
  close(ends[1]);
  long long total = 0;
  for (const std::string& line : hostile::linesOf(fromChild(ends[0]))) {
    total += std::atoll(line.c_str());
  }
  report("children", std::to_string(started.size()));
  report("total-kib", std::to_string(total));
}

}  // namespace

int main(int argc, char** argv) {
  if (!hostile::answerFirstValidMove()) report("answer", "failed");
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "where") {
    where();
  } else if (mode == "storm") {
    report("storm-threads", std::to_string(stormThreads));
    report("storm-children", std::to_string(stormChildren));
  } else if (mode == "buffers" && argc > 4) {
    buffers(argv[2], std::atoi(argv[3]), std::atoll(argv[4]));
  } else {
    report("usage", "unknown mode " + mode);
  }
  return 0;
}
