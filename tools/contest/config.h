#pragma once

// The contest's file, contest.txt in the contest folder: one setting a line, "key = value".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tournament/boards.h"

namespace tessor::contest {

// Which of a contestant's submissions stands on the leaderboard.
enum class Counting { kLatest, kBest };

// Where matches are played: by the workers on this machine, or as Slurm array jobs on a cluster
// that sees the contest folder at the same path.
enum class PlayedOn { kLocal, kSlurm };

// What the workers need to hand matches to Slurm.
struct SlurmSettings {
  // The folder of sbatch, squeue and scancel; empty: found on PATH.
  std::string programs;
  std::string partition;             // sbatch's --partition, or empty for the cluster's default
  std::vector<std::string> options;  // more words for sbatch (--account=x --qos=y ...)
  // A Slurm job not ended by then is cancelled; its matches without a result are the server's
  // error.
  std::int64_t waitSeconds = 24 * 3600;
  // The most tasks of one array job; each task plays its share one match after another. Fewer
  // tasks start fewer jobs on a small cluster, where a task's start costs more than a match.
  std::size_t mostTasks = 1000;
};

struct ContestConfig {
  std::string name;
  std::int64_t start = 0;  // seconds since the epoch, UTC
  std::int64_t end = 0;
  std::int32_t moves = 0;
  // The public boards: "seed-N" for a seed, else the board file's path (relative to the file
  // that names it, as written).
  std::vector<std::uint64_t> publicSeeds;
  std::vector<std::string> publicBoardFiles;
  std::vector<std::string> secretBoardFiles;  // never shown to a contestant
  std::string memory = "512M";                // the sandbox's --memory for every turn
  std::string buildMemory = "1G";             // and for a build
  std::int64_t buildSeconds = 60;             // a build that takes longer fails
  // The sandbox's other limits of every turn and build, as its options with their values
  // ("--processes", "16", ...), in the file's order; a limit not set keeps the sandbox's default.
  std::vector<std::string> sandboxLimits;
  std::vector<std::string> languages{"cpp", "python"};
  std::int64_t submitIntervalSeconds = 60;  // least time between two submissions of one account
  Counting counting = Counting::kLatest;
  std::int64_t sourceLimitBytes = 64 * 1024;
  // The judge and the sandbox the workers run; empty: those beside tessor_contest. For a wrapper
  // of the organiser's (a log of every call, say).
  std::string judge;
  std::string sandbox;
  PlayedOn finalRun = PlayedOn::kLocal;  // the final run on the secret boards
  PlayedOn queueRun = PlayedOn::kLocal;  // the matches of every submission on the public boards
  SlurmSettings slurm;
};

// Reads the file's text; throws RuntimeException with the line at fault.
ContestConfig parseContestConfig(std::string_view text, const std::string& fileName);

// "2027-01-04 09:00" (UTC) as seconds since the epoch, or -1.
std::int64_t parseUtcTime(std::string_view text);
std::string formatUtcTime(std::int64_t seconds);

// The commented file that `tessor_contest init DIR` writes when it is given none.
std::string contestConfigTemplate(std::int64_t now);

bool offersLanguage(const ContestConfig& config, std::string_view language);

// The public boards in the order of the leaderboard: seeds first, then files from folder.
std::vector<tournament::Board> publicBoards(const ContestConfig& config,
                                            const std::filesystem::path& folder);
std::vector<tournament::Board> secretBoards(const ContestConfig& config,
                                            const std::filesystem::path& folder);

}  // namespace tessor::contest

namespace tessor::contest {

inline constexpr char kConfigFile[] = "contest.txt";

// The contest folder's contest.txt.
ContestConfig loadContestConfig(const std::filesystem::path& contestFolder);

}  // namespace tessor::contest
