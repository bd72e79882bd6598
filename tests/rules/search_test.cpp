#include "rules/search.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime_exception.h"
#include "files/board_file.h"
#include "rules/resolution.h"
#include "rules/valid_moves.h"
#include "tests/support/files.h"
#include "tests/support/test_boards.h"

namespace {

using tessor::GameBoard;
using tessor::Move;
using tessor::MoveList;
using tessor::SearchBoard;
using testing_boards::move;

// A board at rest with random stones and random refill sequences of 8 to 40 stones: each cell
// takes a colour that completes no triple with the two cells left of it or above it.
GameBoard randomBoard(tessor::SearchRandom& random) {
  GameBoard board;
  for (int r = 0; r < tessor::kBoardSize; ++r) {
    for (int c = 0; c < tessor::kBoardSize; ++c) {
      std::uint8_t colour = 0;
      do {
        colour = static_cast<std::uint8_t>(1 + tessor::randomBelow(random, 6));
      } while ((c >= 2 && tessor::cellAt(board, r, c - 1) == colour &&
                tessor::cellAt(board, r, c - 2) == colour) ||
               (r >= 2 && tessor::cellAt(board, r - 1, c) == colour &&
                tessor::cellAt(board, r - 2, c) == colour));
      tessor::cellAt(board, r, c) = colour;
    }
  }
  for (auto& sequence : board.refill) {
    sequence.resize(8 + tessor::randomBelow(random, 33));
    for (std::uint8_t& stone : sequence) {
      stone = static_cast<std::uint8_t>(1 + tessor::randomBelow(random, 6));
    }
  }
  return board;
}

bool atRestWithColours(const SearchBoard& board) {
  for (int r = 0; r < tessor::kBoardSize; ++r) {
    for (int c = 0; c < tessor::kBoardSize; ++c) {
      const std::uint8_t v = tessor::cellAt(board, r, c);
      if (v < tessor::kFirstColour || v > tessor::kLastColour) return false;
      if (r <= 5 && tessor::cellAt(board, r + 1, c) == v && tessor::cellAt(board, r + 2, c) == v) {
        return false;
      }
      if (c <= 5 && tessor::cellAt(board, r, c + 1) == v && tessor::cellAt(board, r, c + 2) == v) {
        return false;
      }
    }
  }
  return true;
}

// Example 2 of the resolution tests: a crossing whose cascade comes from three refill stones 5.
GameBoard crossingBoard() {
  GameBoard board = testing_boards::patternBoard();
  for (const auto& [r, c] :
       std::vector<std::pair<int, int>>{{5, 2}, {5, 3}, {3, 4}, {4, 4}, {5, 5}}) {
    tessor::cellAt(board, r, c) = 1;
  }
  testing_boards::setExampleRefills(board);
  board.refillPos[4] = 6;
  return board;
}

std::vector<std::string> rowsOf(const SearchBoard& board) {
  GameBoard game;
  game.cells = board.cells;
  return testing_boards::rowsOf(game);
}

// With known refills a search plays exactly the engine's game: the same points, stones and
// refill positions move after move, on many random boards, and the same valid moves.
TEST(Search, KnownRefillsPlayTheEngineGameMoveForMove) {
  tessor::SearchRandom random = tessor::seededRandom(11);
  int movesPlayed = 0;
  for (int game = 0; game < 200; ++game) {
    GameBoard engine = randomBoard(random);
    tessor::Simulator simulator = tessor::knownRefills(engine);
    SearchBoard board = tessor::toSearchBoard(engine);
    MoveList engineMoves;
    MoveList searchMoves;
    for (int turn = 0; turn < 60; ++turn) {
      tessor::findValidMoves(engine, engineMoves);
      tessor::findValidMoves(simulator, board, searchMoves);
      ASSERT_EQ(searchMoves, engineMoves);
      ASSERT_EQ(tessor::countValidMoves(simulator, board), static_cast<int>(engineMoves.size()));
      if (engineMoves.empty()) break;
      const Move chosen = engineMoves[tessor::randomBelow(random, engineMoves.size())];
      const tessor::MoveResult engineResult = tessor::applyMove(engine, chosen);
      const int enginePoints = engineResult.points;
      if (engineResult.refusal) {  // a refill sequence that cascades for ever
        EXPECT_THROW(tessor::applyMove(simulator, board, chosen), tessor::RuntimeException);
        break;
      }
      ASSERT_EQ(tessor::applyMove(simulator, board, chosen), enginePoints);
      ASSERT_EQ(board, tessor::toSearchBoard(engine));
      ++movesPlayed;
    }
  }
  EXPECT_GT(movesPlayed, 5000);
}

// The worked crossing: with the refills known it scores 6 + 3 for the cascade of the dealt 5s;
// with the refills unknown only the 6 that the known stones make, and the emptied cells hold
// the unknown stone, where no triple can form.
TEST(Search, UnknownRefillsScoreOnlyWhatTheKnownStonesMake) {
  const GameBoard start = crossingBoard();
  const Move crossing = move(5, 5, 4, 5);

  tessor::Simulator known = tessor::knownRefills(start);
  SearchBoard exact = tessor::toSearchBoard(start);
  EXPECT_EQ(tessor::applyMove(known, exact, crossing), 9);
  EXPECT_EQ(exact.refillPos, (std::array<std::uint8_t, 8>{0, 0, 1, 1, 4, 0, 0, 0}));

  tessor::Simulator unknown = tessor::unknownRefills();
  SearchBoard blind = tessor::toSearchBoard(start);
  EXPECT_EQ(tessor::applyMove(unknown, blind, crossing), 6);
  EXPECT_EQ(rowsOf(blind),
            (std::vector<std::string>{"13000513", "24510624", "35620135", "46133246", "51244351",
                                      "62355262", "13513513", "24624624"}));
  EXPECT_EQ(blind.refillPos, start.refillPos);  // not used when the refills are unknown
  // The moves found on a board with unknown stones use known stones only.
  MoveList moves;
  tessor::findValidMoves(unknown, blind, moves);
  for (const Move& m : moves) {
    EXPECT_NE(tessor::cellAt(blind, m.rows[0], m.cols[0]), tessor::kUnknownStone);
    EXPECT_NE(tessor::cellAt(blind, m.rows[1], m.cols[1]), tessor::kUnknownStone);
  }
}

// The sampled model is the engine dealing from the simulator's rings, each move from their
// start; it leaves a board at rest in colours 1 to 6, and the same seed gives the same game.
TEST(Search, SampledRefillsDealFreshStonesReproducibly) {
  tessor::SearchRandom random = tessor::seededRandom(5);
  const GameBoard start = randomBoard(random);
  auto playGame = [&](std::uint64_t seed) {
    tessor::Simulator simulator = tessor::sampledRefills(seed);
    SearchBoard board = tessor::toSearchBoard(start);
    std::vector<SearchBoard> boards;
    MoveList moves;
    for (int turn = 0; turn < 80; ++turn) {
      tessor::findValidMoves(simulator, board, moves);
      if (moves.empty()) break;
      GameBoard engine;
      engine.cells = board.cells;
      engine.refill = simulator.workspace.refill;
      const int enginePoints = tessor::applyMove(engine, moves.front()).points;
      EXPECT_EQ(tessor::applyMove(simulator, board, moves.front()), enginePoints);
      EXPECT_EQ(board.cells, engine.cells);
      EXPECT_TRUE(atRestWithColours(board));
      boards.push_back(board);
    }
    return boards;
  };
  const std::vector<SearchBoard> first = playGame(1);
  EXPECT_GT(first.size(), 20u);
  EXPECT_EQ(playGame(1), first);
  EXPECT_NE(playGame(2), first);

  // Reseeding starts the same stones again.
  tessor::Simulator simulator = tessor::sampledRefills(7);
  const auto rings = simulator.workspace.refill;
  SearchBoard board = tessor::toSearchBoard(start);
  MoveList moves;
  tessor::findValidMoves(simulator, board, moves);
  tessor::applyMove(simulator, board, moves.front());
  EXPECT_NE(simulator.workspace.refill, rings);
  tessor::reseed(simulator, 7);
  EXPECT_EQ(simulator.workspace.refill, rings);
}

TEST(Search, SampledColoursAreUniform) {
  tessor::SearchRandom random = tessor::seededRandom(3);
  std::array<int, 6> counts{};
  for (int i = 0; i < 60000; ++i) ++counts[tessor::randomBelow(random, 6)];
  for (int count : counts) EXPECT_NEAR(count, 10000, 600);  // about 6.5 standard deviations
}

// The engine's errors reach the search unchanged, and the board is left as the engine leaves it.
TEST(Search, MovesTheEngineRefusesAreRefusedAlike) {
  const GameBoard start = crossingBoard();
  for (tessor::Simulator simulator :
       {tessor::unknownRefills(), tessor::sampledRefills(1), tessor::knownRefills(start)}) {
    SearchBoard board = tessor::toSearchBoard(start);
    try {
      tessor::applyMove(simulator, board, move(0, 8, 0, 0));
      ADD_FAILURE() << "a cell off the board was accepted";
    } catch (const tessor::RuntimeException& e) {
      EXPECT_STREQ(e.what(), "Souradnice zvoleneho tahu jsou mimo hraci plochu!");
    }
    EXPECT_EQ(board, tessor::toSearchBoard(start));
    try {
      tessor::applyMove(simulator, board, move(0, 0, 0, 1));
      ADD_FAILURE() << "an exchange without a triple was accepted";
    } catch (const tessor::RuntimeException& e) {
      EXPECT_STREQ(e.what(), "Zvoleny tah nevytvori zadnou stejnobarevnou trojici v rade!");
    }
    EXPECT_EQ(rowsOf(board)[0], "31513513");  // the exchange stays, as in the engine
  }

  // Known refills the engine could not deal from: refused before the engine reads past them.
  GameBoard empty = start;
  empty.refill[3].clear();
  EXPECT_THROW(tessor::knownRefills(empty), tessor::RuntimeException);
  tessor::Simulator known = tessor::knownRefills(start);
  SearchBoard pastTheEnd = tessor::toSearchBoard(start);
  pastTheEnd.refillPos[7] = 8;  // the sequence holds 8 stones
  EXPECT_THROW(tessor::applyMove(known, pastTheEnd, move(5, 5, 4, 5)), tessor::RuntimeException);
  EXPECT_EQ(pastTheEnd.cells, start.cells);
}

TEST(Search, PlayoutsStopWhenStuckOrWhenTheBudgetEnds) {
  tessor::Simulator simulator = tessor::sampledRefills(9);
  const SearchBoard stuck = tessor::toSearchBoard(testing_boards::patternBoard());
  for (auto policy : {tessor::PlayoutPolicy::kRandom, tessor::PlayoutPolicy::kGreedy}) {
    const tessor::PlayoutResult none = tessor::playout(simulator, stuck, policy, 50);
    EXPECT_EQ(none.moves, 0);
    EXPECT_EQ(none.points, 0);
    EXPECT_TRUE(none.stuck);
  }

  tessor::SearchRandom random = tessor::seededRandom(2);
  int stuckPlayouts = 0;
  for (int i = 0; i < 100; ++i) {
    const GameBoard start = randomBoard(random);
    const SearchBoard board = tessor::toSearchBoard(start);
    for (auto policy : {tessor::PlayoutPolicy::kRandom, tessor::PlayoutPolicy::kGreedy}) {
      tessor::reseed(simulator, i);
      const tessor::PlayoutResult result = tessor::playout(simulator, board, policy, 30);
      tessor::reseed(simulator, i);
      EXPECT_EQ(tessor::playout(simulator, board, policy, 30).points, result.points);
      EXPECT_LE(result.moves, 30);
      EXPECT_EQ(result.stuck, result.moves < 30);
      EXPECT_GE(result.points, 3 * result.moves);
      EXPECT_EQ(result.points % 3, 0);
      stuckPlayouts += result.stuck;
    }
    EXPECT_EQ(tessor::playout(simulator, board, tessor::PlayoutPolicy::kGreedy, 0).moves, 0);
  }
  EXPECT_LT(stuckPlayouts, 200);
}

// With known refills the greedy playout plays the example player's match: on the worked-match
// board its first two moves are the two of the worked match.
TEST(Search, GreedyPlayoutPlaysTheWorkedMatch) {
  GameBoard start;
  std::istringstream file(testing_support::readFixture("worked-board.txt"));
  tessor::readBoardRows(start, file);
  tessor::readRefillRows(start, file);
  tessor::Simulator simulator = tessor::knownRefills(start);
  const tessor::PlayoutResult result =
      tessor::playout(simulator, tessor::toSearchBoard(start), tessor::PlayoutPolicy::kGreedy, 2);
  EXPECT_EQ(result.points, 6);
  EXPECT_EQ(result.moves, 2);
  EXPECT_FALSE(result.stuck);
}

}  // namespace
