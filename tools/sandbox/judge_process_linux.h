#pragma once

// Finding the judge that started the launcher, to hide its board file and to end the box with it.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessor::sandbox {

// What the launcher can tell of the judge that started it.
struct JudgeSight {
  // Pidfds (close-on-exec) of the parent and of every process above it up to the judge: the
  // wrappers an organiser may put between them (timeout, /usr/bin/time, a shell that did not
  // exec), any of which ending ends the turn. The parent's alone when no judge was found.
  std::vector<int> watched;
  // The judge, whose match the turn belongs to; the parent when no judge was found.
  pid_t judge = 0;
  // The judge's board file, absolute and without symlinks, first, then those of the processes
  // further up whose command lines look like a judge's too (the real judge's, when the player made
  // a wrapper's look like one); empty when no judge was found. Their refill sequences are what the
  // player must never see.
  std::vector<std::string> boardFiles;
  // A process of the chain ended while it was looked at: the turn it was started for is over.
  bool ended = false;
};

// The board files of the processes above a judge, as a keeper keeps them for the turns of one
// match: the organiser's processes up there stay what they were (a process whose parent ends goes
// to an ancestor of that parent, so the chain only gets shorter and what it hid stays hidden).
struct BoardsAbove {
  pid_t judge = 0;
  std::int64_t judgeStart = -1;  // its start time, which no later process of that pid shares
  std::vector<std::string> boardFiles;
};

// Walks up from the parent, at most kMostWrappers processes, to the nearest one whose command line
// is a judge's, "PROGRAM BOARD_FILE MOVES COMMAND..." with a board file that exists, and on to the
// walk's end for the board files of any others. Only the organiser's programs lie there (the
// player runs below the launcher, in a box of its own), but their command lines may name files of
// the player's.
//
// `launcher` is this process (0), or for a keeper the launcher it serves, held by `launcherPidfd`;
// with `above`, the walk above a judge that it names is not walked again, and one that it does
// not name is kept there.
JudgeSight lookForJudge(pid_t launcher = 0, int launcherPidfd = -1, BoardsAbove* above = nullptr);

// How many processes the walk looks at, the parent first: wrappers nest a few deep at most, and a
// launcher run by hand walks up to the machine's first process or this far.
constexpr int kMostWrappers = 16;

}  // namespace tessor::sandbox
