#include "tools/replay/board_replay.h"

#include <sstream>

#include "common/runtime_exception.h"
#include "files/board_file.h"
#include "rules/resolution.h"
#include "rules/valid_moves.h"
#include "tools/common/input_file.h"

namespace tessor {
namespace {

[[noreturn]] void failMismatch(const std::string& recordName, const std::string& boardName,
                               std::size_t turnNumber, const std::string& detail) {
  throw RuntimeException("Zaznam '" + recordName + "' nepatri k souboru plochy '" + boardName +
                         "': tah " + std::to_string(turnNumber) + ": " + detail + "!");
}

}  // namespace

GameBoard loadBoardFile(const std::string& fileName) {
  std::istringstream in(
      readInputFile(fileName, kMostBoardFileBytes,
                    RuntimeException(EndingKind::kBoardFileUnopenable, {fileName}).what()));
  GameBoard board;
  try {
    readBoardRows(board, in);
    readRefillRows(board, in);
  } catch (const RuntimeException& error) {
    throw RuntimeException("Soubor plochy '" + fileName + "': " + error.what());
  }
  return board;
}

std::optional<ReplayedEnd> replayWithBoardFile(const MatchRecord& record, GameBoard board,
                                               const std::string& recordName,
                                               const std::string& boardName) {
  for (std::size_t i = 0; i < record.turns.size(); ++i) {
    const RecordTurn& turn = record.turns[i];
    if (board.cells != turn.cells) {
      failMismatch(recordName, boardName, i + 1,
                   i == 0 ? "pocatecni plocha se lisi" : "plocha se lisi od prehraneho tahu");
    }
    // An unscored turn can only be the last. This test also guards *turn.move below, as
    // parseMatchRecord sets points only after a move.
    if (!turn.points) return std::nullopt;
    const MoveResult result = applyMove(board, *turn.move);
    if (result.refusal) {
      failMismatch(recordName, boardName, i + 1,
                   "tah nelze na teto plose provest (" + endingText(*result.refusal) + ")");
    }
    const int points = result.points;
    if (points != turn.points->move) {
      failMismatch(recordName, boardName, i + 1,
                   "tah ma " + std::to_string(points) + " bodu, zaznam uvadi " +
                       std::to_string(turn.points->move));
    }
  }
  // The board now includes the refills after the last move, which no turn of the record shows.
  MoveList validMoves;
  findValidMoves(board, validMoves);
  return ReplayedEnd{board.cells, !validMoves.empty()};
}

}  // namespace tessor
