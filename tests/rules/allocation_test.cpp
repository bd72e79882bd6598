// The generator and the resolution allocate nothing once a match is under way: the judge calls
// them every turn, and the players that search call them millions of times. This binary counts
// every operator new (tests/support/allocation_counter), so it is a program of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/board_file.h"
#include "rules/resolution.h"
#include "rules/valid_moves.h"
#include "tests/support/allocation_counter.h"

namespace {

namespace fs = std::filesystem;

// Every exchange of two neighbours: 7 downward and 7 rightward ones in each of 8 lines.
constexpr std::size_t kMostValidMoves = 2 * 8 * 7;

tessor::GameBoard loadBoard(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  tessor::GameBoard board;
  tessor::readBoardRows(board, in);
  tessor::readRefillRows(board, in);
  return board;
}

// Where the replaced operator new is not the one that runs (a sanitizer's allocator may keep its
// own), nothing can be counted, and the test says so instead of passing on a count of 0.
bool allocationsAreCounted() {
  static void* volatile kept = nullptr;
  const long long before = allocationsSoFar();
  kept = new char[64];
  delete[] static_cast<char*>(kept);
  return allocationsSoFar() - before == 1;
}

TEST(SteadyState, FindValidMovesAndApplyMoveAllocateNothing) {
  if (!allocationsAreCounted()) {
    GTEST_SKIP() << "operator new is not the counting one in this build, so no allocation can be "
                    "seen";
  }
  const std::vector<std::string> boards = {
      "worked-match.txt", "seed-7.txt", "seed-99-short-refills.txt", "seed-2025-long-refills.txt"};
  for (const std::string& name : boards) {
    tessor::GameBoard board = loadBoard(fs::path(TESSOR_SOURCE_DIR) / "examples/boards" / name);
    tessor::MoveList moves;
    moves.reserve(kMostValidMoves);
    // Every turn plays another of the valid moves, so that the match takes many paths: short and
    // long cascades, refill rings that wrap.
    int turns = 0;
    long long points = 0;
    const long long before = allocationsSoFar();
    for (; turns < 2000; ++turns) {
      tessor::findValidMoves(board, moves);
      if (moves.empty()) break;
      const tessor::MoveResult result =
          tessor::applyMove(board, moves[static_cast<std::size_t>(turns * 7) % moves.size()]);
      ASSERT_FALSE(result.refusal) << name << ": a valid move was refused in turn " << turns;
      points += result.points;
    }
    const long long allocations = allocationsSoFar() - before;
    EXPECT_EQ(allocations, 0) << name << ": " << allocations << " allocations in " << turns
                              << " turns";
    EXPECT_GT(turns, 20) << name << ": too short a match to show a steady state";
    EXPECT_GT(points, 0) << name;
  }
}

}  // namespace
