#pragma once

// tessor_tournament's command line: the options and what they ask for.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessor::tournament {

enum class ToolMode {
  kRun,        // play every match that has no result yet, then write the tables
  kWriteJobs,  // prepare the folder and write one shell command per match for another runner
  kCollect,    // write the tables from a folder that some runner filled
  kHelp,
};

// Players and boards keep the order of the command line: it is the order of the tables.
struct PlayerSource {
  bool isFile = false;  // a players file, or one NAME=COMMAND
  std::string text;
};

struct BoardSource {
  bool isSeedRange = false;  // seeds for tessor_board, or a board file
  bool isFolder = false;     // a folder of board files (--boards), read in name order
  std::string path;
  std::uint64_t firstSeed = 0;
  std::uint64_t lastSeed = 0;
};

struct TournamentRequest {
  ToolMode mode = ToolMode::kRun;
  std::vector<PlayerSource> players;
  std::vector<BoardSource> boards;
  std::optional<std::int32_t> moves;
  std::optional<int> jobs;
  std::string outputDir;
  std::string jobsFile;
  std::string judgePath;  // empty: look beside the tool
  // Accepted and ignored: the boards for --seeds are made in-process now, and a script that
  // still names tessor_board keeps working.
  std::string boardToolPath;
  // With --write-jobs: a Slurm array job script beside the job list, of at most slurmTasks tasks.
  std::string slurmScript;
  std::optional<std::int64_t> slurmTasks;
  bool compressRecords = false;  // gzip each kept record once its match has ended
  bool keepPlayerFiles = false;  // pack what the player left in its folder instead of removing it
  bool preflight = true;         // one turn of every player before the first match
  bool replays = true;           // a replay page of every match, linked from the leaderboard
  bool sandbox = false;          // every player's command through tessor_sandbox
  std::string sandboxMemory;     // its --memory, or empty for the sandbox's default
  std::vector<std::string> sandboxShown;        // its --show, for every player
  std::vector<std::string> sandboxEnvironment;  // its --env, for every player
  // A player that fails the pre-flight is left out (its matches are not played) instead of
  // refusing the whole tournament.
  bool dropFailing = false;
};

struct TournamentParse {
  TournamentRequest request;
  // Empty when the arguments were accepted; otherwise the message to show.
  std::string error;
};

// Reads the arguments that follow the program name. A value may follow as the next argument or
// after "=" (--moves=50).
TournamentParse parseTournamentArguments(const std::vector<std::string>& arguments);

// The text of --help.
std::string tournamentUsage();

}  // namespace tessor::tournament
