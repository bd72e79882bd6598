// Feeds arbitrary bytes to the answer reader: it must either give a move on the board or throw
// RuntimeException; an accepted move must survive writing and reading back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "common/runtime_exception.h"
#include "files/answer_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
  tessor::Move move;
  try {
    tessor::readMove(move, in);
  } catch (const tessor::RuntimeException&) {
    return 0;
  }
  for (int i = 0; i < 2; ++i) {
    if (move.rows[i] >= tessor::kBoardSize || move.cols[i] >= tessor::kBoardSize) std::abort();
  }
  std::ostringstream written;
  tessor::writeMove(move, written);
  std::istringstream again(written.str());
  tessor::Move reread;
  tessor::readMove(reread, again);
  if (!(reread == move)) std::abort();
  return 0;
}
