// tessor_board: writes a board file for tessor_judge from a seed.
//
//   tessor_board [--seed N] [--refill N | --refill-min N --refill-max N] [--require-move]
//                [--output FILE]

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "files/board_file.h"
#include "tools/board/command_line.h"
#include "tools/board/generator.h"

namespace {

constexpr int kExitWritten = 0;
constexpr int kExitCannotWrite = 1;
constexpr int kExitBadOption = 2;

int writeBoardFile(const std::string& text, const std::string& outputPath) {
  if (outputPath.empty()) {
#ifdef _WIN32
    // Standard output is a text stream on Windows and would turn every "\r\n" into "\r\r\n",
    // which the judge refuses; "tessor_board > board.txt" must give the same bytes everywhere.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::cout << text << std::flush;
    if (std::cout.fail()) {
      std::cerr << "Nelze zapsat plochu na standardni vystup!" << std::endl;
      return kExitCannotWrite;
    }
    return kExitWritten;
  }
  std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) {
    std::cerr << "Nelze otevrit soubor '" << outputPath << "' pro zapis!" << std::endl;
    return kExitCannotWrite;
  }
  out << text;
  out.close();
  if (out.fail()) {
    std::cerr << "Nelze zapsat do souboru '" << outputPath << "'!" << std::endl;
    return kExitCannotWrite;
  }
  return kExitWritten;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const tessor::BoardToolParse parse = tessor::parseBoardToolArguments(arguments);
  if (!parse.error.empty()) {
    std::cerr << parse.error << std::endl;
    return kExitBadOption;
  }
  if (parse.request.showHelp) {
    std::cout << tessor::boardToolUsage() << std::flush;
    return kExitWritten;
  }
  const tessor::GameBoard board = tessor::generateBoard(parse.request.generator);
  return writeBoardFile(tessor::formatBoardFile(board), parse.request.outputPath);
}
