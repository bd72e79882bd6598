// Feeds arbitrary bytes to the board file readers: they must either load a board that is at rest
// or throw RuntimeException, never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "common/runtime_exception.h"
#include "files/board_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
  tessor::GameBoard board;
  try {
    tessor::readBoardRows(board, in);
    tessor::readRefillRows(board, in);
  } catch (const tessor::RuntimeException&) {
    return 0;
  }
  for (std::uint8_t cell : board.cells) {
    if (cell < tessor::kFirstColour || cell > tessor::kLastColour) std::abort();
  }
  for (const auto& sequence : board.refill) {
    if (sequence.size() < tessor::kMinRefillLength) std::abort();
  }
  return 0;
}
