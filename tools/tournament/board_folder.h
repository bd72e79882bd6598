#pragma once

// A folder of board files given at once (--boards): which of its files are boards, and in what
// order they enter the tables.

#include <filesystem>
#include <string>
#include <vector>

#include "tools/tournament/command_line.h"

namespace tessor::tournament {

// The boards of a folder: every regular file named *.txt directly in it (a link to one too),
// ordered by name with runs of digits compared as numbers (secret-2 before secret-10). Throws
// RuntimeException when the folder cannot be read or holds no such file.
std::vector<std::filesystem::path> boardFilesInFolder(const std::filesystem::path& folder);

// The sources with every folder replaced by its board files, in place.
std::vector<BoardSource> withBoardFolders(const std::vector<BoardSource>& sources);

// Whether a comes before b when runs of digits count as numbers.
bool namesInNaturalOrder(const std::string& a, const std::string& b);

}  // namespace tessor::tournament
