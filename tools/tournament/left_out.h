#pragma once

// Players left out of a run (--drop-failing): which of those that failed the pre-flight are left
// out, the plan without them, and the tournament folder's list of them, which the tables and
// --collect read.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tournament/plan.h"
#include "tools/tournament/preflight.h"

namespace tessor::tournament {

// What the run does with the players that failed the pre-flight. Without dropFailing, a failure
// refuses the tournament (throws preflightRefusal); with it, every failing player is left out,
// unless no player of the plan would be left to play: that refuses it too.
std::vector<LeftOutPlayer> leaveOutFailing(const Plan& plan,
                                           const std::vector<PreflightFailure>& failures,
                                           bool dropFailing);

// The plan without the players that leftOut names, which become its leftOut. Names that are no
// player's, nor left out already, are dropped: leaving out twice changes nothing.
Plan withoutLeftOut(const Plan& plan, const std::vector<LeftOutPlayer>& leftOut);

// The folder's list, one line a player: NAME REASON.
std::string formatLeftOutText(const std::vector<LeftOutPlayer>& leftOut);
std::vector<LeftOutPlayer> parseLeftOutText(std::string_view text, const std::string& fileName);

// Every run that plays, or writes the job list, writes who it leaves out (none: the file goes);
// --collect ranks the players that the last such run played.
void writeLeftOutFile(const std::filesystem::path& root, const std::vector<LeftOutPlayer>& leftOut);
std::vector<LeftOutPlayer> readLeftOutFile(const std::filesystem::path& root);

}  // namespace tessor::tournament
