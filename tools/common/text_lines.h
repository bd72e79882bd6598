// The lines of a text that a tool reads: its own files and what other programs wrote.
#pragma once

#include <string_view>
#include <vector>

namespace tessor {

enum class CarriageReturn {
  kDrop,  // "\r\n" and "\n" end a line alike
  kKeep,  // a file that only this program writes, where a '\r' is a fault to be seen
};

// Calls visit(line) for every line, the '\n' removed: an empty text has no line, and a last line
// without a line end is a line too. Nothing is allocated, which matters for the tournament that
// reads every match record.
template <typename Visit>
void forEachLine(std::string_view text, CarriageReturn carriageReturn, Visit&& visit) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (carriageReturn == CarriageReturn::kDrop && line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
    at = end + 1;
  }
}

// The lines of forEachLine as a list.
inline std::vector<std::string_view> splitLines(std::string_view text,
                                                CarriageReturn carriageReturn) {
  std::vector<std::string_view> lines;
  forEachLine(text, carriageReturn, [&lines](std::string_view line) { lines.push_back(line); });
  return lines;
}

}  // namespace tessor
