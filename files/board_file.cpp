#include "files/board_file.h"

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime_exception.h"

namespace tessor {
namespace {

// One line of the board file, or false when it is missing. Both "\n" and "\r\n" end a line, so a
// file saved on either system loads alike; only one carriage return is removed.
bool readLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// One board line, or false when it is missing, as readLine reads it; a line longer than a board
// line with its carriage return is known to be of the wrong length before its end, and the rest
// of it is not read: a file of one endless line (a device, a file of gigabytes without a line end)
// is refused at once, with the same message as after reading it.
bool readBoardLine(std::istream& in, std::string& line, bool& tooLong) {
  line.clear();
  tooLong = false;
  bool ended = false;
  for (;;) {
    const int ch = in.get();
    if (ch == std::char_traits<char>::eof()) break;
    ended = ch == '\n';
    if (ended) break;
    if (line.size() == kBoardSize + 1) {
      tooLong = true;
      return true;
    }
    line += static_cast<char>(ch);
  }
  if (!ended && line.empty()) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool isStone(char ch) { return ch >= '0' + kFirstColour && ch <= '0' + kLastColour; }

// Takes each cell as the top or left end of a possible triple, so looking down and right is
// enough. The bound is tested before cellAt, which keeps the lookups on the board: with 8 rows, r
// = 5 still compares rows 6 and 7, while r = 6 skips the downward test.
bool startsWithTriple(const GameBoard& board) {
  for (int r = 0; r < kBoardSize; ++r) {
    for (int c = 0; c < kBoardSize; ++c) {
      const std::uint8_t v = cellAt(board, r, c);
      if (r + 2 < kBoardSize && cellAt(board, r + 1, c) == v && cellAt(board, r + 2, c) == v) {
        return true;
      }
      if (c + 2 < kBoardSize && cellAt(board, r, c + 1) == v && cellAt(board, r, c + 2) == v) {
        return true;
      }
    }
  }
  return false;
}

std::string number(std::size_t n) { return std::to_string(n); }

}  // namespace

void readBoardRows(GameBoard& board, std::istream& in) {
  std::string line;
  for (std::size_t n = 1; n <= kBoardSize; ++n) {
    bool tooLong = false;
    if (!readBoardLine(in, line, tooLong)) {
      throw RuntimeException(EndingKind::kBoardLineMissing, {number(n)});
    }
    if (tooLong || line.size() != kBoardSize) {
      throw RuntimeException(EndingKind::kBoardLineLength, {number(n)});
    }
    for (std::size_t k = 1; k <= kBoardSize; ++k) {
      const char ch = line[k - 1];
      if (!isStone(ch)) {
        throw RuntimeException(EndingKind::kBoardBadCharacter,
                               {number(k), number(n), std::string_view(&ch, 1)});
      }
      board.cells[(n - 1) * kBoardSize + (k - 1)] = static_cast<std::uint8_t>(ch - '0');
    }
  }
  if (startsWithTriple(board)) {
    throw RuntimeException(EndingKind::kBoardHasRun);
  }
}

void readRefillRows(GameBoard& board, std::istream& in) {
  std::string line;
  for (std::size_t n = 1; n <= kBoardSize; ++n) {
    if (!readLine(in, line)) {
      throw RuntimeException(EndingKind::kRefillLineMissing, {number(n)});
    }
    if (line.size() < kMinRefillLength) {
      throw RuntimeException(EndingKind::kRefillLineShort, {number(n)});
    }
    std::vector<std::uint8_t>& sequence = board.refill[n - 1];
    sequence.resize(line.size());
    for (std::size_t i = 1; i <= line.size(); ++i) {
      const char ch = line[i - 1];
      if (!isStone(ch)) {
        throw RuntimeException(EndingKind::kRefillBadCharacter,
                               {number(i), number(n), std::string_view(&ch, 1)});
      }
      sequence[i - 1] = static_cast<std::uint8_t>(ch - '0');
    }
  }
  board.refillPos.fill(0);
}

void writeBoardLines(std::ostream& out, const std::array<std::uint8_t, kCellCount>& cells) {
  for (int r = 0; r < kBoardSize; ++r) {
    // Room for the stones and the two line-end bytes, with no terminating null: the write below
    // goes by the array's size.
    char line[kBoardSize + 2];
    for (int c = 0; c < kBoardSize; ++c)
      line[c] = static_cast<char>('0' + cells[r * kBoardSize + c]);
    line[kBoardSize] = '\r';
    line[kBoardSize + 1] = '\n';
    out.write(line, sizeof line);
  }
}

void writeRefillLines(std::ostream& out, const GameBoard& board) {
  std::string line;
  for (const std::vector<std::uint8_t>& sequence : board.refill) {
    line.clear();
    for (const std::uint8_t stone : sequence) line += static_cast<char>('0' + stone);
    line += "\r\n";
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
}

std::string formatBoardFile(const GameBoard& board) {
  std::ostringstream out;
  writeBoardLines(out, board);
  writeRefillLines(out, board);
  // Calling str() on an rvalue lets the stream hand over its buffer instead of copying it.
  return std::move(out).str();
}

}  // namespace tessor
