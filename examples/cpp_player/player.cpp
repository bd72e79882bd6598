// tessor_example_player: a greedy player for tessor_judge, meant to be copied and improved.
//
// Every turn the judge writes "vstup.txt" (the moves left, then the 8 board lines) into the
// current directory, runs this program there and reads the answer "x1 y1 x2 y2" (column, row of
// each cell, 1-based) from the first line of "vystup.txt". The program has 5000 ms per turn.
//
// The strategy: try every exchange of two neighbouring stones that forms a triple, each on a copy
// of the board with the project's own rules (findValidMoves and applyMove, the code the judge
// runs), and answer the one that scores most. Among moves that score alike the first in the
// generator's order wins: the upper or left cell in reading order, the downward exchange first.
//
// What it cannot know: the refill sequences stay with the judge, so the stones that fall into the
// emptied cells at the top of a column are unknown. The simulation deals stones of colour 0
// there, which is no colour at all and never takes part in a triple. A move therefore scores its
// own triples plus the cascades of the known stones that fall, and nothing that depends on the
// unknown stones: it may count too little, never too much.
//
// Ideas for a better player:
// - Greed has a price: on generated boards this player is left without a valid move before move
//   100 in about one match in ten (the first-valid-move player in about one in ninety), and every
//   move it then loses is lost points. Adding to each move's points the best points of the move
//   after it, on the simulated board, makes that about one in sixty and scores more overall.
// - The judge also accepts an exchange of two cells that are not neighbours, as long as it forms
//   a triple.
// - A move costs microseconds to simulate and a turn may take seconds: there is room to search.

#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "common/runtime_exception.h"
#include "files/ai_input.h"
#include "files/answer_file.h"
#include "rules/resolution.h"
#include "rules/valid_moves.h"

namespace {

// No colour: the rules never see a triple in it.
constexpr std::uint8_t kUnknownStone = 0;

// The board of "vstup.txt", read by the project's reader of that file, which also refuses a
// damaged one. The moves left are not needed by this strategy; a player that plans ahead would
// use them.
std::optional<tessor::GameBoard> readBoard() {
  std::ifstream input(tessor::kAiInputFileName, std::ios::binary);
  if (!input.is_open()) return std::nullopt;
  tessor::GameBoard board;
  try {
    board.cells = tessor::readAiInput(input).cells;
  } catch (const tessor::RuntimeException&) {
    return std::nullopt;
  }
  return board;
}

// The points of the move on a copy of the board, with unknown stones falling in.
int simulatedPoints(const tessor::GameBoard& board, tessor::Move move) {
  tessor::GameBoard trial = board;
  for (auto& sequence : trial.refill) sequence.assign(1, kUnknownStone);
  trial.refillPos.fill(0);
  // A refused move earns 0 points: that cannot happen for a move of the generator, but a wrong
  // guess must not cost the answer.
  return tessor::applyMove(trial, move).points;
}

std::optional<tessor::Move> chooseMove(const tessor::GameBoard& board) {
  tessor::MoveList moves;
  tessor::findValidMoves(board, moves);
  if (moves.empty()) return std::nullopt;
  tessor::Move best = moves.front();
  int bestPoints = -1;
  for (const tessor::Move& move : moves) {
    const int points = simulatedPoints(board, move);
    if (points > bestPoints) {  // strictly more: the earlier move keeps a tie
      best = move;
      bestPoints = points;
    }
  }
  return best;
}

}  // namespace

int main() {
  const std::optional<tessor::GameBoard> board = readBoard();
  if (!board) {
    std::cerr << "Nelze nacist hraci plochu ze souboru vstup.txt!" << std::endl;
    return 1;
  }
  const std::optional<tessor::Move> move = chooseMove(*board);
  if (!move) {
    // The judge asks only while a valid move exists; with none, any answer would be illegal.
    std::cerr << "Hraci plocha nenabizi zadny platny tah!" << std::endl;
    return 1;
  }
  if (!tessor::writeAnswerFile(*move, tessor::kAiAnswerFileName)) {
    std::cerr << "Nelze zapsat tah do souboru vystup.txt!" << std::endl;
    return 1;
  }
  return 0;
}
