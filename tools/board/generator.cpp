#include "tools/board/generator.h"

#include <random>
#include <vector>

#include "rules/valid_moves.h"

namespace tessor {
namespace {

// A uniform draw from 0 to n - 1 without modulo bias: draws below 2^64 mod n are thrown away, so
// that every remainder is equally often reachable.
std::uint64_t drawBelow(std::mt19937_64& random, std::uint64_t n) {
  const std::uint64_t threshold = (0 - n) % n;
  for (;;) {
    const std::uint64_t draw = random();
    if (draw >= threshold) return draw % n;
  }
}

// The colours the cell may take without completing a triple with the two cells to its left or the
// two above it. Cells are filled in reading order, so these are the only triples it could close;
// at most two colours are ever excluded, so there is always a choice.
std::vector<std::uint8_t> coloursAllowedAt(const GameBoard& board, int row, int col) {
  std::vector<std::uint8_t> allowed;
  for (std::uint8_t colour = kFirstColour; colour <= kLastColour; ++colour) {
    const bool closesRow =
        col >= 2 && cellAt(board, row, col - 1) == colour && cellAt(board, row, col - 2) == colour;
    const bool closesColumn =
        row >= 2 && cellAt(board, row - 1, col) == colour && cellAt(board, row - 2, col) == colour;
    if (!closesRow && !closesColumn) allowed.push_back(colour);
  }
  return allowed;
}

void fillCells(GameBoard& board, std::mt19937_64& random) {
  for (int row = 0; row < kBoardSize; ++row) {
    for (int col = 0; col < kBoardSize; ++col) {
      const std::vector<std::uint8_t> allowed = coloursAllowedAt(board, row, col);
      cellAt(board, row, col) = allowed[drawBelow(random, allowed.size())];
    }
  }
}

bool hasValidMove(const GameBoard& board) {
  MoveList moves;
  findValidMoves(board, moves);
  return !moves.empty();
}

std::uint8_t randomColour(std::mt19937_64& random) {
  return static_cast<std::uint8_t>(kFirstColour +
                                   drawBelow(random, kLastColour - kFirstColour + 1));
}

void fillRefills(GameBoard& board, const GeneratorOptions& options, std::mt19937_64& random) {
  const std::uint64_t lengthChoices = options.maxRefillLength - options.minRefillLength + 1;
  for (std::vector<std::uint8_t>& sequence : board.refill) {
    sequence.resize(options.minRefillLength + drawBelow(random, lengthChoices));
    for (std::uint8_t& stone : sequence) stone = randomColour(random);
  }
  board.refillPos.fill(0);
}

}  // namespace

GameBoard generateBoard(const GeneratorOptions& options) {
  std::mt19937_64 random(options.seed);
  GameBoard board;
  fillCells(board, random);
  // About 2.5 boards in a million offer no valid move, so a second draw practically always finds
  // one; the draws go on from the same stream, which keeps the result a function of the seed.
  while (options.requireValidMove && !hasValidMove(board)) fillCells(board, random);
  fillRefills(board, options, random);
  return board;
}

}  // namespace tessor
