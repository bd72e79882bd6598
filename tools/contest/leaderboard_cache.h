#pragma once

// The public leaderboard, ranked once for each change of what it is made of and kept in between.
// In a contest's last minutes every contestant reloads it, and ranking 300 contestants on 50
// boards with the tournament's paired tests costs far more than a look at what changed since.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/contest/config.h"
#include "tools/contest/standings_view.h"
#include "tools/contest/storage.h"

namespace tessor::contest {

// What the public leaderboard is made of, as plain numbers to compare: every job judged to the
// end on the public boards with its attempt (its results, points and finishing time belong to
// the attempt: a rejudge raises it) and the accounts that do not stand on it (disabled ones).
std::vector<std::int64_t> publicStandingsKey(Database& db);

class LeaderboardCache {
 public:
  // The public leaderboard of the jobs finished by `finishedBy` (0: now), as publicLeaderboard
  // ranks it, ranked again only when its key has changed. One thread ranks at a time: a view that
  // comes while another ranks gets the last leaderboard ranked (300 contestants on 50 boards take
  // seconds to rank on a busy machine; views waiting for it would hold every server thread), and
  // waits only when there is none yet. Safe to call from many threads, each with its own
  // connection.
  std::shared_ptr<const Leaderboard> publicView(Database& db, const ContestConfig& config,
                                                const std::vector<std::string>& boardNames,
                                                std::int64_t finishedBy);

 private:
  struct Kept {
    std::vector<std::int64_t> key;
    std::shared_ptr<const Leaderboard> board;
    bool ranking = false;
  };
  std::mutex mutex_;
  std::condition_variable ranked_;
  // By finishedBy: the live leaderboard and, while it is frozen, the contestants' frozen one.
  std::map<std::int64_t, Kept> kept_;
};

}  // namespace tessor::contest
