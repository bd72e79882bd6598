#include "files/answer_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>

#include "common/runtime_exception.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_boards.h"
#include "tests/support/test_names.h"

namespace {

using testing_boards::move;

// Reads an answer from bytes; returns the error message, or "" with the move filled in.
std::string read(const std::string& bytes, tessor::Move& out) {
  std::istringstream in(bytes, std::ios::binary);
  try {
    tessor::readMove(out, in);
  } catch (const tessor::RuntimeException& error) {
    return error.what();
  }
  return "";
}

struct AcceptedCase {
  std::string bytes;
  tessor::Move move;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace
// as AcceptedCase to be used.
void PrintTo(const AcceptedCase& c, std::ostream* out) {
  *out << testing_names::quotedBytes(c.bytes);
}

class AcceptedAnswers : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedAnswers, GiveTheMove) {
  tessor::Move got;
  ASSERT_EQ(read(GetParam().bytes, got), "") << GetParam().bytes;
  EXPECT_EQ(got, GetParam().move) << GetParam().bytes;
}

// move takes both rows, then both columns: "4 1 5 1" is column 4 row 1 and column 5 row 1, hence
// rows 0, 0 and columns 3, 4.
const tessor::Move kFourOneFiveOne = move(0, 0, 3, 4);

// A sign can start the next number without a space, so "4+1 5 1" holds four. Leading zeros do not
// count as overflow, and whatever follows the first line feed is not judged. GoogleTest needs
// unique test names without punctuation, so raw bytes could not serve as names.
INSTANTIATE_TEST_SUITE_P(
    Lines, AcceptedAnswers,
    ::testing::Values(
        AcceptedCase{"4 1 5 1\r\n", kFourOneFiveOne}, AcceptedCase{"4 1 5 1", kFourOneFiveOne},
        AcceptedCase{"4 1 5 1\n", kFourOneFiveOne},
        AcceptedCase{"\t4 1\t\t5 1 \r\r\n", kFourOneFiveOne},
        AcceptedCase{"+4 +1 +5 +1", kFourOneFiveOne}, AcceptedCase{"04 001 5 1", kFourOneFiveOne},
        AcceptedCase{"4+1 5 1", kFourOneFiveOne}, AcceptedCase{"4 1 5 1\r\nx\r\n", kFourOneFiveOne},
        AcceptedCase{"\v\f4 1 5 1\v\f", kFourOneFiveOne},
        AcceptedCase{"000000000000000000004 1 5 1", kFourOneFiveOne},
        AcceptedCase{"1 1 8 8", move(0, 7, 0, 7)}, AcceptedCase{"3 3 3 3", move(2, 2, 2, 2)},
        AcceptedCase{"1 8 1 7", move(7, 6, 0, 0)}),
    [](const auto& info) { return testing_names::bytesName(info.index, info.param.bytes); });

struct RefusedCase {
  std::string bytes;
  std::string message;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
  *out << testing_names::quotedBytes(c.bytes);
}

class RefusedAnswers : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedAnswers, GetTheirMessage) {
  tessor::Move got;
  EXPECT_EQ(read(GetParam().bytes, got), GetParam().message) << GetParam().bytes;
}

const std::string kNoLine = "Nelze nacist radek s popisem tahu!";
const std::string kNotFour = "Radek s popisem tahu neobsahuje 4 kladna cisla!";
const std::string kMore = "Radek s popisem tahu obsahuje vice nez 4 cisla!";
// n is the value as parsed, still counted from 1, not the text as typed: "-0" is reported as 0.
std::string badRow(const std::string& n) {
  return "Popis tahu obsahuje neplatnou souradnici radku '" + n + "'!";
}
std::string badColumn(const std::string& n) {
  return "Popis tahu obsahuje neplatnou souradnici sloupce '" + n + "'!";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedAnswers,
    ::testing::Values(RefusedCase{"", kNoLine}, RefusedCase{"\n4 1 5 1", kNotFour},
                      RefusedCase{"\r\n4 1 5 1\r\n", kNotFour}, RefusedCase{"4 1 5", kNotFour},
                      RefusedCase{"4 1 5 \r\n", kNotFour}, RefusedCase{"4,1,5,1", kNotFour},
                      RefusedCase{"4.5 1 5 1", kNotFour}, RefusedCase{"4abc 1 5 1", kNotFour},
                      RefusedCase{"0x4 1 5 1", kNotFour}, RefusedCase{"+ 4 1 5 1", kNotFour},
                      RefusedCase{"4 1 5 +-1", kNotFour},
                      RefusedCase{"\xef\xbb\xbf"
                                  "4 1 5 1",
                                  kNotFour},
                      RefusedCase{"2147483648 1 5 1", kNotFour},
                      RefusedCase{"-2147483649 1 5 1", kNotFour},
                      RefusedCase{"-99999999999999999999 1 5 1", kNotFour},
                      RefusedCase{"4 1 5 4294967297", kNotFour},
                      RefusedCase{"4 1 5 99999999999999999999999999", kNotFour},
                      RefusedCase{"4 1 5 1 7", kMore}, RefusedCase{"4 1 5 1.5", kMore},
                      RefusedCase{"4 1 5 1x", kMore}, RefusedCase{"4 1 5 1\r3 3 3 3", kMore},
                      RefusedCase{"9 9 9 9", badRow("9")}, RefusedCase{"0 1 5 1", badColumn("0")},
                      RefusedCase{"4 0 5 1", badRow("0")}, RefusedCase{"4 -0 5 1", badRow("0")},
                      RefusedCase{"4 1 5 9", badRow("9")}, RefusedCase{"4 1 -5 1", badColumn("-5")},
                      RefusedCase{"4-1 5 1", badRow("-1")},
                      RefusedCase{"-2147483648 1 5 1", badColumn("-2147483648")},
                      RefusedCase{"2147483647 2147483647 1 1", badRow("2147483647")}),
    [](const auto& info) { return testing_names::bytesName(info.index, info.param.bytes); });

// A stream buffer that produces a given prefix, then `count` copies of one byte, then a suffix,
// without ever holding the whole answer in memory.
class RepeatingBuffer : public std::streambuf {
 public:
  RepeatingBuffer(std::string prefix, char fill, std::size_t count, std::string suffix)
      : prefix_(std::move(prefix)), suffix_(std::move(suffix)), fill_(fill), count_(count) {
    chunk_.assign(1 << 16, fill_);
  }

 protected:
  // Runs whenever the stream has used up the current piece. stage_ goes from prefix (0) through
  // the repeated run (1) to finished (2). Empty pieces are skipped, since serve needs a first byte
  // to return. A run of 2^26 bytes takes 1024 refills of the 65536-byte chunk.
  int_type underflow() override {
    if (stage_ == 0) {
      stage_ = 1;
      if (!prefix_.empty()) return serve(prefix_.data(), prefix_.size());
    }
    if (stage_ == 1) {
      if (count_ > 0) {
        const std::size_t n = std::min(count_, chunk_.size());
        count_ -= n;
        return serve(chunk_.data(), n);
      }
      stage_ = 2;
      if (!suffix_.empty()) return serve(suffix_.data(), suffix_.size());
    }
    return traits_type::eof();
  }

 private:
  // Points the get area at the stored string without copying, so the strings must stay unchanged
  // during reading. The const_cast is there for setg, which takes non-const pointers. to_int_type
  // keeps a 0xFF byte distinct from eof, and the byte is returned but not consumed, as underflow
  // requires.
  int_type serve(const char* data, std::size_t n) {
    char* begin = const_cast<char*>(data);
    setg(begin, begin, begin + n);
    return traits_type::to_int_type(*begin);
  }

  std::string prefix_, suffix_, chunk_;
  char fill_;
  std::size_t count_;
  int stage_ = 0;
};

std::string readStreamed(const std::string& prefix, char fill, std::size_t count,
                         const std::string& suffix, tessor::Move& got) {
  RepeatingBuffer buffer(prefix, fill, count, suffix);
  std::istream in(&buffer);
  try {
    tessor::readMove(got, in);
  } catch (const tessor::RuntimeException& error) {
    return error.what();
  }
  return "";
}

TEST(AnswerFile, HugeLinesAreJudgedLikeShortOnes) {
  constexpr std::size_t kHuge = std::size_t{1} << 26;  // far more than any buffer
  tessor::Move got;
  EXPECT_EQ(readStreamed("", ' ', kHuge, "4 1 5 1\r\n", got), "");
  EXPECT_EQ(got, kFourOneFiveOne);
  EXPECT_EQ(readStreamed("4 1 5 1", ' ', kHuge, "\r\n", got), "");
  EXPECT_EQ(readStreamed("4 1 5 1", ' ', kHuge, "x", got), kMore);
  // 2^26 zeros and a 1 still make the number 1, so digit count alone is no ground for refusal.
  EXPECT_EQ(readStreamed("4 1 5 ", '0', kHuge, "1", got), "");
  EXPECT_EQ(got, kFourOneFiveOne);
}

TEST(AnswerFile, SecondCellFailureLeavesFirstCellStored) {
  tessor::Move got;
  EXPECT_EQ(read("2 3 1 9", got), badRow("9"));
  // Column 2, row 3 became cols 1, rows 2 before row 9 of the second cell was refused.
  EXPECT_EQ(got.rows[0], 2);
  EXPECT_EQ(got.cols[0], 1);
}

TEST(AnswerFile, WritesThePlainFormColumnFirst) {
  tessor::Move got;
  ASSERT_EQ(read("\t+04 001 5 1 \r\n", got), "");
  std::ostringstream out;
  tessor::writeMove(got, out);
  tessor::writeMove(move(7, 6, 0, 0), out);
  EXPECT_EQ(out.str(), "4 1 5 1\r\n1 8 1 7\r\n");
}

// The player's side of the exchange: what writeAnswerFile leaves is exactly the line the judge
// reads back as the same move, and a file that cannot be made is reported, not ignored.
TEST(AnswerFile, WrittenAnswerFileReadsBackAsTheSameMove) {
  testing_support::TempDir dir("tessor-answer");
  const std::string path = (dir / "vystup.txt").string();
  // The last move is written as "4 3 6 6", so swapping rows and columns on one side alone would
  // show. All three share one path, and appending instead of replacing would give back the first
  // move.
  for (const tessor::Move& written : {move(0, 0, 0, 1), move(7, 6, 7, 7), move(2, 5, 3, 5)}) {
    ASSERT_TRUE(tessor::writeAnswerFile(written, path));
    std::ifstream in(path, std::ios::binary);
    tessor::Move got;
    tessor::readMove(got, in);
    EXPECT_EQ(got, written);
  }
  // The parent folder is missing, and the failure must come back as false, not as an exception.
  EXPECT_FALSE(tessor::writeAnswerFile(move(0, 0, 0, 1), (dir / "no-such-folder" / "x").string()));
}

}  // namespace
