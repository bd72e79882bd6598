// Reading a file whole and writing one atomically, on real files in a fresh folder.
#include "tools/common/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/runtime_exception.h"

namespace tessor {
namespace {

namespace fs = std::filesystem;

class WholeFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tessor-whole-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string get(const fs::path& path) { return readWholeFile(path).value_or("(none)"); }
  // Everything in the folder but the given names: a write must leave no PATH.part behind.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(WholeFile, WritesANewFileReadBackByteForByte) {
  std::string bytes = "radek\r\n";
  bytes += std::string(1, '\0') + "\xff" + std::string(200000, 'x');
  ASSERT_TRUE(tryWriteFileAtomically(dir_ / "out.txt", bytes));
  EXPECT_EQ(get(dir_ / "out.txt"), bytes);
  EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
  ASSERT_TRUE(tryWriteFileAtomically(dir_ / "empty.txt", ""));
  EXPECT_EQ(get(dir_ / "empty.txt"), "");
}

// A reader that holds the old file (here a second name for it) keeps seeing all of it: the new
// bytes went to a file of their own that took the name, not into the old one.
TEST_F(WholeFile, ReplacesTheTargetByRenameNeverInPlace) {
  put(dir_ / "results.csv", "old results, longer than the new ones\n");
  fs::create_hard_link(dir_ / "results.csv", dir_ / "reader-view");
  ASSERT_TRUE(tryWriteFileAtomically(dir_ / "results.csv", "new\n"));
  EXPECT_EQ(get(dir_ / "results.csv"), "new\n");
  EXPECT_EQ(get(dir_ / "reader-view"), "old results, longer than the new ones\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"reader-view", "results.csv"}));
}

TEST_F(WholeFile, NeverWritesThroughALinkLeftInPlaceOfTheTemporaryFile) {
  put(dir_ / "victim", "keep me");
  fs::create_symlink(dir_ / "victim", dir_ / "report.txt.part");
  ASSERT_TRUE(tryWriteFileAtomically(dir_ / "report.txt", "report"));
  EXPECT_EQ(get(dir_ / "victim"), "keep me");
  EXPECT_EQ(get(dir_ / "report.txt"), "report");
  EXPECT_EQ(entries(), (std::vector<std::string>{"report.txt", "victim"}));
}

TEST_F(WholeFile, AFailedWriteLeavesTheOldStateAndNoTemporaryFile) {
  fs::create_directory(dir_ / "folder");
  EXPECT_FALSE(tryWriteFileAtomically(dir_ / "folder", "x"));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_FALSE(tryWriteFileAtomically(dir_ / "no" / "such" / "file", "x"));
  EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
  try {
    writeFileAtomically(dir_ / "folder", "x");
    ADD_FAILURE() << "wrote over a folder";
  } catch (const RuntimeException& error) {
    EXPECT_EQ(error.what(), "Nelze zapsat soubor '" + (dir_ / "folder").string() + "'!");
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
}

TEST_F(WholeFile, ReadsOnlyWhatTheKindAllows) {
  put(dir_ / "plain", "bytes");
  fs::create_symlink(dir_ / "plain", dir_ / "link");
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(readWholeFile(dir_ / "plain", FileKind::kRegularNotLink), "bytes");
  EXPECT_EQ(readWholeFile(dir_ / "link", FileKind::kAnyButFolder), "bytes");
  EXPECT_EQ(readWholeFile(dir_ / "link", FileKind::kRegularNotLink), std::nullopt);
  // A FIFO with no writer would hold a blocking open for ever: refused at once.
  EXPECT_EQ(readWholeFile(dir_ / "fifo", FileKind::kRegularNotLink), std::nullopt);
  EXPECT_EQ(readWholeFile(dir_, FileKind::kAnyButFolder), std::nullopt);
  EXPECT_EQ(readWholeFile(dir_ / "missing"), std::nullopt);
  try {
    readFileBytes(dir_ / "missing");
    ADD_FAILURE() << "read a missing file";
  } catch (const RuntimeException& error) {
    EXPECT_EQ(error.what(), "Nelze precist soubor '" + (dir_ / "missing").string() + "'!");
  }
}

}  // namespace
}  // namespace tessor
