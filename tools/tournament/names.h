#pragma once

// Player and board names that are safe as folder names, CSV fields and table cells.

#include <string_view>

namespace tessor::tournament {

inline bool isPlainChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '-' || ch == '_' || ch == '.';
}

// Player and board names become folder names, CSV fields and table cells: keeping them to ASCII
// letters, digits, '-', '_' and '.' (and not starting with '.') leaves nothing to quote or escape
// anywhere and no way to reach outside the tournament's folder.
inline bool isPlainName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (const char ch : name) {
    if (!isPlainChar(ch)) return false;
  }
  return true;
}

}  // namespace tessor::tournament
