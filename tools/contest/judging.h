#pragma once

// What the worker's judging shares between matches played here and on a Slurm cluster: the
// programs it runs, whose fault a match without a result is, and a match's row in the database.

#include <filesystem>

#include "tools/contest/config.h"
#include "tools/contest/job_queue.h"
#include "tools/tournament/match_result.h"
#include "tools/tournament/plan.h"

namespace tessor::contest {

struct JudgingPrograms {
  std::filesystem::path judge;
  std::filesystem::path sandbox;
  std::filesystem::path replay;
};

// Found as the tournament finds them: beside this program, or in the same build tree.
JudgingPrograms findJudgingPrograms(const ContestConfig& config);

// A match the contest's own programs failed, not the player: the judge ended without a report
// (it crashed or was killed, or its Slurm task never ran), or the report says the player gave no
// answer on a turn the sandbox has no figures of. Every run of the player leaves its line in
// sandbox-meta.txt, out of the player's reach; a launcher that failed before the player ran
// leaves none.
bool failedBySystem(const std::filesystem::path& root, const tournament::Plan& plan,
                    tournament::MatchRef match);

// The database's row of a match of the plan's player `player`, its replay page named relative
// to the contest folder.
BoardResult boardResultOf(const std::filesystem::path& contestFolder,
                          const std::filesystem::path& root, const tournament::Plan& plan,
                          std::size_t player, const tournament::MatchResult& result);

}  // namespace tessor::contest
