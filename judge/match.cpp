#include "judge/match.h"

#include "common/runtime_exception.h"
#include "files/answer_file.h"
#include "judge/exchange_files.h"
#include "judge/record.h"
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
    record << "Pocet tahu do konce hry: " << movesLeft << "\r\n";
    writeBoardLines(record, board);
    flushRecord(record);

    const CommandResult run = runCommand(commandLine, limits);
    if (overTimeLimit(run)) {
      throw RuntimeException("Spusteni zvolenoho prikazu trvalo dele nez 5 vterin: " +
                             std::to_string(run.elapsedMs) + "ms!");
    }
    record << "Pocitacova inteligence dobehla za " << run.elapsedMs << "ms\r\n";

    const Move move = readAnswer();
    record << "Pocitacova inteligence vratila nasledujici tah: ";
    writeMove(move, record);

    const int movePoints = applyMove(board, move);
    points += movePoints;
    movesPlayed += 1;
    record << "Pocet bodu za zvoleny tah: " << movePoints << ", pocet bodu celkem: " << points
           << "\r\n";
    movesLeft -= 1;
  }
}

}  // namespace tessor
