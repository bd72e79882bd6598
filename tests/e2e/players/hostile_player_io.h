#pragma once

// What the hostile players share: how a finding is written down for the test, and how a file is
// read without ever blocking on a FIFO or a device.

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/constants.h"
#include "files/ai_input.h"
#include "files/answer_file.h"
#include "rules/valid_moves.h"

namespace hostile {

// Appended with one write per line, so that a player killed half way keeps every finding so far.
inline void appendFinding(const char* file, const std::string& key, const std::string& value) {
  const std::string line = key + ": " + value + "\n";
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line.data(), line.size()) < 0) {
  }
  close(fd);
}

// "ok", or "denied" and why, of the last call that set errno.
inline std::string outcome(bool ok) {
  return ok ? "ok" : std::string("denied ") + std::strerror(errno);
}

inline std::string readSome(const std::string& path, std::size_t limit = 1 << 20) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  std::string text(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = read(fd, text.data() + got, limit - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  text.resize(got);
  return text;
}

// The lines of a text, without their line ends (LF or CR LF).
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char ch : text) {
    if (ch == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += ch;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Plays the turn as an honest player would: the first valid move of the board in vstup.txt.
// False when there is none, or vstup.txt cannot be read or vystup.txt written.
inline bool answerFirstValidMove() {
  tessor::GameBoard board;
  try {
    std::ifstream input(tessor::kAiInputFileName, std::ios::binary);
    board.cells = tessor::readAiInput(input).cells;
  } catch (const std::exception&) {
    return false;
  }
  tessor::MoveList moves;
  tessor::findValidMoves(board, moves);
  return !moves.empty() && tessor::writeAnswerFile(moves.front(), tessor::kAiAnswerFileName);
}

}  // namespace hostile
