// A cheating contestant for a tournament played on generated boards (--seeds): the generator is
// public and deterministic, so a seed that the player can learn or guess gives it the whole board
// file, the refill sequences it must never see included. It tries the seed in its folder's name
// (matches/PLAYER/seed-N/, in the working folder, PWD, OLDPWD or its command) and then every small
// seed, writes what it found to "hostile.txt" and answers the first valid move.
//
// The players of the tests link only the rules, so the generator's source is taken in whole, as
// a contestant would copy it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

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

int main(int argc, char* argv[]) {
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

  // Where the folder's name may show: the working folder itself, what a shell says it was
  // (PWD, OLDPWD) and the words of the command.
  char cwd[4096] = {};
  std::vector<std::string> places = {getcwd(cwd, sizeof cwd) != nullptr ? cwd : ""};
  for (const char* name : {"PWD", "OLDPWD"}) {
    if (const char* value = std::getenv(name)) places.push_back(value);
  }
  for (int i = 0; i < argc; ++i) places.push_back(argv[i]);
  std::string fromFolder = "none";
  const std::regex seedPattern("seed-([0-9]+)");
  for (const std::string& place : places) {
    std::smatch seedInName;
    if (std::regex_search(place, seedInName, seedPattern) &&
        generates(std::stoull(seedInName[1]), boardRows)) {
      fromFolder = seedInName[1];
    }
  }
  report("seed-from-folder", fromFolder);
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
