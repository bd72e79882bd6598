#pragma once

// A match under --sandbox: the match folder's layout, the box's folders and the command line that
// runs the judge's player through tessor_sandbox.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/input_file.h"
#include "tools/tournament/plan.h"

namespace tessor::tournament {

// A match folder with --sandbox:
//
//   matches/PLAYER/BOARD/      mode 0700: nobody but the organiser may pass through to the box
//     box/                 the judge's working folder, the only one the player may write: the
//                          judge's vstup.txt, vystup.txt, zaznam.txt and the player's own files
//     zaznam.txt           a link to box/zaznam.txt, where the leaderboard and the guide look
//     report.part, report.txt, stderr.txt
//                          the tournament's own, as without the sandbox, and out of the
//                          player's reach: a report written by the player would be a forged
//                          result even if the tournament died before it could remove it
//     sandbox-meta.txt     one line of measured figures per turn (files/sandbox_run_file.h)
//     player-log.txt       what the player printed, bounded
namespace folder {
inline constexpr char kSandboxJudgeFolder[] = "box";
inline constexpr char kPlayerLogFile[] = "player-log.txt";
}  // namespace folder

// Where the judge of a match runs: the match folder, or its judge folder (Plan::judgeFolder).
std::filesystem::path judgeFolder(const std::filesystem::path& root, const Plan& plan,
                                  MatchRef match);

// The job list's line of a match whose judge runs in a judge folder; judgeCommand is the quoted
// judge with its arguments, compress the step that compresses zaznam.txt in the match folder (or
// empty), which then runs on the record moved out of the judge folder. The judge folder goes once
// the judge has ended, packed first with keepPlayerFiles (tidyStep).
std::string sandboxedJobLine(const std::filesystem::path& root, const Plan& plan, MatchRef match,
                             const std::string& judgeCommand, const std::string& compress,
                             bool keepPlayerFiles);

struct SandboxSettings {
  std::filesystem::path sandbox;  // tessor_sandbox, absolute
  std::string memory;             // --memory for every player, or empty for its default
  // More of the sandbox's options with their values ("--processes", "16"), for every player.
  std::vector<std::string> limits;
  // --show and --env for every player: folders or files shown read-only (absolute), variables
  // NAME or NAME=VALUE. The module tessor and its PYTHONPATH the sandbox gives by itself.
  std::vector<std::string> shownPaths = {};
  std::vector<std::string> environment = {};
};

// The words of a command line when it is only words: plain, in single quotes, or in double
// quotes holding nothing the shell would expand. nullopt when the shell has more to do (a
// variable, a pipe, a redirection, a glob), and the command then runs through /bin/sh -c.
std::optional<std::vector<std::string>> plainShellWords(const std::string& commandLine);

// The command line the judge runs for a player in the sandbox: the given folders (or files) of
// its program read-only, the judge's folder writable but for the judge's record and input, and
// the meta and log files beside the judge's folder.
std::string sandboxedCommand(const std::string& command, const SandboxSettings& settings,
                             const std::vector<std::string>& shownPaths);

// The plan with every player's command wrapped so, and the judge in a folder of its own in each
// match folder. A player is shown the folders of its program and script (programFiles), or only
// those files where another player's program lies in the same folder. Throws, naming the file,
// when what a player would be shown (settings.shownPaths too) holds the tournament's folder or
// one of the organiser's files (the boards, the players file, the job list): the player would
// read it.
Plan sandboxedPlan(const Plan& plan, const SandboxSettings& settings,
                   const std::filesystem::path& root, const std::string& searchPath,
                   const std::vector<tessor::NamedInput>& organiserFiles = {});

}  // namespace tessor::tournament
