// The bounds on the match's working folder, walked on real folders of what a cheating player can
// make: files below a path longer than the kernel takes in one call, folders nested deeper than a
// walk holds descriptors for, folders it made unreadable, links to what lies outside.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/sandbox/folder_bounds_linux.h"

namespace {

namespace fs = std::filesystem;
using tessor::sandbox::clearWorkingFolder;
using tessor::sandbox::enforceFolderBounds;
using tessor::sandbox::folderOverBounds;
using tessor::sandbox::kMostEntries;
using tessor::sandbox::lookAtFolder;

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kMostBytes = 8 * kMiB;
const std::string kLongName(250, 'd');

std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// A file of `size` bytes (sparse: it takes no room on the disk) in an open folder, or at a path.
void makeFile(int folder, const std::string& name, std::int64_t size) {
  const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << name;
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

void makeFile(const fs::path& path, std::int64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

// What an entry takes on the disk by its blocks, as the walk sees it (links not followed).
std::int64_t blocksOf(int folder, const char* name) {
  struct stat info {};
  if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  return std::int64_t{info.st_blocks} * 512;
}

// `levels` folders of the name one in the other below `top`; the deepest, open.
int nest(const fs::path& top, int levels, const std::string& name) {
  int folder = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < levels && folder >= 0; ++level) {
    mkdirat(folder, name.c_str(), 0755);
    const int inner = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    folder = inner;
  }
  return folder;
}

// The blocks of the `levels` folders that nest made below `top`, as far as they go.
std::int64_t blocksOfNest(const fs::path& top, int levels, const std::string& name) {
  std::int64_t held = 0;
  int folder = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < levels && folder >= 0; ++level) {
    const std::int64_t blocks = blocksOf(folder, name.c_str());
    if (blocks < 0) break;
    held += blocks;
    const int inner = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    folder = inner;
  }
  if (folder >= 0) close(folder);
  return held;
}

class FolderBounds : public ::testing::Test {
 protected:
  ~FolderBounds() override {
    // What the walker left, by the walker (the temporary folder's own removal goes by paths).
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(match.path())) {
      names.push_back(entry.path().filename().string());
    }
    clearWorkingFolder(match.path().string(), names);
  }

  // What was made before the run, in the first place: the record, which the judge keeps.
  std::int64_t startRun() {
    usleep(50'000);  // older than the file times' lag
    return monotonicNs();
  }

  std::string folder() const { return match.path().string(); }

  testing_support::TempDir match{"tessor-folder-bounds"};
};

// Below twenty folders of 250-character names (a path of 5000 characters): every byte and every
// entry is seen, and the bounds are kept by removing what the run made, down there too.
TEST_F(FolderBounds, FilesBelowALongPathAreCountedAndRemoved) {
  const struct {
    const char* name;
    int files;
    std::int64_t size;
  } cases[] = {{"bytes", 24, kMiB}, {"entries", 2000, 0}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    makeFile(match / "zaznam.txt", 100);
    const std::int64_t start = startRun();
    const int bottom = nest(match.path(), 20, kLongName);
    ASSERT_GE(bottom, 0);
    ASSERT_GT(20 * (kLongName.size() + 1), static_cast<std::size_t>(PATH_MAX));
    for (int i = 0; i < test.files; ++i) makeFile(bottom, "f" + std::to_string(i), test.size);
    close(bottom);

    const auto contents = lookAtFolder(folder(), start, {"zaznam.txt"});
    EXPECT_EQ(contents.entries, 1 + 20 + test.files);
    // The files are sparse: they count by their sizes, the folders by their blocks.
    EXPECT_EQ(contents.bytes,
              100 + test.files * test.size + blocksOfNest(match.path(), 20, kLongName));
    EXPECT_FALSE(contents.blocked);
    EXPECT_TRUE(folderOverBounds(folder(), kMostBytes));

    EXPECT_TRUE(enforceFolderBounds(folder(), start, {"zaznam.txt"}, kMostBytes));
    const auto left = lookAtFolder(folder(), start, {"zaznam.txt"});
    EXPECT_LE(left.entries, kMostEntries);
    EXPECT_LE(left.bytes, kMostBytes);
    EXPECT_GE(left.bytes, 100) << "the record was there before the run";
    EXPECT_TRUE(fs::exists(match / "zaznam.txt"));
    EXPECT_FALSE(folderOverBounds(folder(), kMostBytes));
    EXPECT_FALSE(enforceFolderBounds(folder(), start, {"zaznam.txt"}, kMostBytes));
    clearWorkingFolder(folder(), {kLongName, "zaznam.txt"});
    EXPECT_TRUE(fs::is_empty(match.path()));
  }
}

// Nested deeper than a walk holds descriptors for: over the bound however little it holds; what
// lies too deep is removed, and clearing removes it all.
TEST_F(FolderBounds, FoldersNestedTooDeepAreOverTheBoundAndRemoved) {
  const std::int64_t start = startRun();
  const int bottom = nest(match.path(), 600, "n");
  ASSERT_GE(bottom, 0);
  makeFile(bottom, "deepest", 10);
  close(bottom);
  EXPECT_TRUE(lookAtFolder(folder(), start, {}).blocked);
  EXPECT_TRUE(folderOverBounds(folder(), kMostBytes));
  EXPECT_TRUE(enforceFolderBounds(folder(), start, {}, kMostBytes));
  const auto left = lookAtFolder(folder(), start, {});
  EXPECT_FALSE(left.blocked);
  // What is left is folders, which count by their blocks: the file at the bottom has gone.
  EXPECT_EQ(left.bytes, blocksOfNest(match.path(), 600, "n"));
  EXPECT_FALSE(folderOverBounds(folder(), kMostBytes));
  clearWorkingFolder(folder(), {"n"});
  EXPECT_TRUE(fs::is_empty(match.path()));
}

// A link is an entry of its own and no more: what it points to is neither counted nor removed,
// and clearing takes the link away, not what it points to.
TEST_F(FolderBounds, LinksAreNeverFollowed) {
  testing_support::TempDir outside{"tessor-folder-bounds-outside"};
  const int outsideFd = open(outside.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  makeFile(outsideFd, "big", 64 * kMiB);
  for (int i = 0; i < 2000; ++i) makeFile(outsideFd, "f" + std::to_string(i), 0);
  close(outsideFd);
  const std::int64_t start = startRun();
  fs::create_directory(match / "sub");
  fs::create_directory_symlink(outside.path(), match / "sub" / "away");
  fs::create_symlink(outside.path() / "big", match / "vystup.txt");

  const auto contents = lookAtFolder(folder(), start, {});
  EXPECT_EQ(contents.entries, 3);
  const int top = open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int sub = openat(top, "sub", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(contents.bytes,
            blocksOf(top, "sub") + blocksOf(sub, "away") + blocksOf(top, "vystup.txt"));
  close(sub);
  close(top);
  EXPECT_FALSE(folderOverBounds(folder(), kMostBytes));
  EXPECT_FALSE(enforceFolderBounds(folder(), start, {}, kMostBytes));
  clearWorkingFolder(folder(), {"sub"});
  EXPECT_TRUE(fs::is_empty(match.path()));
  EXPECT_EQ(fs::file_size(outside / "big"), static_cast<std::uintmax_t>(64 * kMiB));
  EXPECT_TRUE(fs::exists(outside / "f1999"));
}

// A player (or an accomplice outside the box) swaps folders of the working folder for links to a
// folder outside, back and forth, while the launcher walks: whatever moment the walk looks at,
// nothing outside is counted, and nothing there is removed, although it is over every bound.
TEST_F(FolderBounds, FoldersSwappedForLinksWhileTheWalkRunsLeadNowhere) {
  testing_support::TempDir outside{"tessor-folder-bounds-outside"};
  const std::int64_t start = startRun();
  const int outsideFd = open(outside.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  makeFile(outsideFd, "big", 64 * kMiB);
  for (int i = 0; i < 2000; ++i) makeFile(outsideFd, "f" + std::to_string(i), 0);
  close(outsideFd);
  const int top = open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  // Each walk meets several folders that may be links by the time it opens them.
  constexpr int kPairs = 8;
  for (int i = 0; i < kPairs; ++i) {
    const std::string name = std::to_string(i);
    ASSERT_EQ(mkdirat(top, ("sub" + name).c_str(), 0755), 0);
    makeFile(match / ("sub" + name) / "mine", 100);
    fs::create_directory_symlink(outside.path(), match / ("swap" + name));
  }

  // What the pairs take before any swap: each folder, its file and each link, by their blocks.
  const std::int64_t before = lookAtFolder(folder(), start, {}).bytes;
  ASSERT_GT(before, 0);

  std::atomic<bool> stop = false;
  std::atomic<long> swaps = 0;
  std::thread swapper([&] {
    for (int i = 0; !stop; i = (i + 1) % kPairs) {
      const std::string sub = "sub" + std::to_string(i);
      const std::string swap = "swap" + std::to_string(i);
      if (renameat2(top, sub.c_str(), top, swap.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  // Each name is walked once, a folder perhaps under both its names: at most both names and the
  // folder's file twice, for each pair, so never more than twice what was there before.
  int roundsOver = 0;
  const std::int64_t deadline = monotonicNs() + 1'000'000'000;
  for (int round = 0; round < 50'000 && roundsOver == 0 && monotonicNs() < deadline; ++round) {
    const auto contents = lookAtFolder(folder(), start, {});
    roundsOver += contents.entries > 4 * kPairs || contents.bytes > 2 * before ||
                  contents.blocked || folderOverBounds(folder(), kMostBytes) ||
                  enforceFolderBounds(folder(), start, {}, kMostBytes);
  }
  stop = true;
  swapper.join();
  close(top);
  EXPECT_GT(swaps, 100) << "the folders hardly changed places";
  EXPECT_EQ(roundsOver, 0) << "what lies outside was counted";
  EXPECT_EQ(fs::file_size(outside / "big"), static_cast<std::uintmax_t>(64 * kMiB));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 2001);
}

// The bounds in bytes and entries keep what was there before the run and take what the run made:
// the largest files first, for bytes; the oldest first, for entries.
TEST_F(FolderBounds, BoundsTakeWhatTheRunMade) {
  const int top = open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  makeFile(top, "old-big", 6 * kMiB);
  for (int i = 0; i < 10; ++i) makeFile(top, "old" + std::to_string(i), 0);
  const std::int64_t start = startRun();
  makeFile(top, "new-small", kMiB);
  makeFile(top, "new-big", 3 * kMiB);
  EXPECT_TRUE(folderOverBounds(folder(), kMostBytes));
  EXPECT_TRUE(enforceFolderBounds(folder(), start, {}, kMostBytes));
  EXPECT_TRUE(fs::exists(match / "old-big"));
  EXPECT_TRUE(fs::exists(match / "new-small"));
  EXPECT_FALSE(fs::exists(match / "new-big"));

  makeFile(top, "flood-first", 0);
  usleep(30'000);
  for (int i = 0; i < kMostEntries; ++i) makeFile(top, "flood" + std::to_string(i), 0);
  close(top);
  EXPECT_TRUE(folderOverBounds(folder(), kMostBytes));
  EXPECT_TRUE(enforceFolderBounds(folder(), start, {}, kMostBytes));
  const auto left = lookAtFolder(folder(), start, {});
  EXPECT_EQ(left.entries, kMostEntries);
  EXPECT_FALSE(fs::exists(match / "flood-first"));
  EXPECT_TRUE(fs::exists(match / "old9"));
  EXPECT_TRUE(fs::exists(match / "old-big"));
}

// What the disk holds counts, not only what the files' sizes say: blocks held past a file's end
// (fallocate keeping the size, which the file size limit does not bound), the blocks a folder
// keeps after the names that took them have gone; and a sparse file at its size, which writes
// into its hole can fill. Past the bound, the run loses them.
TEST_F(FolderBounds, WhatTheDiskHoldsIsCounted) {
  constexpr std::int64_t kSmallBound = 256 * 1024;
  const int top = open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  makeFile(top, "old", 1000);
  const std::int64_t start = startRun();
  const std::int64_t before = lookAtFolder(folder(), start, {}).bytes;
  const auto heldPastTheEnd = [&] {
    const int fd = openat(top, "held", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const bool made = fd >= 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4 * kMiB) == 0;
    if (fd >= 0) close(fd);
    return made;
  };
  const auto emptiedFolder = [&] {
    mkdirat(top, "emptied", 0755);
    const int emptied = openat(top, "emptied", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto name = [](int i) { return kLongName + std::to_string(i); };
    for (int i = 0; i < 2000; ++i) makeFile(emptied, name(i), 0);
    for (int i = 0; i < 2000; ++i) unlinkat(emptied, name(i).c_str(), 0);
    close(emptied);
    // tmpfs gives its folders no blocks.
    return blocksOf(top, "emptied") > kSmallBound;
  };
  const auto sparseFile = [&] {
    makeFile(top, "sparse", 4 * kMiB);
    return true;
  };
  const struct {
    const char* name;
    std::function<bool()> make;  // false: this file system cannot
  } cases[] = {{"blocks past the end", heldPastTheEnd},
               {"a folder that held many names", emptiedFolder},
               {"a sparse file", sparseFile}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    if (!test.make()) {
      std::printf("[ NOTE     ] not on this file system: %s\n", test.name);
      clearWorkingFolder(folder(), {"held", "emptied"});
      continue;
    }
    EXPECT_GT(lookAtFolder(folder(), start, {}).bytes, before + kSmallBound);
    EXPECT_TRUE(folderOverBounds(folder(), kSmallBound));
    EXPECT_TRUE(enforceFolderBounds(folder(), start, {}, kSmallBound));
    EXPECT_LE(lookAtFolder(folder(), start, {}).bytes, kSmallBound);
    EXPECT_TRUE(fs::exists(match / "old"));
  }
  close(top);
}

// A folder the caller may not open (mode 000): made openable again and counted, when it is the
// caller's; over the bound when it stays closed (someone else's). Run as an unprivileged user,
// whom the modes bind.
TEST_F(FolderBounds, UnreadableFoldersAreOpenedOrOverTheBound) {
  const uid_t nobody = 65534;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(folder().c_str(), nobody, nobody), 0);
  }
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(10);
        const std::int64_t start = monotonicNs();
        const int top = open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        mkdirat(top, "hidden", 0755);
        const int hidden = openat(top, "hidden", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < 24; ++i) makeFile(hidden, "f" + std::to_string(i), kMiB);
        close(hidden);
        fchmodat(top, "hidden", 0, 0);
        if (lookAtFolder(folder(), start, {}).bytes < 24 * kMiB) _exit(11);
        fchmodat(top, "hidden", 0, 0);
        if (!folderOverBounds(folder(), kMostBytes)) _exit(12);
        fchmodat(top, "hidden", 0, 0);
        if (!enforceFolderBounds(folder(), start, {}, kMostBytes)) _exit(13);
        if (lookAtFolder(folder(), start, {}).bytes > kMostBytes) _exit(14);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  if (geteuid() != 0) return;
  // Root's folder, closed to nobody, in nobody's working folder.
  fs::create_directory(match / "closed");
  fs::permissions(match / "closed", fs::perms::none);
  EXPECT_EXIT(
      {
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(10);
        const std::int64_t start = monotonicNs();
        if (!lookAtFolder(folder(), start, {}).blocked) _exit(11);
        if (!folderOverBounds(folder(), kMostBytes)) _exit(12);
        if (!enforceFolderBounds(folder(), start, {}, kMostBytes)) _exit(13);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
