#pragma once

// tessor_board's command line: the options and what they ask for.

#include <string>
#include <vector>

#include "tools/board/generator.h"

namespace tessor {

struct BoardToolRequest {
  GeneratorOptions generator;
  // Empty: write to standard output.
  std::string outputPath;
  bool showHelp = false;
};

struct BoardToolParse {
  BoardToolRequest request;
  // Empty when the arguments were accepted; otherwise the message to show instead of a board.
  std::string error;
};

// Reads the arguments that follow the program name with the tools' one parser. Options may come in
// any order and the last of a repeated one wins; a value may follow as the next argument or after
// "="; -h or --help ends the reading.
BoardToolParse parseBoardToolArguments(const std::vector<std::string>& arguments);

// The text of --help.
std::string boardToolUsage();

}  // namespace tessor
