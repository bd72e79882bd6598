// tessor_judge: referees one match of the match-three game against an outside program.
//
//   tessor_judge BOARD_FILE MOVES COMMAND [ARGUMENTS...]

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "common/runtime_exception.h"
#include "files/board_file.h"
#include "judge/match.h"

namespace {

// The move count takes what std::stoi takes ("12abc" is 12, " 7" is 7); anything it refuses, and
// anything that fails on the way, is reported the same way.
bool convertMoveCount(const char* argument, std::int32_t& movesLeft) {
  try {
    movesLeft = std::stoi(std::string(argument));
    return true;
  } catch (...) {
    return false;
  }
}

// The arguments are joined with single spaces and not quoted: the command processor splits them
// again, so an argument holding a space becomes several words.
std::string joinCommandLine(int argc, char* argv[]) {
  std::string commandLine = argv[3];
  for (int i = 4; i < argc; ++i) {
    commandLine += ' ';
    commandLine += argv[i];
  }
  return commandLine;
}

void loadBoard(tessor::GameBoard& board, const std::string& boardFileName) {
  std::ifstream boardFile(boardFileName, std::ios::binary);
  if (!boardFile.is_open()) {
    throw tessor::RuntimeException("Nelze nacist soubor '" + boardFileName + "' s herni plochou!");
  }
  tessor::readBoardRows(board, boardFile);
  tessor::readRefillRows(board, boardFile);
}

}  // namespace

int main(int argc, char* argv[]) {
  std::ios::sync_with_stdio(false);
  if (argc < 4) {
    std::cerr << "Pouziti: tessor_judge soubor_plochy pocet_tahu prikaz ke spusteni" << std::endl;
    return 1;
  }
  const std::string boardFileName = argv[1];
  std::int32_t movesLeft = 0;
  if (!convertMoveCount(argv[2], movesLeft)) {
    std::cerr << "Zadany pocet tahu nelze prevest na cislo!";
    return 1;
  }
  const std::string commandLine = joinCommandLine(argc, argv);

  std::string endMessage;
  std::int32_t movesPlayed = 0;
  std::int32_t points = 0;
  try {
    tessor::GameBoard board;
    loadBoard(board, boardFileName);
    // Opened only once the board has loaded, so a bad board file leaves an old record untouched.
    // A FIFO left in its place would block the open until someone reads it.
    std::error_code error;
    const bool recordIsFifo = std::filesystem::status(tessor::kRecordFileName, error).type() ==
                              std::filesystem::file_type::fifo;
    std::ofstream record;
    if (!recordIsFifo) record.open(tessor::kRecordFileName, std::ios::binary | std::ios::trunc);
    if (!record.is_open()) {
      throw tessor::RuntimeException("Nelze otevrit soubor zaznam.txt pro zapis!");
    }
    tessor::playMatch(board, record, movesLeft, movesPlayed, points, commandLine);
    endMessage = movesLeft > 0 ? "Hra byla ukoncena, protoze nejsou k dispozici zadne platne tahy."
                               : "Hra byla ukoncena po vycerpani poctu tahu.";
    record.close();
    if (record.fail()) throw tessor::RuntimeException("Nelze zapsat do souboru zaznam.txt!");
  } catch (const tessor::RuntimeException& error) {
    endMessage = std::string("Hra byla ukoncena z duvodu chyby: ") + error.what();
  }

  std::cout << endMessage << std::endl;
  std::cout << "Pocet uspesne odehranych tahu: " << movesPlayed << std::endl;
  std::cout << "Pocet ziskanych bodu: " << points << std::endl;
  return 0;
}
