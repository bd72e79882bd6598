#include "tools/contest/leaderboard_cache.h"

#include "tools/contest/job_queue.h"

namespace tessor::contest {
namespace {

// The live view and one frozen one; a freeze at another time replaces the frozen one.
constexpr std::size_t kKeptViews = 2;

}  // namespace

std::vector<std::int64_t> publicStandingsKey(Database& db) {
  std::vector<std::int64_t> key;
  Statement jobs(db,
                 "SELECT id, attempt FROM jobs WHERE state = 'done' AND kind = 'public' "
                 "ORDER BY id");
  while (jobs.step()) {
    key.push_back(jobs.integer(0));
    key.push_back(jobs.integer(1));
  }
  // Ids are positive: -1 keeps the two lists apart.
  key.push_back(-1);
  Statement disabled(db, "SELECT id FROM users WHERE disabled != 0 ORDER BY id");
  while (disabled.step()) key.push_back(disabled.integer(0));
  return key;
}

std::shared_ptr<const Leaderboard> LeaderboardCache::publicView(
    Database& db, const ContestConfig& config, const std::vector<std::string>& boardNames,
    std::int64_t finishedBy) {
  // The key is read before the leaderboard: a result that comes in between is then in the
  // leaderboard but not in its key, and the next view ranks once more, never the other way round.
  std::vector<std::int64_t> key = publicStandingsKey(db);
  std::unique_lock<std::mutex> lock(mutex_);
  if (!kept_.contains(finishedBy) && kept_.size() >= kKeptViews) {
    // Never one that a thread ranks: it writes its leaderboard there when done.
    std::erase_if(kept_,
                  [](const auto& entry) { return entry.first != 0 && !entry.second.ranking; });
  }
  for (;;) {
    const Kept& kept = kept_[finishedBy];
    if (kept.board && kept.key == key) return kept.board;
    if (kept.ranking && kept.board) return kept.board;
    if (!kept.ranking) break;
    ranked_.wait(lock);
  }
  // Not erased while it ranks (above), so the reference holds while the lock is let go.
  Kept& kept = kept_[finishedBy];
  kept.ranking = true;
  lock.unlock();
  std::shared_ptr<const Leaderboard> board;
  try {
    board =
        std::make_shared<const Leaderboard>(publicLeaderboard(db, config, boardNames, finishedBy));
  } catch (...) {
    lock.lock();
    kept.ranking = false;
    ranked_.notify_all();
    throw;
  }
  lock.lock();
  kept.ranking = false;
  kept.key = std::move(key);
  kept.board = board;
  ranked_.notify_all();
  return board;
}

}  // namespace tessor::contest
