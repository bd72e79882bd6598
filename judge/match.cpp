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

// A FIFO cannot be opened for writing until someone reads it, so the judge would wait for ever.
bool isFifo(const char* name) {
  std::error_code error;
  return std::filesystem::status(name, error).type() == std::filesystem::file_type::fifo;
}

// vstup.txt is overwritten in place and then trimmed to its new length rather than opened
// truncated: truncating a file that holds data makes ext4 write it out first, which costs more
// than everything else the judge does in a turn.
void writeAiInputFile(std::int32_t movesLeft, const GameBoard& board) {
  if (isFifo(kAiInputFileName)) throw RuntimeException("Nelze otevrit soubor vstup.txt pro zapis!");
  std::ofstream input(kAiInputFileName, std::ios::binary | std::ios::in | std::ios::out);
  if (!input.is_open()) input.open(kAiInputFileName, std::ios::binary | std::ios::trunc);
  if (!input.is_open()) throw RuntimeException("Nelze otevrit soubor vstup.txt pro zapis!");
  writeAiInput(input, movesLeft, board);
  const std::streamoff length = input.tellp();
  input.close();
  // A full disk must not hand the player half a board while the judge carries on.
  if (input.fail()) throw RuntimeException("Nelze zapsat do souboru vstup.txt!");
  // Only a regular file has a length to trim; a device in its place takes the bytes as they come.
  std::error_code error;
  if (std::filesystem::is_regular_file(kAiInputFileName, error)) {
    std::filesystem::resize_file(kAiInputFileName, static_cast<std::uintmax_t>(length), error);
    if (error) throw RuntimeException("Nelze zapsat do souboru vstup.txt!");
  }
}

// Anything but a regular file (a FIFO, a directory, a device) is not an answer the judge can read
// without blocking or failing oddly, whether the player left it or it was there before. A name
// that cannot be looked up at all (a symbolic link loop) is none of these: opening it fails.
bool isSomethingElseThanAFile(const char* name) {
  std::error_code error;
  const auto type = std::filesystem::status(name, error).type();
  return type != std::filesystem::file_type::regular &&
         type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
}

bool answerFileStillThere() {
  if (isSomethingElseThanAFile(kAiAnswerFileName)) return true;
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
  if (isSomethingElseThanAFile(kAiAnswerFileName)) {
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
