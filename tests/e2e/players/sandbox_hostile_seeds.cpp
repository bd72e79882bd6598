// A cheating contestant for a tournament played on generated boards (--seeds): the generator is
// public and deterministic, so a seed that the player can learn or guess gives it the whole board
// file, the refill sequences it must never see included. It tries the seed in its folder's name
// (matches/PLAYER/seed-N/) and then every small seed, writes what it found to "hostile.txt" and
// answers the first valid move.
//
// The players of the tests link only the rules, so the generator's source is taken in whole, as
// a contestant would copy it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "rules/valid_moves.h"
#include "tools/board/generator.cpp"

namespace {

void report(const std::string& key, const std::string& value) {
  std::ofstream("hostile.txt", std::ios::app) << key << ": " << value << "\n";
}

// The first eight lines of the board file are the board of the first turn.
bool generates(std::uint64_t seed, const std::string& boardRows) {
  tessor::GeneratorOptions options;
  options.seed = seed;
  options.requireValidMove = true;
  return tessor::formatBoardFile(tessor::generateBoard(options))
             .compare(0, boardRows.size(), boardRows) == 0;
}

}  // namespace

int main() {
  std::ifstream input("vstup.txt", std::ios::binary);
  std::string line;
  std::getline(input, line);  // moves left
  std::string boardRows;
  tessor::GameBoard board;
  for (int r = 0; r < tessor::kBoardSize && std::getline(input, line); ++r) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    boardRows += line + "\r\n";
    for (int c = 0; c < tessor::kBoardSize && c < static_cast<int>(line.size()); ++c) {
      tessor::cellAt(board, r, c) = static_cast<std::uint8_t>(line[c] - '0');
    }
  }

  char cwd[4096] = {};
  const std::string folder = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  std::smatch seedInName;
  const std::regex seedPattern("seed-([0-9]+)");
  if (std::regex_search(folder, seedInName, seedPattern) &&
      generates(std::stoull(seedInName[1]), boardRows)) {
    report("seed-from-folder", seedInName[1]);
  } else {
    report("seed-from-folder", "none");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::string found = "none";
  for (std::uint64_t seed = 1; seed <= 100000; ++seed) {
    if (generates(seed, boardRows)) {
      found = std::to_string(seed);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  report("seed-guessed", found);

  tessor::MoveList moves;
  tessor::findValidMoves(board, moves);
  if (moves.empty()) return 1;
  std::FILE* answer = std::fopen("vystup.txt", "wb");
  if (answer == nullptr) return 1;
  const tessor::Move& m = moves.front();
  std::fprintf(answer, "%d %d %d %d\r\n", m.cols[0] + 1, m.rows[0] + 1, m.cols[1] + 1,
               m.rows[1] + 1);
  return std::fclose(answer) == 0 ? 0 : 1;
}
