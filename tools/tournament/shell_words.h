#pragma once

// Quoting for /bin/sh.

#include <string>
#include <string_view>

namespace tessor::tournament {

// One word for /bin/sh, whatever it holds: the judge hands player commands to the shell and the
// job list is run by one, so every path and command that goes into them is quoted this way.
inline std::string shellQuoted(std::string_view word) {
  std::string quoted = "'";
  for (const char ch : word) {
    if (ch == '\'') {
      quoted += "'\\''";
    } else {
      quoted += ch;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace tessor::tournament
