// A player for the end-to-end tests: answers the first valid move of the board in vstup.txt.
// With an argument N it first writes N spaces, so the answer line is as long as a test needs.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "rules/valid_moves.h"

int main(int argc, char* argv[]) {
  std::ifstream input("vstup.txt", std::ios::binary);
  std::string line;
  std::getline(input, line);  // moves left
  tessor::GameBoard board;
  for (int r = 0; r < tessor::kBoardSize && std::getline(input, line); ++r) {
    for (int c = 0; c < tessor::kBoardSize; ++c) {
      tessor::cellAt(board, r, c) = static_cast<std::uint8_t>(line[c] - '0');
    }
  }
  tessor::MoveList moves;
  tessor::findValidMoves(board, moves);
  if (moves.empty()) return 1;

  std::FILE* answer = std::fopen("vystup.txt", "wb");
  if (answer == nullptr) return 1;
  const long long padding = argc > 1 ? std::atoll(argv[1]) : 0;
  const std::vector<char> spaces(1 << 20, ' ');
  for (long long left = padding; left > 0; left -= static_cast<long long>(spaces.size())) {
    const std::size_t n = left < static_cast<long long>(spaces.size())
                              ? static_cast<std::size_t>(left)
                              : spaces.size();
    std::fwrite(spaces.data(), 1, n, answer);
  }
  const tessor::Move& m = moves.front();
  std::fprintf(answer, "%d %d %d %d\r\n", m.cols[0] + 1, m.rows[0] + 1, m.cols[1] + 1,
               m.rows[1] + 1);
  return std::fclose(answer) == 0 ? 0 : 1;
}
