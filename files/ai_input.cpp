#include "files/ai_input.h"

#include <limits>
#include <string>

#include "common/runtime_exception.h"
#include "files/board_file.h"

namespace tessor {

void writeAiInput(std::ostream& out, std::int32_t movesLeft, const GameBoard& board) {
  out << movesLeft << "\r\n";
  writeBoardLines(out, board);
}

AiInput readAiInput(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) {
    throw RuntimeException("Soubor vstup.txt neobsahuje pocet zbyvajicich tahu!");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::int64_t value = 0;
  bool valid = !line.empty() && line.size() <= 10;
  for (const char ch : line) {
    valid = valid && ch >= '0' && ch <= '9';
    if (valid) value = value * 10 + (ch - '0');
  }
  // The judge hands over a board only while a move is left to play.
  if (!valid || value < 1 || value > std::numeric_limits<std::int32_t>::max()) {
    throw RuntimeException("Soubor vstup.txt neobsahuje pocet zbyvajicich tahu!");
  }
  // The judge's board is at rest, so the board file's reader, which refuses a triple, fits.
  GameBoard read;
  readBoardRows(read, in);
  AiInput input;
  input.movesLeft = static_cast<std::int32_t>(value);
  input.cells = read.cells;
  return input;
}

}  // namespace tessor
