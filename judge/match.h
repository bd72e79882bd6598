#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "judge/process.h"
#include "rules/game_board.h"

namespace tessor {

// A command that took more than 5000 ms, or that the judge had to stop, has lost its turn.
bool overTimeLimit(const CommandResult& run);

// Plays the match one turn per move until movesLeft reaches 0 or the board has no valid move.
// The counters are updated in place after every completed move, so they stay right when a
// RuntimeException ends the match.
void playMatch(GameBoard& board, std::ostream& record, std::int32_t& movesLeft,
               std::int32_t& movesPlayed, std::int32_t& points, const std::string& commandLine,
               const CommandLimits& limits = {});

}  // namespace tessor
