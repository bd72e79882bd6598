#pragma once

// Finding the judge that started the launcher, to hide its board file and to end the box with it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tessor::sandbox {

// What the launcher can tell of the judge that started it.
struct JudgeSight {
  // The parent, and the judge too when a shell stands between them ("sh -c" that did not exec).
  std::vector<pid_t> watched;
  // The judge's board file, absolute and without symlinks, or empty when no judge was found. Its
  // refill sequences are what the player must never see.
  std::string boardFile;
};

// Looks at the parent and, past a shell, the grandparent: the judge is the one whose command line
// is "PROGRAM BOARD_FILE MOVES COMMAND...", with a board file that exists.
JudgeSight lookForJudge();

}  // namespace tessor::sandbox
