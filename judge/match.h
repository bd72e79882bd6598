#pragma once

// The match loop: one turn of the player's command per move until the match ends.

#include <cstdint>
#include <ostream>
#include <string>

#include "common/match_endings.h"
#include "judge/process.h"
#include "rules/game_board.h"

namespace tessor {

// A command that took more than 5000 ms, or that the judge had to stop, has lost its turn.
bool overTimeLimit(const CommandResult& run);

// How a match ended and what the player had won by then.
struct MatchEnd {
  EndingKind ending = EndingKind::kMovesUsedUp;
  std::string errorText;         // the error's message when an error ended the match
  std::int32_t movesPlayed = 0;  // moves read, applied and scored
  std::int32_t points = 0;

  bool endedByError() const { return endingEntry(ending).cause != EndingCause::kNone; }
};

// Plays the match one turn per move until movesLeft moves are played or the board has no valid
// move. The first RuntimeException of a turn ends the match: its kind and message are the ending,
// and the counters are those of the last completed move.
MatchEnd playMatch(GameBoard& board, std::ostream& record, std::int32_t movesLeft,
                   const std::string& commandLine, const CommandLimits& limits = {});

}  // namespace tessor
