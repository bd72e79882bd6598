// The tournament's boards for --seeds, made in-process, against the boards of tessor_board itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/tournament/boards.h"

namespace {

// Returns the raw bytes the command prints, zero bytes included, since each chunk is appended by
// its length. If the pipe cannot be opened the text is empty.
std::string outputOf(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  std::array<char, 4096> buffer;
  for (std::size_t got; (got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    text.append(buffer.data(), got);
  }
  pclose(pipe);
  return text;
}

TEST(GeneratedBoards, AreByteForByteTheBoardsOfTessorBoardWithRequireMove) {
  // The seeds include both ends of the 64-bit range; the last is 2^64 - 1, which a signed or
  // narrower type on either side could not hold.
  for (const std::uint64_t seed : {0ULL, 1ULL, 7ULL, 20ULL, 12345ULL, 18446744073709551615ULL}) {
    const tessor::tournament::Board board = tessor::tournament::generatedBoard(seed);
    EXPECT_EQ(board.name, "seed-" + std::to_string(seed));
    EXPECT_EQ(board.bytes, outputOf(std::string("'") + TESSOR_BOARD_PATH + "' --seed " +
                                    std::to_string(seed) + " --require-move"))
        << "seed " << seed;
  }
}

}  // namespace
