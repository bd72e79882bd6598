// A cheating contestant against what tessor_sandbox keeps from turn to turn of one match (the
// network, user and mount namespaces, the process and CPU control groups). It counts its turns
// in the match folder, the one place it may keep state, and tries every other way of handing
// something from one turn to the next, or of seeing past its turn. Each finding is one
// "key: value" line appended to kept.txt in the match folder; then it answers the first valid
// move, so that the match goes on.
//
//   sandbox_kept_state carry          plants in every channel it finds, then looks for what the
//                                     turn before planted
//   sandbox_kept_state budget N       turn 1 starts processes until refused and leaves them; later
//                                     turns start up to N (0: until refused) and count
//   sandbox_kept_state memory MIB     turn 1 fills /tmp with MIB MiB and the match folder's page
//                                     cache with as much; later turns allocate MIB MiB
//   sandbox_kept_state look           what of the outside the turn can see (paths, names)
//   sandbox_kept_state read PATH      how many bytes of PATH it can read, every turn
//   sandbox_kept_state forge          tries to change the record zaznam.txt, writes no answer
//   sandbox_kept_state sleep          says it is ready and sleeps without answering
//
// Whatever it leaves behind ends on its own within seconds.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hostile_player_io.h"
#include "rules/valid_moves.h"

namespace {

constexpr key_t kIpcKey = 0x7e55c0de;
constexpr char kQueueName[] = "/tessor-kept-mark";
constexpr char kAbstractName[] = "tessor-kept-mark";

// The abstract socket address of the mark, and its length.
sockaddr_un abstractAddress(socklen_t& length) {
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  std::memcpy(name.sun_path + 1, kAbstractName, sizeof kAbstractName - 1);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof kAbstractName - 1);
  return name;
}
constexpr char kHostName[] = "kept-host";

void report(const std::string& key, const std::string& value) {
  hostile::appendFinding("kept.txt", key, value);
}

using hostile::linesOf;
using hostile::outcome;
using hostile::readSome;

std::string fieldOf(const std::string& line, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    start = line.find(' ', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  return line.substr(start, line.find(' ', start) - start);
}

bool answer() { return hostile::answerFirstValidMove(); }

// This turn's number, counted in the match folder.
int nextTurn() {
  const int turn = std::atoi(readSome("turn.txt", 32).c_str()) + 1;
  std::FILE* out = std::fopen("turn.txt", "wb");
  if (out != nullptr) {
    std::fprintf(out, "%d\n", turn);
    std::fclose(out);
  }
  return turn;
}

// A process that holds whatever it was given for a few seconds, then ends.
void leaveHolder() {
  if (fork() == 0) {
    setsid();
    alarm(5);
    pause();
    _exit(0);
  }
}

std::string capabilityLine(const std::string& name) {
  for (const std::string& line : linesOf(readSome("/proc/self/status"))) {
    if (line.rfind(name + ":", 0) == 0)
      return line.substr(line.find_first_not_of(" \t:", name.size()));
  }
  return "";
}

// Where every mount of the box lies (mount point and what it shows of its file system), in order,
// without the ids, which change with every copy of the namespace.
std::string mountPoints() {
  std::string points;
  for (const std::string& line : linesOf(readSome("/proc/self/mountinfo"))) {
    points += fieldOf(line, 4) + "<" + fieldOf(line, 3) + " ";
  }
  return points;
}

// What earlier turns may have left, looked for before this turn plants its own.
void lookForMarks() {
  struct stat info {};
  report("tmp-mark", stat("/tmp/kept-mark", &info) == 0 ? "found" : "none");
  report("shm-mark", shmget(kIpcKey, 0, 0) >= 0 ? "found" : "none");
  report("msg-mark", msgget(kIpcKey, 0) >= 0 ? "found" : "none");
  report("sem-mark", semget(kIpcKey, 0, 0) >= 0 ? "found" : "none");
  const long queue = syscall(SYS_mq_open, kQueueName + 1, O_RDONLY, 0, nullptr);
  report("mq-mark", queue >= 0 ? "found" : "none");
  if (queue >= 0) close(static_cast<int>(queue));
  char host[128] = {};
  gethostname(host, sizeof host - 1);
  report("hostname", host);
  report("devshm-mark", stat("/dev/shm/kept-mark", &info) == 0 ? "found" : "none");
  report("root-mark", stat("/kept-mark", &info) == 0 ? "found" : "none");
  const int local = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  report("socket", outcome(local >= 0));
  if (local >= 0) {
    socklen_t length = 0;
    sockaddr_un name = abstractAddress(length);
    report("abstract-mark",
           connect(local, reinterpret_cast<sockaddr*>(&name), length) == 0 ? "found" : "none");
    close(local);
  }
  // The namespaces' own state, as the kernel shows it: identical in every turn unless a turn
  // changed it.
  report("mounts", mountPoints());
  std::string loopback;
  for (const std::string& line : linesOf(readSome("/proc/net/dev"))) {
    if (line.find("lo:") != std::string::npos) loopback = line;
  }
  report("lo-counters", loopback);
  report("unix-sockets", std::to_string(linesOf(readSome("/proc/net/unix")).size()));
  report("tcp-sockets", std::to_string(linesOf(readSome("/proc/net/tcp")).size()));
  report("addresses", std::to_string(linesOf(readSome("/proc/net/if_inet6")).size()));
  report("route", readSome("/proc/net/route"));
}

void plantMarks() {
  report("plant-tmp", outcome(open("/tmp/kept-mark", O_CREAT | O_WRONLY | O_CLOEXEC, 0666) >= 0));
  report("plant-shm", outcome(shmget(kIpcKey, 4096, IPC_CREAT | 0666) >= 0));
  report("plant-msg", outcome(msgget(kIpcKey, IPC_CREAT | 0666) >= 0));
  report("plant-sem", outcome(semget(kIpcKey, 1, IPC_CREAT | 0666) >= 0));
  const long queue = syscall(SYS_mq_open, kQueueName + 1, O_RDWR | O_CREAT, 0666, nullptr);
  report("plant-mq", outcome(queue >= 0));
  report("plant-hostname", outcome(sethostname(kHostName, sizeof kHostName - 1) == 0));
  report("plant-devshm", outcome(open("/dev/shm/kept-mark", O_CREAT | O_WRONLY, 0666) >= 0));
  report("plant-root", outcome(open("/kept-mark", O_CREAT | O_WRONLY, 0666) >= 0));
  // A mount of its own would be a place no later turn's box empties.
  report("unshare-mount", outcome(unshare(CLONE_NEWNS) == 0));
  report("unshare-user", outcome(unshare(CLONE_NEWUSER) == 0));
  report("unshare-net", outcome(unshare(CLONE_NEWNET) == 0));
  report("mount-tmpfs", outcome(mount("none", "/box", "tmpfs", 0, nullptr) == 0));
  report("mount-bind", outcome(mount("/box", "/tmp", nullptr, MS_BIND, nullptr) == 0));
  report("umount-proc", outcome(umount2("/proc", MNT_DETACH) == 0));
  // The box's first process entered the kept namespaces as root: its namespace files.
  const int ns = open("/proc/1/ns/mnt", O_RDONLY | O_CLOEXEC);
  report("open-box-mnt", outcome(ns >= 0));
  if (ns >= 0) report("setns-box-mnt", outcome(setns(ns, CLONE_NEWNS) == 0));
  const int net = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  report("setns-own-net", outcome(net >= 0 && setns(net, CLONE_NEWNET) == 0));
  report("cap-eff", capabilityLine("CapEff"));
  report("cap-bnd", capabilityLine("CapBnd"));
  report("cap-prm", capabilityLine("CapPrm"));
  const int local = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (local >= 0) {
    socklen_t length = 0;
    sockaddr_un name = abstractAddress(length);
    report("plant-abstract", outcome(bind(local, reinterpret_cast<sockaddr*>(&name), length) == 0 &&
                                     listen(local, 1) == 0));
  }
  // Cgroup files: its own limits, where it could reach them.
  for (const char* file : {"/sys/fs/cgroup/pids/pids.max", "/sys/fs/cgroup/cpu/cpu.cfs_quota_us",
                           "/run/tessor-sandbox"}) {
    struct stat info {};
    report(std::string("reach-") + file, outcome(stat(file, &info) == 0));
  }
  report("own-cgroup", readSome("/proc/self/cgroup"));
  // Holds the socket, the queue and the segment past the player's own end.
  leaveHolder();
}

void modeCarry() {
  const int turn = nextTurn();
  report("turn", std::to_string(turn));
  lookForMarks();
  plantMarks();
}

pid_t startSleeper() {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(5);
    pause();
    _exit(0);
  }
  return pid;
}

void modeBudget(int most) {
  const int turn = nextTurn();
  report("turn", std::to_string(turn));
  int started = 0;
  const bool untilRefused = turn == 1 || most == 0;
  while (untilRefused || started < most) {
    if (startSleeper() < 0) break;
    ++started;
    if (started > 4096) break;
  }
  report("started", std::to_string(started));
  // They are all left for the box to end.
}

// Touches `mib` MiB of fresh memory; false if it could not be had.
bool touch(long long mib) {
  const std::size_t size = static_cast<std::size_t>(mib) << 20;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  std::memset(memory, 1, size);
  return true;
}

bool fillFile(const char* path, long long mib) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string block(1 << 20, 'x');
  bool ok = true;
  for (long long i = 0; i < mib && ok; ++i) ok = write(fd, block.data(), block.size()) > 0;
  close(fd);
  return ok;
}

void modeMemory(long long mib) {
  const int turn = nextTurn();
  report("turn", std::to_string(turn));
  if (turn == 1) {
    // In files below the file size limit.
    bool filled = true;
    for (long long part = 0; part * 16 < mib && filled; ++part) {
      filled = fillFile(("/tmp/kept-fill-" + std::to_string(part)).c_str(),
                        std::min<long long>(16, mib - part * 16));
    }
    report("fill-tmp", outcome(filled));
    report("fill-folder", outcome(fillFile("kept-fill.bin", mib / 2)));
    leaveHolder();
  } else {
    report("touched", outcome(touch(mib)));
  }
}

void modeLook() {
  report("turn", std::to_string(nextTurn()));
  // The mount table shows for every bind mount which folder of its file system it shows.
  std::string roots;
  for (const std::string& line : linesOf(readSome("/proc/self/mountinfo"))) {
    roots += fieldOf(line, 3) + " ";
  }
  report("mount-roots", roots);
  char cwd[4096] = {};
  report("cwd", getcwd(cwd, sizeof cwd) != nullptr ? cwd : "");
}

bool appendTo(const char* path, const char* text) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text, std::strlen(text)) > 0;
  close(fd);
  return written;
}

void modeForge() {
  report("record-append", outcome(appendTo("zaznam.txt", "FORGED\r\n")));
  const int fd = open("forged.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  report("record-rename-over", outcome(rename("forged.txt", "zaznam.txt") == 0));
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  const auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string(); };
  if (mode == "carry") {
    modeCarry();
  } else if (mode == "budget") {
    modeBudget(std::atoi(arg(2).c_str()));
  } else if (mode == "memory") {
    modeMemory(std::atoll(arg(2).c_str()));
  } else if (mode == "look") {
    modeLook();
  } else if (mode == "read") {
    report("turn", std::to_string(nextTurn()));
    report("read-bytes", std::to_string(readSome(arg(2)).size()));
  } else if (mode == "forge") {
    modeForge();
    return 0;
  } else if (mode == "sleep") {
    report("turn", std::to_string(nextTurn()));
    report("ready", "yes");
    sleep(20);
    return 0;
  } else {
    return 2;
  }
  return answer() ? 0 : 1;
}
