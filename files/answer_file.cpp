#include "files/answer_file.h"

#include <cstdint>
#include <fstream>
#include <ios>
#include <limits>
#include <streambuf>
#include <string>

#include "common/runtime_exception.h"

namespace tessor {
namespace {

// Reads the first line of the answer byte by byte, straight from the stream buffer, so an answer
// of any length is judged in constant memory. The line feed ends the line; the end of the stream
// ends it too.
class LineScanner {
 public:
  explicit LineScanner(std::streambuf& buffer) : buffer_(buffer) {}

  static constexpr int kEndOfLine = -1;

  int peek() {
    const auto ch = buffer_.sgetc();
    if (ch == std::char_traits<char>::eof() || ch == '\n') return kEndOfLine;
    return static_cast<unsigned char>(ch);
  }
  void advance() { buffer_.sbumpc(); }
  bool atEndOfStream() { return buffer_.sgetc() == std::char_traits<char>::eof(); }

 private:
  std::streambuf& buffer_;
};

// The carriage return counts as whitespace: a line ended by "\r\n" reads like one ended by "\n".
bool isWhitespace(int ch) {
  return ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f' || ch == '\r';
}
bool isDigit(int ch) { return ch >= '0' && ch <= '9'; }

void skipWhitespace(LineScanner& line) {
  while (isWhitespace(line.peek())) line.advance();
}

// An optional sign and one or more digits whose value fits in 32 signed bits. Any number of
// leading zeros is fine; the value saturates while scanning so no digit string can overflow.
bool scanInteger(LineScanner& line, std::int32_t& value) {
  skipWhitespace(line);
  bool negative = false;
  if (line.peek() == '+' || line.peek() == '-') {
    negative = line.peek() == '-';
    line.advance();
  }
  if (!isDigit(line.peek())) return false;
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  while (isDigit(line.peek())) {
    magnitude = magnitude * 10 + (line.peek() - '0');
    if (magnitude > kLimit) magnitude = kLimit + 1;
    line.advance();
  }
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue < std::numeric_limits<std::int32_t>::min() ||
      signedValue > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  value = static_cast<std::int32_t>(signedValue);
  return true;
}

// Two integers need whitespace between them unless the second one starts with its sign.
bool canStartNextInteger(int ch) {
  return ch == LineScanner::kEndOfLine || isWhitespace(ch) || ch == '+' || ch == '-';
}

void storeCell(Move& move, int index, std::int32_t column, std::int32_t row) {
  if (row < 1 || row > kBoardSize) {
    throw RuntimeException(EndingKind::kAnswerBadRow, {std::to_string(row)});
  }
  if (column < 1 || column > kBoardSize) {
    throw RuntimeException(EndingKind::kAnswerBadColumn, {std::to_string(column)});
  }
  move.rows[index] = static_cast<std::uint8_t>(row - 1);
  move.cols[index] = static_cast<std::uint8_t>(column - 1);
}

void readMoveLine(Move& move, std::istream& in) {
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr || !in.good()) throw RuntimeException(EndingKind::kAnswerUnreadable);
  LineScanner line(*buffer);
  if (line.atEndOfStream()) throw RuntimeException(EndingKind::kAnswerUnreadable);

  std::int32_t numbers[4];
  for (int i = 0; i < 4; ++i) {
    if (!scanInteger(line, numbers[i]) || (i < 3 && !canStartNextInteger(line.peek()))) {
      throw RuntimeException(EndingKind::kAnswerNotFourNumbers);
    }
  }
  skipWhitespace(line);
  if (line.peek() != LineScanner::kEndOfLine) {
    throw RuntimeException(EndingKind::kAnswerMoreThanFourNumbers);
  }
  storeCell(move, 0, numbers[0], numbers[1]);
  storeCell(move, 1, numbers[2], numbers[3]);
}

}  // namespace

// The scanner works on the stream buffer itself, so a failed read reaches it as the buffer's
// exception (a link to /proc/self/mem reads with an error) rather than as a stream state.
void readMove(Move& move, std::istream& in) {
  try {
    readMoveLine(move, in);
  } catch (const std::ios_base::failure&) {
    throw RuntimeException(EndingKind::kAnswerUnreadable);
  }
}

void writeMove(const Move& move, std::ostream& out) {
  out << move.cols[0] + 1 << ' ' << move.rows[0] + 1 << ' ' << move.cols[1] + 1 << ' '
      << move.rows[1] + 1 << "\r\n";
}

bool writeAnswerFile(const Move& move, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  writeMove(move, out);
  out.close();
  return !out.fail();
}

}  // namespace tessor
