#pragma once

// The tournament's boards: board files given by path and boards generated from seeds.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessor::tournament {

struct Board {
  // The board's folder name in every match and its row in the tables: the file's name without
  // its extension, or "seed-N" for a generated board.
  std::string name;
  // The board file, byte for byte; every match plays a copy of exactly these bytes.
  std::string bytes;
  // Where it came from, for messages.
  std::string origin;
};

// Reads a board file and checks it with the judge's own reader, so a board that the judge would
// refuse stops the tournament before its first match instead of failing every match on it.
Board loadBoardFile(const std::filesystem::path& path);

// The board of a seed (--seeds), made by the board generator's library: byte for byte what
// `tessor_board --seed N --require-move` writes, named "seed-N".
Board generatedBoard(std::uint64_t seed);

// Throws with the reader's message when the judge would not load the board.
void checkBoardLoads(const Board& board);

// A board file's name without extension, with every character that is not plain replaced by '_'.
std::string boardNameOf(const std::filesystem::path& path);

// Refuses an empty list and two boards with the same name.
void checkBoards(const std::vector<Board>& boards);

}  // namespace tessor::tournament
