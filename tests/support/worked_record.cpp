#include "tests/support/worked_record.h"

#include "tests/support/files.h"

namespace testing_support {

const std::vector<std::string>& workedRecordLines() {
  static const std::vector<std::string> lines = linesOf(readFixture("worked-record.txt"));
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines, std::size_t count,
                      const std::string& end) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += lines[i] + end;
  return text;
}

std::string workedRecord(std::size_t lineCount) {
  return joinLines(workedRecordLines(), lineCount);
}

std::string workedRecordWith(int n, const std::string& text) {
  std::vector<std::string> lines = workedRecordLines();
  lines[n - 1] = text;
  return joinLines(lines, lines.size());
}

std::string rowsOf(const std::array<std::uint8_t, tessor::kCellCount>& cells) {
  std::string rows;
  for (int i = 0; i < tessor::kCellCount; ++i) {
    rows += static_cast<char>('0' + cells[i]);
    if (i % tessor::kBoardSize == tessor::kBoardSize - 1) rows += '\n';
  }
  return rows;
}

}  // namespace testing_support
