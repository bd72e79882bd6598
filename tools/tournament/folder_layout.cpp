#include "tools/tournament/folder_layout.h"

namespace tessor::tournament {

std::filesystem::path boardPath(const std::filesystem::path& root, const Board& board) {
  return root / folder::kBoardsFolder / (board.name + ".txt");
}

std::filesystem::path matchFolder(const std::filesystem::path& root, const Plan& plan,
                                  MatchRef match) {
  return root / folder::kMatchesFolder / plan.players[match.player].name /
         plan.boards[match.board].name;
}

}  // namespace tessor::tournament
