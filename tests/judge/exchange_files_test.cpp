/*
 * Checks how the judge's exchange files behave when something unexpected stands under their fixed
 * names: nothing at all, a FIFO, a directory or a link. The fixture moves the process into a
 * temporary folder, the tests plant entries there and call the judge's functions, and messageOf
 * turns a thrown RuntimeException into text to compare. The tests are left out on Windows, as they
 * need mkfifo and /proc.
 */
#include "judge/exchange_files.h"

#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "common/runtime_exception.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_boards.h"

namespace {

namespace fs = std::filesystem;

using testing_support::readFile;
using testing_support::writeFile;

// An action that returns normally gives an empty string, so a comparison with an expected message
// also fails when nothing was thrown.
std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const tessor::RuntimeException& error) {
    return error.what();
  }
  return "";
}

// The judge's files have fixed names in the working folder, so each test works in a fresh one.
class ExchangeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override { fs::current_path(previous_); }

  testing_support::TempDir temp_{"tessor-exchange-files-test"};
  // Must stay declared after temp_: members are initialised in declaration order and this one
  // reads temp_.path().
  const fs::path dir_ = temp_.path();
  fs::path previous_;
};

// None of these may block or crash the judge: each ends the match with its message.
TEST_F(ExchangeFiles, AnswerThatIsNotAReadableFileEndsTheMatch) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* message;
  };
  const Case cases[] = {
      {"missing", [] {}, "Nelze otevrit soubor vystup.txt, zvoleny prikaz ho nevytvoril!"},
      {"FIFO without a writer", [] { mkfifo("vystup.txt", 0644); },
       "Nelze nacist radek s popisem tahu!"},
      {"directory", [] { fs::create_directory("vystup.txt"); },
       "Nelze nacist radek s popisem tahu!"},
      // A regular file by its type whose every read fails.
      {"link to /proc/self/mem", [] { fs::create_symlink("/proc/self/mem", "vystup.txt"); },
       "Nelze nacist radek s popisem tahu!"},
      {"empty file", [] { writeFile("vystup.txt", ""); }, "Nelze nacist radek s popisem tahu!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's entry whatever its type; a link is removed itself, not followed.
    // create_symlink would throw on a name still taken.
    fs::remove_all("vystup.txt");
    c.make();
    EXPECT_EQ(messageOf([] { tessor::readAnswer(); }), c.message);
  }
  fs::remove_all("vystup.txt");
  writeFile("vystup.txt", "4 1 5 1\r\n");
  const tessor::Move move = tessor::readAnswer();
  // The answer gives column before row and counts from 1, while Move counts from 0: the leading 4
  // becomes cols[0] = 3 and the last 1 becomes rows[1] = 0.
  EXPECT_EQ(move.cols[0], 3);
  EXPECT_EQ(move.rows[1], 0);
}

TEST_F(ExchangeFiles, InputIsNeverWrittenThroughALink) {
  const tessor::GameBoard board =
      testing_boards::boardFromRows({"11234562", "34146123", "56351234", "23462345", "56351234",
                                     "23462345", "56351234", "23462345"});
  const fs::path target = dir_ / "target.txt";
  writeFile(target, "the player's own file, longer than the input is\n");
  fs::create_symlink(target, "vstup.txt");

  tessor::writeAiInputFile(2, board);

  EXPECT_EQ(readFile(target), "the player's own file, longer than the input is\n");
  EXPECT_FALSE(fs::is_symlink("vstup.txt"));
  // 3 bytes for "2\r\n" plus 8 rows of 8 digits and CR LF: 3 + 8 * 10 = 83.
  EXPECT_EQ(fs::file_size("vstup.txt"), 83u);
  EXPECT_EQ(readFile("vstup.txt").substr(0, 13), "2\r\n11234562\r\n");

  // Overwritten in place and trimmed to the new length.
  writeFile("vstup.txt", std::string(500, 'x'));
  tessor::writeAiInputFile(7, board);
  EXPECT_EQ(fs::file_size("vstup.txt"), 83u);
  EXPECT_EQ(readFile("vstup.txt").substr(0, 3), "7\r\n");

  // A FIFO is refused at once, not waited for.
  fs::remove("vstup.txt");
  ASSERT_EQ(mkfifo("vstup.txt", 0644), 0);
  EXPECT_EQ(messageOf([&] { tessor::writeAiInputFile(1, board); }),
            "Nelze otevrit soubor vstup.txt pro zapis!");
}

TEST_F(ExchangeFiles, RecordIsCloseOnExecAndNeverAFifo) {
  {
    tessor::RecordFile record;
    int found = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      // An entry whose link cannot be read yields an empty path, which is skipped like any other
      // name.
      if (fs::read_symlink(entry.path(), error).filename() != "zaznam.txt") continue;
      const int fd = std::stoi(entry.path().filename().string());
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
      EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
      ++found;
    }
    // Without this count the flag checks above would pass unnoticed if no descriptor matched.
    EXPECT_EQ(found, 1);
    record.stream() << "line\r\n";
    record.close();
  }
  EXPECT_EQ(readFile("zaznam.txt"), "line\r\n");

  // With a reader at the other end the open would succeed; the check of what was opened refuses.
  fs::remove("zaznam.txt");
  ASSERT_EQ(mkfifo("zaznam.txt", 0644), 0);
  const int reader = open("zaznam.txt", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(messageOf([] { tessor::RecordFile record; }),
            "Nelze otevrit soubor zaznam.txt pro zapis!");
  // With no reader left, a non-blocking open for writing fails by itself, and the message must be
  // the same.
  close(reader);
  EXPECT_EQ(messageOf([] { tessor::RecordFile record; }),
            "Nelze otevrit soubor zaznam.txt pro zapis!");
}

}  // namespace

#endif  // _WIN32
