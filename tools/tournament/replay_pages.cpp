#include "tools/tournament/replay_pages.h"

#include <map>

#include "common/constants.h"
#include "tools/tournament/child_jobs.h"
#include "tools/tournament/folder_layout.h"
#include "tools/tournament/preflight.h"
#include "tools/tournament/sandbox_wrap.h"
#include "tools/tournament/tournament_folder.h"

namespace tessor::tournament {
namespace fs = std::filesystem;

std::vector<std::string> makeReplayPages(const fs::path& root, const Plan& plan,
                                         std::vector<MatchResult>& results,
                                         const fs::path& replayTool, int parallel,
                                         const std::string& backLink) {
  std::map<std::string, std::size_t> players;
  std::map<std::string, std::size_t> boards;
  for (std::size_t p = 0; p < plan.players.size(); ++p) players[plan.players[p].name] = p;
  for (std::size_t b = 0; b < plan.boards.size(); ++b) boards[plan.boards[b].name] = b;

  std::vector<ChildJob> jobs;
  std::vector<std::size_t> resultOfJob;
  std::vector<std::string> refused;
  std::error_code error;
  for (std::size_t i = 0; i < results.size(); ++i) {
    MatchResult& result = results[i];
    const MatchRef match{players.at(result.player), boards.at(result.board)};
    const fs::path dir = matchFolder(root, plan, match);
    result.hasReplay = fs::exists(dir / folder::kReplayFile, error);
    if (result.hasReplay) continue;
    // tessor_replay reads a record compressed by --compress-records as it is.
    fs::path record = keptRecordPath(dir);
    if (!fs::exists(fs::symlink_status(record, error))) {
      record = dir / folder::kCompressedRecordFile;
    }
    if (!fs::exists(fs::symlink_status(record, error))) continue;
    // tessor_replay would wait for ever on a FIFO left in the record's place, and follow a link.
    if (!fs::is_regular_file(fs::symlink_status(record, error))) {
      refused.push_back("Prehravani zapasu " + result.player + " na plose " + result.board +
                        " nevzniklo: zaznam '" + record.string() +
                        "' neni obycejny soubor (odkaz, roura, slozka nebo zarizeni)");
      continue;
    }
    // Its messages go beside the page, where the organiser looks when a link is missing. The
    // page is named by its match, and links back from matches/PLAYER/BOARD/ to the leaderboard.
    jobs.push_back(
        {{replayTool.string(), record.string(), "-b",
          boardPath(root, plan.boards[match.board]).string(), "-o",
          (dir / folder::kReplayFile).string(), "--title",
          "Zapas " + result.player + " na plose " + result.board, "--back-link", backLink},
         dir,
         "",
         dir / "replay-stderr.txt"});
    // A match played in the sandbox has the player's output and where each turn's lies in it.
    const fs::path log = dir / folder::kPlayerLogFile;
    const fs::path meta = dir / folder::kSandboxMetaFile;
    if (fs::is_regular_file(fs::symlink_status(log, error)) &&
        fs::is_regular_file(fs::symlink_status(meta, error))) {
      jobs.back().argv.insert(jobs.back().argv.end(),
                              {"--player-log", log.string(), "--sandbox-meta", meta.string()});
    }
    resultOfJob.push_back(i);
  }
  const std::vector<int> statuses = runChildJobs(jobs, parallel);
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    MatchResult& result = results[resultOfJob[j]];
    result.hasReplay = statuses[j] == 0 && fs::exists(jobs[j].argv[5], error);
    if (result.hasReplay) {
      fs::remove(jobs[j].stderrFile, error);
    } else {
      refused.push_back("Prehravani zapasu " + result.player + " na plose " + result.board +
                        " nevzniklo: " + firstLineOf(readStartOf(jobs[j].stderrFile)));
    }
  }
  return refused;
}

}  // namespace tessor::tournament
