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
  if (record.fail()) throw RuntimeException(EndingKind::kRecordUnwritable);
}

// The turns of the match; the counters of end are updated after every completed move, so they
// stay right when a RuntimeException ends the match.
void playTurns(GameBoard& board, std::ostream& record, std::int32_t movesLeft, MatchEnd& end,
               const std::string& commandLine, const CommandLimits& limits) {
  MoveList validMoves;
  while (movesLeft > 0) {
    findValidMoves(board, validMoves);
    if (validMoves.empty()) {
      end.ending = EndingKind::kNoValidMoves;
      return;
    }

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
      throw RuntimeException(EndingKind::kTimeLimit, {std::to_string(run.elapsedMs)});
    }
    writeTurnTime(record, run.elapsedMs);
    if (answerError) std::rethrow_exception(answerError);
    writeTurnMove(record, move);

    const MoveResult result = applyMove(board, move);
    if (result.refusal) throw RuntimeException(*result.refusal);
    end.points += result.points;
    end.movesPlayed += 1;
    writeTurnPoints(record, {result.points, end.points});
    movesLeft -= 1;
  }
  end.ending = EndingKind::kMovesUsedUp;
}

}  // namespace

bool overTimeLimit(const CommandResult& run) {
  return run.stoppedByJudge || run.elapsedMs > kTimeLimitMs;
}

MatchEnd playMatch(GameBoard& board, std::ostream& record, std::int32_t movesLeft,
                   const std::string& commandLine, const CommandLimits& limits) {
  MatchEnd end;
  try {
    playTurns(board, record, movesLeft, end, commandLine, limits);
  } catch (const RuntimeException& error) {
    end.ending = error.kind();
    end.errorText = error.what();
  }
  return end;
}

}  // namespace tessor
