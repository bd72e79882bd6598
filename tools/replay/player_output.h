#pragma once

// What the player printed on each turn, cut from the sandbox's log (player-log.txt) by the
// offsets of its figures file (sandbox-meta.txt, one line per run of the player, so per turn),
// bounded and made into text that shows every byte for what it is.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "files/sandbox_run_file.h"

namespace tessor {

// The most of one turn's output a page shows, and of all turns together: a page of a thousand
// turns stays a page a browser opens at once.
inline constexpr std::size_t kMostShownTurnOutputBytes = 4 * 1024;
inline constexpr std::size_t kMostShownOutputBytes = 256 * 1024;

// One turn's output as the page shows it.
struct TurnOutput {
  std::string text;  // visible text (visibleOutput), at most the bounds above of the log's bytes
  std::string note;  // in Czech: why the text is cut, missing or not known; empty when whole
};

// A turn's bytes as text: tabs and line ends as they are, other control characters (C0, DEL, C1),
// bytes that are not UTF-8, and the characters that would reorder or break lines unseen (bidi
// controls, U+2028, U+2029) written out as \xHH or \uHHHH. The result is valid UTF-8.
std::string visibleOutput(std::string_view bytes);

// The output of each of turnCount turns: turn N's is what run N printed while it chose move N.
// Trusts nothing of the figures: a run without offsets (an older sandbox), offsets past the log's
// end, going backwards or overlapping an earlier turn's give that turn a note and no text, so that
// no turn ever shows another's bytes. When the figures end before the turns do (the launcher
// killed, the last line cut off), the rest of the log is the next turn's.
std::vector<TurnOutput> cutPlayerLog(std::string_view log, const std::vector<SandboxRun>& runs,
                                     std::size_t turnCount);

}  // namespace tessor
