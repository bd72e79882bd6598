/*
 * Checks that compressing and decompressing gives back the same bytes, and that damaged or
 * oversized input is refused. The refusal cases go through messageOf, which returns the
 * exception's text, or an empty string when the bytes decompress. The two kinds of refusal have
 * different messages, so a case also shows which check stopped it.
 */
#include "files/compressed_file.h"

#include <gtest/gtest.h>

#include <string>

#include "common/runtime_exception.h"

namespace {

using tessor::compressBytes;
using tessor::decompressBytes;
using tessor::looksCompressed;

std::string messageOf(const std::string& bytes, std::size_t mostBytes) {
  try {
    decompressBytes(bytes, mostBytes, "z.gz");
  } catch (const tessor::RuntimeException& error) {
    return error.what();
  }
  return "";
}

// A record's worth of lines: the same few board lines over and over, as in a real record.
std::string recordLike(int turns) {
  std::string text;
  for (int turn = 1; turn <= turns; ++turn) {
    text += "Tah " + std::to_string(turn) + "\r\n";
    // The values stay between 12345612 and 12345661, so each row has eight digits: turn 1, row 0
    // gives 12345619.
    for (int row = 0; row < 8; ++row)
      text += std::to_string(12345612 + (turn * 7 + row) % 50) + "\r\n";
    text += "Pocitacova inteligence dobehla za " + std::to_string(turn % 13) + "ms\r\n";
  }
  return text;
}

TEST(CompressedFile, RoundTripsAndIsTheSameForTheSameBytes) {
  for (const std::string& bytes : {std::string(), std::string("x"), std::string("\0\x1f\x8b", 3),
                                   recordLike(1000), std::string(300000, '7')}) {
    const std::string compressed = compressBytes(bytes);
    EXPECT_TRUE(looksCompressed(compressed));
    // The bound is inclusive: content of exactly that size passes, and so does empty content with
    // a bound of 0.
    EXPECT_EQ(decompressBytes(compressed, bytes.size(), "z.gz"), bytes);
    EXPECT_EQ(compressBytes(bytes), compressed) << "no time stamp in the header";
  }
  const std::string record = recordLike(1000);
  EXPECT_LT(compressBytes(record).size() * 4, record.size());
}

TEST(CompressedFile, ReadsMembersInARowAsGzipWritesThem) {
  const std::string joined = compressBytes("first\n") + compressBytes("second\n");
  EXPECT_EQ(decompressBytes(joined, 100, "z.gz"), "first\nsecond\n");
}

TEST(CompressedFile, RefusesWhatIsNotWholeGzipAndContentBeyondTheBound) {
  const std::string good = compressBytes(recordLike(50));
  const std::string notGzip = "Soubor 'z.gz' neni platny soubor gzip!";
  EXPECT_EQ(messageOf("plain text", 1000), notGzip);
  EXPECT_EQ(messageOf("", 1000), notGzip);
  // A gzip member ends in eight bytes of checksum and length. Dropping five leaves the compressed
  // data whole but cuts that trailer, while the next case cuts the data itself.
  EXPECT_EQ(messageOf(good.substr(0, good.size() - 5), 1 << 20), notGzip);
  EXPECT_EQ(messageOf(good.substr(0, good.size() / 2), 1 << 20), notGzip);
  EXPECT_EQ(messageOf(good + "trailing", 1 << 20), notGzip);
  std::string corrupt = good;
  corrupt[good.size() / 2] ^= 0x55;
  EXPECT_EQ(messageOf(corrupt, 1 << 20), notGzip);
  // The compressed bytes are valid here, so the size of the content, 1048576 bytes against a bound
  // of 1000, is what gets refused.
  EXPECT_EQ(messageOf(compressBytes(std::string(1 << 20, '0')), 1000),
            "Soubor 'z.gz' se rozbaluje na vic nez 1000 bajtu!");
}

}  // namespace
