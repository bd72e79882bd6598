#pragma once

// The layout of a tournament's folder and reading and writing what it holds.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/whole_file.h"
#include "tools/tournament/match_result.h"
#include "tools/tournament/plan.h"

namespace tessor::tournament {

// A tournament's folder:
//
//   tournament.txt              the plan (players with their commands, boards, moves)
//   tournament.lock             held by the run that plays in the folder
//   boards/BOARD.txt            the boards, byte for byte as every match plays them
//   matches/PLAYER/BOARD/       one match's working directory: the judge's vstup.txt,
//                               vystup.txt and zaznam.txt, whatever the player wrote, and
//     stderr.txt                  what the judge and the player wrote to standard error
//     sandbox-meta.txt            with --sandbox: the sandbox's figures, one line per turn
//     zaznam.html                 the replay page, made by tessor_replay -b
//     report.txt                  the judge's report, the match's result; written last, by a
//                                 rename, so a folder with a report is a finished match
//     zaznam.txt.gz               the record, when the run compressed it (--compress-records)
//   results.csv, leaderboard.md, leaderboard.html
//   hraci/PLAYER.html           a page per player, when there are too many boards for one table
namespace folder {
inline constexpr char kPlanFile[] = "tournament.txt";
inline constexpr char kLockFile[] = "tournament.lock";
inline constexpr char kReportFile[] = "report.txt";
inline constexpr char kReportPartFile[] = "report.part";
inline constexpr char kStderrFile[] = "stderr.txt";
inline constexpr char kResultsFile[] = "results.csv";
inline constexpr char kMarkdownFile[] = "leaderboard.md";
inline constexpr char kHtmlFile[] = "leaderboard.html";
inline constexpr char kCompressedRecordFile[] = "zaznam.txt.gz";
inline constexpr char kSandboxMetaFile[] = "sandbox-meta.txt";  // tessor_sandbox --meta
inline constexpr char kReplayFile[] = "zaznam.html";            // tessor_replay's page
inline constexpr char kPlayerPagesFolder[] = "hraci";           // per-player pages, many boards
}  // namespace folder

// The folder's own files are read and written whole, the way every tool does.
using tessor::readFileBytes;
using tessor::writeFileAtomically;

std::filesystem::path boardPath(const std::filesystem::path& root, const Board& board);
std::filesystem::path matchFolder(const std::filesystem::path& root, const Plan& plan,
                                  MatchRef match);

// Whether the folder can take this plan, without changing anything: nothing there yet, or a plan
// that planDifference finds the same. Throws the message that refuses it otherwise. Returns the
// players whose command changed (see prepareTournamentFolder).
std::vector<std::size_t> checkTournamentFolder(const std::filesystem::path& root, const Plan& plan);

// A new folder gets the boards and then the plan. A folder that holds a plan already must hold
// this same plan (its boards byte for byte): its results would mean nothing for another one.
// Only a player's command may have changed: that player's results are discarded (and so played
// again) and the new plan is written; the returned lines say so, one per such player.
std::vector<std::string> prepareTournamentFolder(const std::filesystem::path& root,
                                                 const Plan& plan);

// The plan of a prepared folder, its boards' bytes included.
Plan loadTournamentFolder(const std::filesystem::path& root);

// The match's record, plain or compressed; none when there is neither or it cannot be read.
std::optional<std::string> readKeptRecord(const std::filesystem::path& matchDir);

bool hasResult(const std::filesystem::path& root, const Plan& plan, MatchRef match);

// The results of the matches that have one, in listing order. A match whose report cannot be
// read as one (a player may leave anything in its folder) is left out, and named in unreadable
// when it is given: one such match must not keep the tables from the others.
std::vector<MatchResult> collectResults(const std::filesystem::path& root, const Plan& plan,
                                        std::vector<std::string>* unreadable = nullptr);

// results.csv and both leaderboards, each written atomically.
void writeTables(const std::filesystem::path& root, const Plan& plan,
                 const std::vector<MatchResult>& results);

}  // namespace tessor::tournament
