#pragma once

// The results of a tournament by player and board, for the ranking and the tables.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tools/tournament/match_result.h"
#include "tools/tournament/plan.h"

namespace tessor::tournament {

// The results by player and board of the plan, found in constant time.
class ResultTable {
 public:
  ResultTable(const Plan& plan, const std::vector<MatchResult>& results)
      : boards_(plan.boards.size()), cells_(plan.players.size() * plan.boards.size(), nullptr) {
    std::map<std::string, std::size_t> players;
    std::map<std::string, std::size_t> boards;
    for (std::size_t p = 0; p < plan.players.size(); ++p) players[plan.players[p].name] = p;
    for (std::size_t b = 0; b < plan.boards.size(); ++b) boards[plan.boards[b].name] = b;
    for (const MatchResult& result : results) {
      const auto player = players.find(result.player);
      const auto board = boards.find(result.board);
      if (player == players.end() || board == boards.end()) continue;
      cells_[player->second * boards_ + board->second] = &result;
    }
    for (std::size_t p = 0; p < plan.players.size(); ++p) playerIndex_[plan.players[p].name] = p;
  }
  const MatchResult* at(const std::string& player, std::size_t board) const {
    const auto found = playerIndex_.find(player);
    if (found == playerIndex_.end()) return nullptr;
    return cells_[found->second * boards_ + board];
  }

 private:
  std::size_t boards_;
  std::vector<const MatchResult*> cells_;
  std::map<std::string, std::size_t> playerIndex_;
};

}  // namespace tessor::tournament
