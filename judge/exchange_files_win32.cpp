#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <string>

#include "common/constants.h"
#include "common/runtime_exception.h"
#include "files/ai_input.h"
#include "files/answer_file.h"
#include "files/board_file.h"
#include "judge/exchange_files.h"

// Windows hands a child only the handles that were made inheritable, and the C++ streams make
// none, so the files are opened by name; a check by name before opening is all there is.

namespace tessor {
namespace {

bool isFifo(const char* name) {
  std::error_code error;
  return std::filesystem::status(name, error).type() == std::filesystem::file_type::fifo;
}

// Anything but a regular file is not an answer the judge can read. A name that cannot be looked
// up at all is none of these: opening it fails.
bool existsAsOtherThanRegularFile(const char* name) {
  std::error_code error;
  const auto type = std::filesystem::status(name, error).type();
  return type != std::filesystem::file_type::regular &&
         type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
}

}  // namespace

void loadBoardFile(GameBoard& board, const std::string& fileName) {
  std::ifstream boardFile(fileName, std::ios::binary);
  if (!boardFile.is_open()) {
    throw RuntimeException(EndingKind::kBoardFileUnopenable, {fileName});
  }
  readBoardRows(board, boardFile);
  readRefillRows(board, boardFile);
}

struct RecordFile::Parts {
  std::ofstream stream;
};

RecordFile::RecordFile() : parts_(std::make_unique<Parts>()) {
  if (!isFifo(kRecordFileName)) {
    parts_->stream.open(kRecordFileName, std::ios::binary | std::ios::trunc);
  }
  if (!parts_->stream.is_open()) {
    throw RuntimeException(EndingKind::kRecordUnopenable);
  }
}

RecordFile::~RecordFile() = default;

std::ostream& RecordFile::stream() { return parts_->stream; }

void RecordFile::close() {
  parts_->stream.close();
  if (parts_->stream.fail()) throw RuntimeException(EndingKind::kRecordUnwritable);
}

// vstup.txt is overwritten in place and then trimmed to its new length rather than opened
// truncated, as on the other systems.
void writeAiInputFile(std::int32_t movesLeft, const GameBoard& board) {
  if (isFifo(kAiInputFileName)) throw RuntimeException(EndingKind::kAiInputUnopenable);
  std::ofstream input(kAiInputFileName, std::ios::binary | std::ios::in | std::ios::out);
  if (!input.is_open()) input.open(kAiInputFileName, std::ios::binary | std::ios::trunc);
  if (!input.is_open()) throw RuntimeException(EndingKind::kAiInputUnopenable);
  writeAiInput(input, movesLeft, board);
  const std::streamoff length = input.tellp();
  input.close();
  if (input.fail()) throw RuntimeException(EndingKind::kAiInputUnwritable);
  std::error_code error;
  if (std::filesystem::is_regular_file(kAiInputFileName, error)) {
    std::filesystem::resize_file(kAiInputFileName, static_cast<std::uintmax_t>(length), error);
    if (error) throw RuntimeException(EndingKind::kAiInputUnwritable);
  }
}

void removeOldAnswer() {
  std::remove(kAiAnswerFileName);
  bool stillThere = existsAsOtherThanRegularFile(kAiAnswerFileName);
  if (!stillThere) {
    std::ifstream probe(kAiAnswerFileName, std::ios::binary);
    stillThere = probe.is_open();
  }
  if (stillThere) {
    throw RuntimeException(EndingKind::kOldAnswerInTheWay);
  }
}

Move readAnswer() {
  if (existsAsOtherThanRegularFile(kAiAnswerFileName)) {
    throw RuntimeException(EndingKind::kAnswerUnreadable);
  }
  std::ifstream answer(kAiAnswerFileName, std::ios::binary);
  if (!answer.is_open()) {
    throw RuntimeException(EndingKind::kNoAnswerFile);
  }
  Move move;
  readMove(move, answer);
  return move;
}

}  // namespace tessor
