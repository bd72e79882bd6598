#include "judge/match.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/runtime_exception.h"
#include "files/answer_file.h"
#include "judge/record.h"
#include "rules/resolution.h"
#include "rules/valid_moves.h"

namespace tessor {
namespace {

void writeAiInputFile(std::int32_t movesLeft, const GameBoard& board) {
  std::ofstream input(kAiInputFileName, std::ios::binary | std::ios::trunc);
  if (!input.is_open()) throw RuntimeException("Nelze otevrit soubor vstup.txt pro zapis!");
  writeAiInput(input, movesLeft, board);
  input.close();
  // A full disk must not hand the player half a board while the judge carries on.
  if (input.fail()) throw RuntimeException("Nelze zapsat do souboru vstup.txt!");
}

// Something the judge cannot read without blocking or failing oddly (a FIFO, a directory, a
// device) is not an answer file, whether the player left it or it was there before.
bool isReadableAnswerKind(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool answerFileStillThere() {
  std::error_code error;
  if (!std::filesystem::exists(kAiAnswerFileName, error)) return false;
  if (!isReadableAnswerKind(kAiAnswerFileName)) return true;
  std::ifstream probe(kAiAnswerFileName, std::ios::binary);
  return probe.is_open();
}

void removeOldAnswer() {
  std::remove(kAiAnswerFileName);
  if (answerFileStillThere()) {
    throw RuntimeException("Nelze odstranit soubor vystup.txt pred spustenim zvoleneho prikazu!");
  }
}

// Flushing before every command keeps the record complete up to the running turn, even if the
// judge is stopped or killed while the player thinks.
void flushRecord(std::ostream& record) {
  record.flush();
  if (record.fail()) throw RuntimeException("Nelze zapsat do souboru zaznam.txt!");
}

Move readAnswer() {
  std::error_code error;
  if (std::filesystem::exists(kAiAnswerFileName, error) &&
      !isReadableAnswerKind(kAiAnswerFileName)) {
    throw RuntimeException("Nelze nacist radek s popisem tahu!");
  }
  std::ifstream answer(kAiAnswerFileName, std::ios::binary);
  if (!answer.is_open()) {
    throw RuntimeException("Nelze otevrit soubor vystup.txt, zvoleny prikaz ho nevytvoril!");
  }
  Move move;
  readMove(move, answer);
  return move;
}

}  // namespace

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
    if (run.stoppedByJudge || run.elapsedMs > kTimeLimitMs) {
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
