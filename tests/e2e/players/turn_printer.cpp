// A player for the end-to-end tests of the replay page's output: prints a line of its own on
// every turn, to stdout and stderr, and answers the first valid move, as a contestant debugging
// a bot would. With N, the match's moves, it knows its turn (N - moves left + 1): turn 2 also
// prints markup, a comment, control characters, bytes that are not UTF-8 and a line separator;
// turn 3 prints 100 KiB; turn N prints its line and waits until the judge's time runs out.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "rules/valid_moves.h"

int main(int argc, char* argv[]) {
  if (argc != 2) return 2;
  const int moves = std::atoi(argv[1]);
  std::ifstream input("vstup.txt", std::ios::binary);
  std::string line;
  std::getline(input, line);
  const int turn = moves - std::atoi(line.c_str()) + 1;
  std::printf("turn-%d-stdout\n", turn);
  std::fflush(stdout);
  std::fprintf(stderr, "turn-%d-stderr\n", turn);
  if (turn == 2) {
    std::fputs(
        "</script><script>window.injected = 1;</script>\n"
        "<img src=x onerror=\"window.injected = 2\"><!-- <b>bold</b>\n"
        "\x1b[31mred\x07\x7f \xff\xfe \xe2\x80\xa8 \xe2\x80\xae"
        "evil\n",
        stderr);
  }
  if (turn == 3) {
    const std::string loud(100 * 1024, 'A');
    std::fwrite(loud.data(), 1, loud.size(), stdout);
  }
  // The last turn's line is in the log before the judge's time runs out and it stops the turn.
  if (turn >= moves) {
    std::fflush(stdout);
    for (;;) pause();
  }

  tessor::GameBoard board;
  for (int r = 0; r < tessor::kBoardSize && std::getline(input, line); ++r) {
    for (int c = 0; c < tessor::kBoardSize; ++c) {
      tessor::cellAt(board, r, c) = static_cast<std::uint8_t>(line[c] - '0');
    }
  }
  tessor::MoveList valid;
  tessor::findValidMoves(board, valid);
  if (valid.empty()) return 1;
  std::FILE* answer = std::fopen("vystup.txt", "wb");
  if (answer == nullptr) return 1;
  const tessor::Move& m = valid.front();
  std::fprintf(answer, "%d %d %d %d\r\n", m.cols[0] + 1, m.rows[0] + 1, m.cols[1] + 1,
               m.rows[1] + 1);
  return std::fclose(answer) == 0 ? 0 : 1;
}
