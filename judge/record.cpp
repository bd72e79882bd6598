/*
 * Turns a board and the moves left into CRLF text, filling each row's fixed buffer and writing it
 * by length, since it has no terminating zero.
 */
#include "judge/record.h"

namespace tessor {

void writeBoardLines(std::ostream& out, const GameBoard& board) {
  for (int r = 0; r < kBoardSize; ++r) {
    char line[kBoardSize + 2];
    for (int c = 0; c < kBoardSize; ++c) line[c] = static_cast<char>('0' + cellAt(board, r, c));
    line[kBoardSize] = '\r';
    line[kBoardSize + 1] = '\n';
    out.write(line, sizeof line);
  }
}

void writeAiInput(std::ostream& out, std::int32_t movesLeft, const GameBoard& board) {
  out << movesLeft << "\r\n";
  writeBoardLines(out, board);
}

}  // namespace tessor
