#pragma once

// The worked match's record (tests/fixtures/worked-record.txt) cut short or changed line by line,
// as the tests of the record's reader and of the replay page need it, and a board's cells as the
// record shows them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/constants.h"

namespace testing_support {

// The worked record's lines, without their line ends.
const std::vector<std::string>& workedRecordLines();

// The first `count` of `lines`, each followed by `end`.
std::string joinLines(const std::vector<std::string>& lines, std::size_t count,
                      const std::string& end = "\r\n");

// The first lineCount lines of the worked record (all of them by default), as the judge writes
// them.
std::string workedRecord(std::size_t lineCount = workedRecordLines().size());

// The worked record with line n (1-based) replaced.
std::string workedRecordWith(int n, const std::string& text);

// Eight lines of eight digits, each ending in '\n'.
std::string rowsOf(const std::array<std::uint8_t, tessor::kCellCount>& cells);

}  // namespace testing_support
