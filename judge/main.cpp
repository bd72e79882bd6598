// tessor_judge: referees one match of the match-three game against an outside program.
//
//   tessor_judge BOARD_FILE MOVES COMMAND [ARGUMENTS...]

#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

#include "common/match_endings.h"
#include "common/runtime_exception.h"
#include "files/judge_report.h"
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
    std::cerr << tessor::endingText(tessor::EndingKind::kUsage) << std::endl;
    return 1;
  }
  const std::string boardFileName = argv[1];
  std::int32_t movesLeft = 0;
  if (!convertMoveCount(argv[2], movesLeft)) {
    std::cerr << tessor::endingText(tessor::EndingKind::kMoveCountNotANumber);
    return 1;
  }
  const std::string commandLine = joinCommandLine(argc, argv);

  tessor::MatchEnd end;
  try {
    tessor::GameBoard board;
    tessor::loadBoardFile(board, boardFileName);
    // Opened only once the board has loaded, so a bad board file leaves an old record untouched.
    tessor::RecordFile record;
    end = tessor::playMatch(board, record.stream(), movesLeft, commandLine);
    // After an error the record keeps what was written, as it stands.
    if (!end.endedByError()) record.close();
  } catch (const tessor::RuntimeException& error) {
    end.ending = error.kind();
    end.errorText = error.what();
  }

  tessor::writeJudgeReport(
      std::cout, {tessor::endMessageOf(end.ending, end.errorText), end.movesPlayed, end.points});
  return 0;
}
