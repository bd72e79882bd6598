// tessor_judge: referees one match of the match-three game against an outside program.
//
//   tessor_judge BOARD_FILE MOVES COMMAND [ARGUMENTS...]

#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

#include "common/runtime_exception.h"
#include "judge/exchange_files.h"
#include "judge/match.h"
#include "judge/process.h"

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

}  // namespace

int main(int argc, char* argv[]) {
  tessor::prepareJudgeProcess();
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
    tessor::loadBoardFile(board, boardFileName);
    // Opened only once the board has loaded, so a bad board file leaves an old record untouched.
    tessor::RecordFile record;
    tessor::playMatch(board, record.stream(), movesLeft, movesPlayed, points, commandLine);
    endMessage = movesLeft > 0 ? "Hra byla ukoncena, protoze nejsou k dispozici zadne platne tahy."
                               : "Hra byla ukoncena po vycerpani poctu tahu.";
    record.close();
  } catch (const tessor::RuntimeException& error) {
    endMessage = std::string("Hra byla ukoncena z duvodu chyby: ") + error.what();
  }

  std::cout << endMessage << std::endl;
  std::cout << "Pocet uspesne odehranych tahu: " << movesPlayed << std::endl;
  std::cout << "Pocet ziskanych bodu: " << points << std::endl;
  return 0;
}
