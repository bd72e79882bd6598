#pragma once

// The plan of a tournament: its players, boards and moves, and the order of its matches.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tournament/boards.h"
#include "tools/tournament/players_file.h"

namespace tessor::tournament {

// A player of the tournament that a run leaves out (--drop-failing): it failed the pre-flight,
// its matches are not played, and the tables name it with why.
struct LeftOutPlayer {
  std::string name;
  std::string reason;  // one line, control characters shown as escapes
  bool operator==(const LeftOutPlayer&) const = default;
};

// Everything that decides the results: two runs of the same plan play the same matches.
struct Plan {
  std::int32_t moves = 0;
  std::vector<Player> players;
  std::vector<Board> boards;
  // The folder of each match folder that the judge runs in, or empty for the match folder itself.
  // Not part of what decides the results, nor of the stored plan: with --sandbox it is a
  // subfolder, so that the tournament's own files lie out of the player's reach (sandbox_wrap.h).
  std::string judgeFolder;
  // The tessor_sandbox that every player's command goes through, or empty: the runner then starts
  // its keepers (sandbox_keepers.h). Not part of the stored plan either.
  std::string sandbox;
  // The players that this run leaves out, no longer among `players` (see left_out.h). Not part of
  // the stored plan either: a later run tries them again.
  std::vector<LeftOutPlayer> leftOut;
};

// One match: indexes into the plan's players and boards.
struct MatchRef {
  std::size_t player = 0;
  std::size_t board = 0;
  bool operator==(const MatchRef&) const = default;
};

// Player by player, each on every board: the order of the results table.
std::vector<MatchRef> listingOrder(const Plan& plan);

// Board by board, every player on it: the order in which matches start, so that a slow player's
// matches are spread over the whole run instead of filling every slot at its end.
std::vector<MatchRef> playingOrder(const Plan& plan);

// The plan as the tournament's folder keeps it (the boards' bytes are kept beside it), so that a
// later run can tell whether it continues the same tournament and --collect knows what to read.
std::string formatPlanText(const Plan& plan);

// Reads what formatPlanText wrote; the boards come back without their bytes.
Plan parsePlanText(std::string_view text, const std::string& fileName);

// Empty when the two plans play the same matches (boards compared by name and bytes, players by
// name: a player's command may change, see changedCommands); otherwise what differs, for the
// message that refuses to mix two tournaments in one folder.
std::string planDifference(const Plan& stored, const Plan& requested);

// The players (indexes into both plans) whose command differs between two plans that
// planDifference finds the same: their results came from another program and are replayed.
std::vector<std::size_t> changedCommands(const Plan& stored, const Plan& requested);

}  // namespace tessor::tournament
