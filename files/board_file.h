#pragma once

// The board file: 8 board lines, then 8 refill lines, one per column. Its reader and its writer.

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "rules/game_board.h"

namespace tessor {

// Reads the next 8 lines as the starting board and refuses a board that holds a triple.
void readBoardRows(GameBoard& board, std::istream& in);

// Reads the next 8 lines as the refill sequences of columns 1 to 8 and rewinds every refill
// position to 0. Touches no cell.
void readRefillRows(GameBoard& board, std::istream& in);

// Writes the 8 board lines, row 1 first, each "dddddddd\r\n". The same lines are the board in
// vstup.txt and in every turn of the match record.
void writeBoardLines(std::ostream& out, const std::array<std::uint8_t, kCellCount>& cells);
inline void writeBoardLines(std::ostream& out, const GameBoard& board) {
  writeBoardLines(out, board.cells);
}

// Writes the 8 refill lines, column 1 first, each sequence in full and ended by "\r\n".
void writeRefillLines(std::ostream& out, const GameBoard& board);

// The whole board file, every line ended by "\r\n" as the judge's own files are.
std::string formatBoardFile(const GameBoard& board);

}  // namespace tessor
