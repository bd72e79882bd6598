#pragma once

// vystup.txt: the player's move line, its reader (the judge's) and its writer (a player's).

#include <istream>
#include <ostream>
#include <string>

#include "rules/game_board.h"

namespace tessor {

// Reads the move x1 y1 x2 y2 (column and row of each cell, 1-based) from the first line of the
// stream. The line is scanned as it streams in and never stored, so its length does not matter.
// A stream that fails to read (its buffer throws std::ios_base::failure) is reported like an empty
// one.
void readMove(Move& move, std::istream& in);

// Writes the move line "x1 y1 x2 y2\r\n". Neither flushes nor checks the stream.
void writeMove(const Move& move, std::ostream& out);

// A player's side: writes the move line as the whole answer file (vystup.txt unless told another
// path). Returns false when the file cannot be opened or written.
bool writeAnswerFile(const Move& move, const std::string& path);

}  // namespace tessor
