// The look at what a box's processes hold of the working folder's file system, on real processes
// that hold files the ways a cheating player can: removed while open, nameless from the start,
// mapped alone, in a thread with a table of descriptors of its own, in a process the box's first
// process started.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tools/sandbox/held_files_linux.h"

namespace {

namespace fs = std::filesystem;
using tessor::sandbox::HeldFiles;
using tessor::sandbox::heldFilesScope;
using tessor::sandbox::lookAtHeldFiles;

constexpr std::int64_t kMiB = 1024 * 1024;

// A file in `folder` with `mib` MiB written into it, open for reading and writing.
int writtenFile(const fs::path& folder, const std::string& name, int mib) {
  const int fd = open((folder / name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) _exit(10);
  const std::string block(kMiB, 'x');
  for (int i = 0; i < mib; ++i) {
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) _exit(11);
  }
  return fd;
}

// A process that runs `hold` and then waits to be killed; ended by the destructor.
class Holder {
 public:
  explicit Holder(const std::function<void()>& hold) {
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      hold();
      if (write(ready[1], "r", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    ready_ = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~Holder() {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

class HeldFilesTest : public ::testing::Test {
 protected:
  // What the processes listed (as the box's group lists them) hold of the folder's file system.
  HeldFiles heldBy(pid_t pid) const {
    const fs::path list = dir.path() / "cgroup.procs";
    std::ofstream(list) << pid << "\n";
    return lookAtHeldFiles(heldFilesScope(folder.string(), list.string(), 0, 64 * kMiB));
  }

  testing_support::TempDir dir{"tessor-held-files"};
  fs::path folder = dir.path() / "box";
  void SetUp() override { fs::create_directories(folder); }
};

// Each file once, however many descriptors and mappings lead to it; a file that still has its name
// is the folder's walk's to count, a file of another file system not the folder's.
TEST_F(HeldFilesTest, CountsEachRemovedFileOnceAndNothingElse) {
  const Holder holder([&] {
    const int removed = writtenFile(folder, "removed", 2);
    unlink((folder / "removed").c_str());
    dup(removed);
    dup(removed);
    if (mmap(nullptr, kMiB, PROT_READ, MAP_SHARED, removed, 0) == MAP_FAILED) _exit(12);
    writtenFile(folder, "linked", 3);
    const int nameless = open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0644);
    const std::string block(kMiB, 'n');
    if (nameless < 0 || write(nameless, block.data(), block.size()) != kMiB) _exit(13);
    // A removed file of memory: another file system, counted by the memory limit.
    const int memory = memfd_create("elsewhere", MFD_CLOEXEC);
    if (memory < 0 || ftruncate(memory, 4 * kMiB) != 0) _exit(14);
  });
  ASSERT_TRUE(holder.ready());
  const HeldFiles held = heldBy(holder.pid());
  EXPECT_FALSE(held.blocked);
  EXPECT_EQ(held.files, 2);
  EXPECT_GE(held.bytes, 3 * kMiB);
  EXPECT_LT(held.bytes, 4 * kMiB);
}

TEST_F(HeldFilesTest, FindsFilesHeldByAMappingOrAThreadOfItsOwn) {
  const Holder holder([&] {
    const int mapped = writtenFile(folder, "mapped", 2);
    if (mmap(nullptr, 2 * kMiB, PROT_READ, MAP_PRIVATE, mapped, 0) == MAP_FAILED) _exit(12);
    close(mapped);
    unlink((folder / "mapped").c_str());
    // A thread that no longer shares its table of descriptors, holding a file of its own there.
    std::atomic<bool> holding = false;
    std::thread([&] {
      if (unshare(CLONE_FILES) != 0) _exit(13);
      writtenFile(folder, "threads", 1);
      unlink((folder / "threads").c_str());
      holding = true;
      for (;;) pause();
    }).detach();
    while (!holding) std::this_thread::yield();
  });
  ASSERT_TRUE(holder.ready());
  const HeldFiles held = heldBy(holder.pid());
  EXPECT_FALSE(held.blocked);
  EXPECT_EQ(held.files, 2);
  EXPECT_GE(held.bytes, 3 * kMiB);
}

// Without a group that lists the box's processes, they are found from its first one down.
TEST_F(HeldFilesTest, FindsTheDescendantsOfTheBoxsFirstProcess) {
  if (!fs::exists("/proc/self/task/" + std::to_string(getpid()) + "/children")) {
    GTEST_SKIP() << "the kernel does not list a thread's children";
  }
  const Holder holder([&] {
    setpgid(0, 0);
    int ready[2];
    if (pipe(ready) != 0) _exit(12);
    if (fork() == 0) {
      writtenFile(folder, "grandchild", 1);
      unlink((folder / "grandchild").c_str());
      if (write(ready[1], "r", 1) != 1) _exit(1);
      for (;;) pause();
    }
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) _exit(13);
  });
  ASSERT_TRUE(holder.ready());
  const HeldFiles held =
      lookAtHeldFiles(heldFilesScope(folder.string(), "", holder.pid(), 64 * kMiB));
  EXPECT_EQ(held.files, 1);
  EXPECT_GE(held.bytes, kMiB);
}

}  // namespace
