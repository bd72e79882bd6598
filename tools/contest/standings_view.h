#pragma once

// The contest's leaderboards, ranked by the tournament's own ranking (rankPlayers): each
// contestant's counting submission on the public boards, or its job of the final run on the
// secret ones.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/contest/config.h"
#include "tools/contest/job_queue.h"
#include "tools/contest/storage.h"
#include "tools/tournament/standings.h"

namespace tessor::contest {

struct LeaderboardRow {
  tournament::Standing standing;  // its player is the login
  std::string name;
  std::int64_t submissionId = 0;
  std::vector<std::optional<BoardResult>> boards;  // by the leaderboard's boards
  std::optional<std::int64_t> slowestMs;
};

struct Leaderboard {
  std::vector<std::string> boards;
  std::vector<LeaderboardRow> rows;
};

// The public leaderboard: the jobs finished by `finishedBy` (the time it froze; 0: now).
Leaderboard publicLeaderboard(Database& db, const ContestConfig& config,
                              const std::vector<std::string>& boardNames, std::int64_t finishedBy);

// The final run's leaderboard: every final job judged to the end.
Leaderboard finalLeaderboard(Database& db, const std::vector<std::string>& boardNames);

// The results as CSV, one line per contestant and board: the final run's when it has any, else
// the public leaderboard's.
std::string resultsCsv(const Leaderboard& leaderboard, const std::string& run);

}  // namespace tessor::contest
