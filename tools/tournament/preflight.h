#pragma once

// The pre-flight: one turn of every player before the first match.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tournament/match_result.h"
#include "tools/tournament/plan.h"

namespace tessor::tournament {

// Before the first match every player that has a match to play takes one turn through the real
// judge on the tournament's first board that offers a move, in a scratch folder. A command that
// cannot answer at all (a typo, a relative path, a program missing from the PATH) would otherwise
// score 0 in every match, with the reason only in the matches' stderr.txt.

// The players of the plan that have a match without a result in the folder (every one when the
// folder is new; those in `changed` have none, their results are about to be discarded).
std::vector<std::size_t> playersWithMatchesToPlay(const std::filesystem::path& root,
                                                  const Plan& plan,
                                                  const std::vector<std::size_t>& changed);

// The board of the try: the plan's first on which the judge runs the player at all (its starting
// position offers a move); none when no board does, and then there is nothing to try.
const Board* preflightBoard(const Plan& plan);

// The first line of a standard error that holds any text, without its line end.
std::string firstLineOf(std::string_view text);

// The last lines of what a player printed in the box (player-log.txt), on one line and bounded,
// its control characters shown as \xHH (as firstLineOf shows them): a traceback's last lines say
// why, and a player's bytes must not drive the organiser's terminal.
std::string logExcerpt(std::string_view log);

// Why a try of one turn failed, with the output that says so: none when the player answered (any
// move, legal or not, or too late: those are the player's to lose). judgeOutput is the judge's
// standard output, empty when the judge gave no report; playerLog what the player printed in the
// sandbox, none without it (its output is then in stderrText).
std::optional<std::string> preflightReason(std::string_view judgeOutput,
                                           std::string_view stderrText,
                                           std::optional<std::string_view> playerLog);

// The message that names the player and its command for preflightReason; empty when it answered.
std::string preflightComplaint(const Player& player, std::string_view judgeOutput,
                               std::string_view stderrText,
                               std::optional<std::string_view> playerLog = std::nullopt);

// A player that failed the try.
struct PreflightFailure {
  std::size_t player = 0;  // into the plan's players
  std::string reason;      // preflightReason
  std::string complaint;   // preflightComplaint
};

// Runs the try for the given players on preflightBoard, at most `parallel` at a time, and returns
// the players that failed it, in the plan's order. A sandboxed plan's judge runs in its judge
// folder of each player's try folder, so that the box's log of each lies beside it.
std::vector<PreflightFailure> runPreflight(const Plan& plan,
                                           const std::vector<std::size_t>& players,
                                           const std::filesystem::path& judge, int parallel);

// The closing message when some player failed the try.
std::string preflightRefusal(std::size_t failedPlayers);

// At most the first `most` bytes of a file, "" when it cannot be read: a player's stderr may be
// huge, and its first lines say why it failed.
std::string readStartOf(const std::filesystem::path& file, std::size_t most = 4096);

// At most the last `most` bytes of a file, "" when it cannot be read; none when it is not there.
std::optional<std::string> readEndOf(const std::filesystem::path& file, std::size_t most = 4096);

// Watches the finished matches of a run for a player whose command cannot be found: while every
// match of a player so far ended with no answer and a "not found" line on its stderr, that is
// almost surely the command, not the program's play.
class MissingCommandWatch {
 public:
  // Returns the warning to print when this match makes the player such a case for the first time.
  std::optional<std::string> noteMatch(const std::string& player, EndingClass ending,
                                       std::string_view stderrText);

 private:
  struct Seen {
    int matches = 0;
    bool allNotFound = true;
    bool warned = false;
  };
  std::map<std::string, Seen> seen_;
};

}  // namespace tessor::tournament
