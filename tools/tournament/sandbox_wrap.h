#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/tournament/plan.h"

namespace tessor::tournament {

// In a match folder with --sandbox, beside what the judge and the tournament keep there: the
// sandbox's figures of every turn and everything the player printed.
namespace folder {
inline constexpr char kSandboxMetaFile[] = "sandbox-meta.txt";
inline constexpr char kPlayerLogFile[] = "player-log.txt";
}  // namespace folder

struct SandboxSettings {
  std::filesystem::path sandbox;  // tessor_sandbox, absolute
  std::string memory;             // --memory for every player, or empty for its default
};

// The words of a command line when it is only words: plain, in single quotes, or in double
// quotes holding nothing the shell would expand. nullopt when the shell has more to do (a
// variable, a pipe, a redirection, a glob), and the command then runs through /bin/sh -c.
std::optional<std::vector<std::string>> plainShellWords(const std::string& commandLine);

// The command line the judge runs for a player in the sandbox: the player's folders (those of
// its command's program and script, see defaultProgramFolders) read-only, the match folder
// writable but for the judge's and the tournament's own files, which the player may neither
// change nor forge, and the boards out of sight. `matchFolder` is one of the player's match
// folders, for the command's relative paths. Throws when a player's folder holds the
// tournament's folder: the player would see the boards.
std::string sandboxedCommand(const std::string& command, const SandboxSettings& settings,
                             const std::filesystem::path& root,
                             const std::filesystem::path& matchFolder,
                             const std::string& searchPath);

// The plan with every player's command wrapped so; the matches, folders and names stay.
Plan sandboxedPlan(const Plan& plan, const SandboxSettings& settings,
                   const std::filesystem::path& root, const std::string& searchPath);

}  // namespace tessor::tournament
