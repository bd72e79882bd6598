#pragma once

// The game's fixed numbers and the names of the files a match uses.

#include <cstdint>

namespace tessor {

// The board is 8 rows by 8 columns, stored row-major; row 0 is the top row.
inline constexpr int kBoardSize = 8;
inline constexpr int kCellCount = kBoardSize * kBoardSize;

// Stones are colours 1 to 6, written as the digits '1' to '6'. 0 means "no stone".
inline constexpr std::uint8_t kFirstColour = 1;
inline constexpr std::uint8_t kLastColour = 6;

// A refill line must hold at least one stone per row of the column it refills.
inline constexpr std::size_t kMinRefillLength = 8;

// Every triple of a move earns this many points.
inline constexpr int kPointsPerTriple = 3;

// A command that runs longer than this has lost the match.
inline constexpr std::int64_t kTimeLimitMs = 5000;

// A command still running after twice the limit can no longer win the turn; the judge stops it
// instead of waiting for ever.
inline constexpr std::int64_t kStopCommandAfterMs = 2 * kTimeLimitMs;

// How long a command gets between SIGTERM and SIGKILL, so that a player can flush its logs.
inline constexpr std::int64_t kTerminateGraceMs = 500;

// A refill sequence can re-form triples for ever (one colour throughout is enough). Real boards
// settle within a handful of passes (see the cascade benchmark), so a move that has not settled
// after this many passes is stopped with an error instead of hanging the judge.
inline constexpr int kMaxCascadePasses = 1000;

// The exchange files and the record live in the working directory under these fixed names.
inline constexpr char kAiInputFileName[] = "vstup.txt";
inline constexpr char kAiAnswerFileName[] = "vystup.txt";
inline constexpr char kRecordFileName[] = "zaznam.txt";

}  // namespace tessor
