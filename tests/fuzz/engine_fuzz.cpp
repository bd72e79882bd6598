// Plays the same board and the same moves on the fast engine of rules/ and on the reference engine
// of tests/reference/, and aborts at the first difference: in the valid move list, the points, the
// passes, the refusal, the cells or the refill positions.
//
// The input is read as:
//   64 bytes   the cells (mostly 0 to 6; bytes from 0xF0 up are kept as they are)
//   16 bytes   for each column a length code and a refill position
//   the rest   moves, each led by a byte that chooses one of the valid moves, an exchange of
//              neighbours, or any four coordinates (off the board included)
// The refill stones are drawn from the input itself, so that a short input still has full rings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "rules/resolution.h"
#include "rules/valid_moves.h"
#include "tests/reference/reference_engine.h"

namespace {

using tessor::GameBoard;
using tessor::Move;

[[noreturn]] void differ(const char* what) {
  std::fprintf(stderr, "the fast and the reference engine differ: %s\n", what);
  std::abort();
}

std::uint8_t stoneFrom(std::uint8_t byte) {
  return byte >= 0xF0 ? byte : static_cast<std::uint8_t>(byte % 7);
}

// 1 to 16 stones mostly, some just below and above 256, some longer.
std::size_t refillLength(std::uint8_t code) {
  if (code < 200) return 1 + code % 16;
  if (code < 250) return 8 + code;  // 208 to 257
  return 256 + (code - 250) * 50;   // 256 to 506
}

std::uint8_t coordinateFrom(std::uint8_t byte) {
  return byte >= 0xF8 ? byte : static_cast<std::uint8_t>(byte % 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHeader = tessor::kCellCount + 2 * tessor::kBoardSize;
  if (size < kHeader) return 0;
  GameBoard board;
  for (int i = 0; i < tessor::kCellCount; ++i) board.cells[i] = stoneFrom(data[i]);
  for (int c = 0; c < tessor::kBoardSize; ++c) {
    const std::size_t length = refillLength(data[tessor::kCellCount + 2 * c]);
    auto& sequence = board.refill[c];
    sequence.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
      sequence[i] = stoneFrom(data[(c * 7 + i * 13) % size]);
    }
    const std::size_t positions = length < 256 ? length : 256;
    board.refillPos[c] =
        static_cast<std::uint8_t>(data[tessor::kCellCount + 2 * c + 1] % positions);
  }

  GameBoard fast = board;
  GameBoard& reference = board;
  tessor::MoveList fastMoves;
  tessor::MoveList referenceMoves;
  std::size_t at = kHeader;
  for (int turn = 0; turn < 64 && at < size; ++turn) {
    tessor::findValidMoves(fast, fastMoves);
    tessor::reference::findValidMoves(reference, referenceMoves);
    if (fastMoves != referenceMoves) differ("valid moves");

    const std::uint8_t kind = data[at++];
    const auto next = [&] { return at < size ? data[at++] : std::uint8_t{0}; };
    Move m;
    if (kind < 128 && !referenceMoves.empty()) {
      m = referenceMoves[next() % referenceMoves.size()];
    } else if (kind < 192) {
      const std::uint8_t cell = next() % tessor::kCellCount;
      const auto r = static_cast<std::uint8_t>(cell / tessor::kBoardSize);
      const auto c = static_cast<std::uint8_t>(cell % tessor::kBoardSize);
      const bool downward = (kind & 1) != 0;
      const auto r2 = static_cast<std::uint8_t>(downward && r < 7 ? r + 1 : r);
      const auto c2 = static_cast<std::uint8_t>(!downward && c < 7 ? c + 1 : c);
      m = (kind & 2) != 0 ? Move{{r2, r}, {c2, c}} : Move{{r, r2}, {c, c2}};
    } else {
      m.rows = {coordinateFrom(next()), coordinateFrom(next())};
      m.cols = {coordinateFrom(next()), coordinateFrom(next())};
    }

    const tessor::MoveResult fastOutcome = tessor::applyMove(fast, m);
    const tessor::MoveResult referenceOutcome = tessor::reference::applyMove(reference, m);
    if (!(fastOutcome == referenceOutcome)) differ("points, passes or refusal");
    if (fast.cells != reference.cells) differ("cells");
    if (fast.refillPos != reference.refillPos) differ("refill positions");
    // A board stopped at the cascade bound is caught in its loop; more of it only costs time.
    if (referenceOutcome.refusal == tessor::EndingKind::kEndlessCascade) break;
  }
  return 0;
}
