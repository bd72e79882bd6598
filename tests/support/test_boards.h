#pragma once

// Boards that the rule tests share.

#include <ostream>
#include <string>
#include <vector>

#include "rules/game_board.h"

namespace testing_boards {

// The pattern board: cell (r, c) holds ((r + 2c) mod 6) + 1. It has no triple and no valid move.
inline tessor::GameBoard patternBoard() {
  tessor::GameBoard board;
  for (int r = 0; r < tessor::kBoardSize; ++r) {
    for (int c = 0; c < tessor::kBoardSize; ++c) {
      tessor::cellAt(board, r, c) = static_cast<std::uint8_t>((r + 2 * c) % 6 + 1);
    }
  }
  return board;
}

// The refill sequences of the worked resolution examples, as digit strings.
inline void setExampleRefills(tessor::GameBoard& board) {
  const char* sequences[] = {"12345612", "12345612", "23456123", "34561234",
                             "51234655", "45612345", "56123456", "61234561"};
  for (int c = 0; c < tessor::kBoardSize; ++c) {
    board.refill[c].clear();
    for (const char* p = sequences[c]; *p != '\0'; ++p) {
      board.refill[c].push_back(static_cast<std::uint8_t>(*p - '0'));
    }
  }
  board.refillPos.fill(0);
}

// A board from its rows as digit strings, row 0 first.
inline tessor::GameBoard boardFromRows(const std::vector<std::string>& rows) {
  tessor::GameBoard board;
  for (int r = 0; r < tessor::kBoardSize; ++r) {
    for (int c = 0; c < tessor::kBoardSize; ++c) {
      tessor::cellAt(board, r, c) = static_cast<std::uint8_t>(rows[r][c] - '0');
    }
  }
  return board;
}

// Rows as digit strings, row 0 first.
inline std::vector<std::string> rowsOf(const tessor::GameBoard& board) {
  std::vector<std::string> rows;
  for (int r = 0; r < tessor::kBoardSize; ++r) {
    std::string row;
    for (int c = 0; c < tessor::kBoardSize; ++c) {
      row += static_cast<char>('0' + tessor::cellAt(board, r, c));
    }
    rows.push_back(row);
  }
  return rows;
}

inline tessor::Move move(int row1, int row2, int col1, int col2) {
  tessor::Move m;
  m.rows = {static_cast<std::uint8_t>(row1), static_cast<std::uint8_t>(row2)};
  m.cols = {static_cast<std::uint8_t>(col1), static_cast<std::uint8_t>(col2)};
  return m;
}

}  // namespace testing_boards

namespace tessor {
// Lets gtest print a Move as its four bytes.
inline void PrintTo(const Move& m, std::ostream* os) {
  *os << "{" << int(m.rows[0]) << ", " << int(m.rows[1]) << ", " << int(m.cols[0]) << ", "
      << int(m.cols[1]) << "}";
}
}  // namespace tessor
