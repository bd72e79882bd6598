#pragma once

// The judge's side of the files of a match: the board file, the record, vstup.txt, vystup.txt.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "rules/game_board.h"

namespace tessor {

// The files of a match as the judge opens them. The working folder is shared with the player, who
// may put anything in place of a name at any time (a link, a FIFO, a directory), so every file is
// opened first and what was opened is checked after, and no descriptor of the judge's reaches the
// player's command.

// Reads the board file; throws "Nelze nacist soubor '...' s herni plochou!" when it cannot be
// opened, and the board file's own messages.
void loadBoardFile(GameBoard& board, const std::string& fileName);

// The match record, opened for writing and truncated. A FIFO in its place is refused rather than
// waited for.
class RecordFile {
 public:
  RecordFile();  // throws "Nelze otevrit soubor zaznam.txt pro zapis!"
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  std::ostream& stream();
  // Flushes and closes; throws "Nelze zapsat do souboru zaznam.txt!" if anything was lost.
  void close();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Writes vstup.txt for the coming turn: moves left and the board.
void writeAiInputFile(std::int32_t movesLeft, const GameBoard& board);

// Deletes vystup.txt before the command runs; throws if it is still there after.
void removeOldAnswer();

// Reads the command's move from vystup.txt.
Move readAnswer();

}  // namespace tessor
