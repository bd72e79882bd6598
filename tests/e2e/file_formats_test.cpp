// The files the real judge writes read back to their own bytes: the match record and vstup.txt,
// each read by its reader in files/ and written again by its writer; the board file likewise.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "e2e_support.h"
#include "files/ai_input.h"
#include "files/board_file.h"
#include "files/match_record.h"

namespace {

using e2e::kFirstMovePlayer;
using e2e::kOpenBoard;
using e2e::readFile;
using e2e::writeFile;
using e2e::writeScript;

std::string rewrittenRecord(const std::string& bytes) {
  std::ostringstream out;
  tessor::writeMatchRecord(out, tessor::parseMatchRecord(bytes, "zaznam.txt"));
  return out.str();
}

std::string rewrittenInput(const std::string& bytes) {
  std::istringstream in(bytes);
  const tessor::AiInput input = tessor::readAiInput(in);
  tessor::GameBoard board;
  board.cells = input.cells;
  std::ostringstream out;
  tessor::writeAiInput(out, input.movesLeft, board);
  return out.str();
}

// Forty moves with cascades and refills, then matches that end inside a turn: after the time
// line (no answer) and after the move line (an illegal move).
TEST(FileFormats, WhatTheJudgeWritesReadsBackToTheSameBytes) {
  struct Case {
    std::string moves;
    std::string command;
  };
  const Case cases[] = {
      {"40", kFirstMovePlayer},
      {"5", "true"},
      {"5", "./illegal.sh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const e2e::TempDir dir;
    writeFile(dir / "board.txt", kOpenBoard);
    writeScript(dir / "illegal.sh", "echo 1 1 2 1 > vystup.txt\n");
    const e2e::RunResult run = e2e::runJudge(dir.path(), {"board.txt", c.moves, c.command});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string record = readFile(dir / "zaznam.txt");
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(rewrittenRecord(record), record);
    EXPECT_EQ(rewrittenInput(readFile(dir / "vstup.txt")), readFile(dir / "vstup.txt"));
  }

  std::istringstream in(kOpenBoard);
  tessor::GameBoard board;
  tessor::readBoardRows(board, in);
  tessor::readRefillRows(board, in);
  EXPECT_EQ(tessor::formatBoardFile(board), kOpenBoard);
}

}  // namespace
