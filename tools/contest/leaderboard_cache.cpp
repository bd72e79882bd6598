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
  // One ranking at a time: the views that come while it runs wait for it instead of each ranking
  // the same results again.
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = kept_.find(finishedBy);
  if (found != kept_.end() && found->second.key == key) return found->second.board;
  auto board =
      std::make_shared<const Leaderboard>(publicLeaderboard(db, config, boardNames, finishedBy));
  if (found == kept_.end() && kept_.size() >= kKeptViews) {
    std::erase_if(kept_, [](const auto& entry) { return entry.first != 0; });
  }
  kept_[finishedBy] = {std::move(key), board};
  return board;
}

}  // namespace tessor::contest
