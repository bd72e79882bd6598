#pragma once

// The layout of a tournament's folder: the names of what it holds and where a board and a match
// live. Every part of the tool that reads or writes the folder takes its names from here.

#include <filesystem>

#include "tools/tournament/plan.h"

namespace tessor::tournament {

// A tournament's folder:
//
//   tournament.txt              the plan (players with their commands, boards, moves)
//   tournament.lock             held by the run that plays in the folder
//   boards/BOARD.txt            the boards, byte for byte as every match plays them
//   matches/PLAYER/BOARD/       one match's working directory: the judge's vstup.txt,
//                               vystup.txt and zaznam.txt, whatever the player wrote; once
//                               the judge has ended, only the tournament's files below are left
//     player-files.tar.gz         with --keep-player-files: the rest, packed (player_files.h)
//     stderr.txt                  what the judge and the player wrote to standard error
//     sandbox-meta.txt            with --sandbox: the sandbox's figures, one line per turn
//     zaznam.html                 the replay page, made by tessor_replay -b
//     report.txt                  the judge's report, the match's result; written last, by a
//                                 rename, so a folder with a report is a finished match
//     zaznam.txt.gz               the record, when the run compressed it (--compress-records)
//   left-out.txt                the players the last run left out (--drop-failing), and why
//   results.csv, leaderboard.md, leaderboard.html
//   hraci/PLAYER.html           a page per player, when there are too many boards for one table
namespace folder {
inline constexpr char kBoardsFolder[] = "boards";
inline constexpr char kMatchesFolder[] = "matches";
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
inline constexpr char kPlayerFilesArchive[] = "player-files.tar.gz";
inline constexpr char kLeftOutFile[] = "left-out.txt";  // see left_out.h
}  // namespace folder

std::filesystem::path boardPath(const std::filesystem::path& root, const Board& board);
std::filesystem::path matchFolder(const std::filesystem::path& root, const Plan& plan,
                                  MatchRef match);

}  // namespace tessor::tournament
