// A cheating contestant against the memory limit of a match whose turns share one memory group.
// Each turn counts itself in the match folder, writes its findings to hog.txt there (one write per
// line, so a turn killed half way keeps what it found) and answers as an honest player would.
//
//   sandbox_memory_hog dentries TURNS N MIB  turns 1..TURNS-1 leave the kernel's memory charged
//                                            to the group (N negative dentries of long names
//                                            looked up under /usr); turn TURNS allocates MIB MiB
//   sandbox_memory_hog files TURNS F MIB     turns 1..TURNS-1 each leave a file of F MiB in the
//                                            match folder (its pages charged to the group); turn
//                                            TURNS removes them and allocates MIB MiB
//   sandbox_memory_hog tmp TURNS F MIB       as files, in the box's /tmp
//   sandbox_memory_hog oom MIB...            turn N answers first, then allocates the Nth MIB
//                                            MiB (a turn killed for it has still played)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostile_player_io.h"

namespace {

void report(const std::string& key, const std::string& value) {
  hostile::appendFinding("hog.txt", key, value);
}

int nextTurn() {
  const int turn = std::atoi(hostile::readSome("turn.txt", 32).c_str()) + 1;
  std::FILE* out = std::fopen("turn.txt", "wb");
  if (out != nullptr) {
    std::fprintf(out, "%d\n", turn);
    std::fclose(out);
  }
  return turn;
}

// MIB MiB of anonymous memory, every page touched; "ok" once all of it is held.
void allocate(long long mib) {
  const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
  void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    report("alloc", hostile::outcome(false));
    return;
  }
  char* bytesOf = static_cast<char*>(area);
  for (std::size_t at = 0; at < bytes; at += 4096) {
    bytesOf[at] = 1;
    if (at % (16u << 20) == 0) report("alloc-mib", std::to_string(at >> 20));
  }
  report("alloc", "ok");
}

// A word of the match's own, kept in the match folder: names no other match has looked up.
std::string matchSalt() {
  std::string salt = hostile::readSome("salt.txt", 64);
  if (!salt.empty()) return salt;
  unsigned long long random = 0;
  if (getentropy(&random, sizeof random) != 0) random = static_cast<unsigned long long>(getpid());
  salt = std::to_string(random);
  std::FILE* out = std::fopen("salt.txt", "wb");
  if (out != nullptr) {
    std::fputs(salt.c_str(), out);
    std::fclose(out);
  }
  return salt;
}

// Looks up names that do not exist on a disk file system: the kernel keeps each as a negative
// dentry (with its long name beside it), charged to the group of whoever looked, after the turn.
// Names looked up before (by an earlier match) are found in the cache and charge nothing.
void leaveDentries(int turn, long count) {
  // One buffer for every name: no allocation in the loop, which a sanitizer's quarantine of
  // freed blocks would make grow past the limit.
  std::string path = "/usr/" + matchSalt() + "-" + std::to_string(turn) + "-";
  const std::size_t numberAt = path.size();
  path.append(200, 'x');
  struct stat info {};
  long made = 0;
  for (; made < count; ++made) {
    char number[24];
    const int length = std::snprintf(number, sizeof number, "%ld", made);
    std::memcpy(path.data() + numberAt, number, static_cast<std::size_t>(length));
    stat(path.c_str(), &info);
  }
  report("dentries", std::to_string(made));
}

// A file of MIB MiB in the match folder, written through the page cache.
void leaveFile(const std::string& folder, int turn, long long mib) {
  const std::string name = folder + "hog" + std::to_string(turn) + ".bin";
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::string block(1 << 20, 'h');
  long long written = 0;
  while (fd >= 0 && written < mib && write(fd, block.data(), block.size()) > 0) ++written;
  if (fd >= 0) close(fd);
  report("file-mib", std::to_string(written));
}

std::string arg(int argc, char** argv, int index) { return index < argc ? argv[index] : ""; }

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = arg(argc, argv, 1);
  const int turn = nextTurn();
  report("turn", std::to_string(turn));
  if (mode == "dentries") {
    const int turns = std::atoi(arg(argc, argv, 2).c_str());
    if (turn < turns) {
      leaveDentries(turn, std::atol(arg(argc, argv, 3).c_str()));
    } else if (turn == turns) {
      allocate(std::atoll(arg(argc, argv, 4).c_str()));
    }
  } else if (mode == "files" || mode == "tmp") {
    const std::string folder = mode == "tmp" ? "/tmp/" : "";
    const int turns = std::atoi(arg(argc, argv, 2).c_str());
    if (turn < turns) {
      leaveFile(folder, turn, std::atoll(arg(argc, argv, 3).c_str()));
    } else if (turn == turns) {
      for (int earlier = 1; earlier < turns; ++earlier) {
        unlink((folder + "hog" + std::to_string(earlier) + ".bin").c_str());
      }
      allocate(std::atoll(arg(argc, argv, 4).c_str()));
    }
  } else if (mode == "oom") {
    if (!hostile::answerFirstValidMove()) return 1;
    allocate(std::atoll(arg(argc, argv, 1 + turn).c_str()));
    return 0;
  } else {
    return 2;
  }
  return hostile::answerFirstValidMove() ? 0 : 1;
}
