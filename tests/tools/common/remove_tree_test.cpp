#include "tools/common/remove_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tessor::removeTree;

// A chain of folders deeper than any path may be long, made by descriptors.
void makeChain(const fs::path& top, int depth) {
  int folder = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(folder, "d", 0700), 0);
    const int inner = openat(folder, "d", O_RDONLY | O_DIRECTORY);
    close(folder);
    ASSERT_GE(inner, 0);
    folder = inner;
  }
  const int file = openat(folder, "deepest", O_WRONLY | O_CREAT, 0600);
  EXPECT_GE(file, 0);
  close(file);
  close(folder);
}

// What a player may leave: links to the organiser's files and folders, a FIFO, folders and files
// it closed, a chain of folders far deeper than a path may be long. All of it goes, and nothing
// that a link names.
TEST(RemoveTree, RemovesWhatAPlayerLeftAndNothingALinkNames) {
  testing_support::TempDir dir;
  const fs::path outside = dir / "organiser";
  fs::create_directories(outside / "folder");
  testing_support::writeFile(outside / "file.txt", "the organiser's");
  testing_support::writeFile(outside / "folder/inner.txt", "the organiser's too");
  const fs::path left = dir / "left";
  fs::create_directories(left / "closed/inner");
  testing_support::writeFile(left / "closed/inner/file", "x");
  testing_support::writeFile(left / "closed/shut", "x");
  fs::create_symlink(outside / "file.txt", left / "to-file");
  fs::create_symlink(outside / "folder", left / "closed/to-folder");
  ASSERT_EQ(mkfifo((left / "fifo").c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(makeChain(left, 3000));
  chmod((left / "closed/shut").c_str(), 0);
  chmod((left / "closed/inner").c_str(), 0);
  chmod((left / "closed").c_str(), 0);
  chmod(left.c_str(), 0500);

  EXPECT_TRUE(removeTree(left));
  EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
  EXPECT_EQ(testing_support::readFile(outside / "file.txt"), "the organiser's");
  EXPECT_EQ(testing_support::readFile(outside / "folder/inner.txt"), "the organiser's too");
  EXPECT_EQ(fs::status(outside / "folder").permissions(),
            fs::status(outside).permissions());  // no mode changed through the link
}

TEST(RemoveTree, ALinkOrAFileIsRemovedItselfAndNothingIsNothingToDo) {
  testing_support::TempDir dir;
  fs::create_directories(dir / "kept");
  testing_support::writeFile(dir / "kept/file", "x");
  fs::create_symlink(dir / "kept", dir / "link");
  testing_support::writeFile(dir / "plain", "x");
  EXPECT_TRUE(removeTree(dir / "link"));
  EXPECT_TRUE(removeTree(dir / "plain"));
  EXPECT_TRUE(removeTree(dir / "missing"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_FALSE(fs::exists(dir / "plain"));
  EXPECT_EQ(testing_support::readFile(dir / "kept/file"), "x");
}

}  // namespace
