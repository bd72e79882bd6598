#include "judge/match.h"

#include <exception>

#include "common/runtime_exception.h"
#include "files/match_record.h"
#include "judge/exchange_files.h"
#include "rules/resolution.h"
#include "rules/valid_moves.h"

namespace tessor {
namespace {

// Flushing before every command keeps the record complete up to the running turn, even if the
// judge is stopped or killed while the player thinks.
void flushRecord(std::ostream& record) {
  record.flush();
  if (record.fail()) throw RuntimeException("Nelze zapsat do souboru zaznam.txt!");
}

}  // namespace

bool overTimeLimit(const CommandResult& run) {
  return run.stoppedByJudge || run.elapsedMs > kTimeLimitMs;
}

void playMatch(GameBoard& board, std::ostream& record, std::int32_t& movesLeft,
               std::int32_t& movesPlayed, std::int32_t& points, const std::string& commandLine,
               const CommandLimits& limits) {
  MoveList validMoves;
  while (movesLeft > 0) {
    findValidMoves(board, validMoves);
    if (validMoves.empty()) return;

    writeAiInputFile(movesLeft, board);
    removeOldAnswer();
    writeTurnStart(record, movesLeft, board.cells);
    flushRecord(record);

    // The answer is read as soon as the command has ended, before anything it left behind is
    // told to end; what went wrong with it counts only after the time limit has been judged.
    Move move{};
    std::exception_ptr answerError;
    const CommandResult run =
        runCommand(commandLine, limits, [&move, &answerError](const CommandResult& ended) {
          if (overTimeLimit(ended)) return;
          try {
            move = readAnswer();
          } catch (...) {
            answerError = std::current_exception();
          }
        });
    if (overTimeLimit(run)) {
      throw RuntimeException("Spusteni zvolenoho prikazu trvalo dele nez 5 vterin: " +
                             std::to_string(run.elapsedMs) + "ms!");
    }
    writeTurnTime(record, run.elapsedMs);
    if (answerError) std::rethrow_exception(answerError);
    writeTurnMove(record, move);

    const int movePoints = applyMove(board, move);
    points += movePoints;
    movesPlayed += 1;
    writeTurnPoints(record, {movePoints, points});
    movesLeft -= 1;
  }
}

}  // namespace tessor
