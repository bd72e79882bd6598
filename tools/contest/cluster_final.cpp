#include "tools/contest/cluster_final.h"

#include <ctime>
#include <iostream>
#include <map>

#include "common/runtime_exception.h"
#include "tools/contest/clock.h"
#include "tools/contest/cluster_play.h"
#include "tools/contest/player_kit.h"
#include "tools/contest/worker.h"
#include "tools/tournament/folder_layout.h"
#include "tools/tournament/programs.h"
#include "tools/tournament/replay_pages.h"
#include "tools/tournament/sandbox_wrap.h"
#include "tools/tournament/tournament_folder.h"

namespace tessor::contest {
namespace fs = std::filesystem;
using namespace tessor::tournament;

namespace {

constexpr char kMissingBuild[] =
    "Zaverecny beh: preklad pocitaneho reseni chybi ve slozce souteze (chyba serveru).";
constexpr char kClusterFailed[] =
    "Zaverecny beh na clusteru: nektery zapas zustal bez vysledku i napodruhe (chyba serveru, ne "
    "reseni).";

// The counting build that the public job made and pre-flighted: its folder keeps the source's
// copy and the program.
struct CountingBuild {
  ClusterEntry entry;
  fs::path source;
  fs::path build;
};

std::optional<CountingBuild> countingBuild(const fs::path& contest, const ClusterEntry& entry) {
  const fs::path dir =
      contest / kJobsFolder /
      ("job-" + std::to_string(entry.publicJobId) + "-" + std::to_string(entry.publicAttempt));
  CountingBuild build{entry,
                      dir / "src" / (entry.job.language == "cpp" ? "player.cpp" : "player.py"),
                      dir / "build"};
  std::error_code error;
  const fs::path program = entry.job.language == "cpp" ? build.build / "player" : build.source;
  if (!fs::is_regular_file(program, error)) return std::nullopt;
  return build;
}

class FinalRun {
 public:
  FinalRun(Database& db, const fs::path& contest, const ContestConfig& config,
           const JudgingPrograms& programs, ClusterRun run)
      : db_(db), contest_(contest), config_(config), programs_(programs), run_(std::move(run)) {}

  bool drive(const sigset_t& stop) {
    try {
      const std::optional<ClusterEnd> end = play(stop);
      if (!end) return true;
      if (*end == ClusterEnd::kStopped) return false;
      if (*end == ClusterEnd::kEnded) record();
    } catch (const std::exception& error) {
      std::cerr << "Zaverecny beh na clusteru selhal: " << error.what() << std::endl;
      // Every job of the run, not only those planned so far: a failure while planning would leave
      // the rest playing for a run that nobody takes up again. Jobs already finished stay as they
      // are.
      for (const ClusterEntry& entry : clusterRunEntries(db_, run_.id)) {
        finishFailed(entry, error.what());
      }
      run_.state = cluster_state::kFailed;
      run_.message = error.what();
      saveClusterRun(db_, run_, secondsNow());
    }
    return true;
  }

 private:
  void finishFailed(const ClusterEntry& entry, const std::string& why) {
    std::cerr << "Zaverecny beh, reseni " << entry.job.submissionId << ": " << why << std::endl;
    finishJob(db_, entry.job, state::kFailed,
              "Zaverecny beh na clusteru selhal (chyba serveru); spustte ho znovu.", "", {},
              secondsNow());
  }

  // The plan of every entry with its build, in the order of the jobs: the same after a restart,
  // so the folder keeps it.
  Plan plan() {
    Plan plan;
    plan.moves = config_.moves;
    plan.boards = secretBoards(config_, contest_);
    const SandboxSettings settings{programs_.sandbox, config_.memory, config_.sandboxLimits};
    for (const ClusterEntry& entry : clusterRunEntries(db_, run_.id)) {
      const std::optional<CountingBuild> build = countingBuild(contest_, entry);
      if (!build) {
        finishJob(db_, entry.job, state::kFailed, kMissingBuild, "", {}, secondsNow());
        continue;
      }
      const PlayerProgram program =
          playerProgram(contest_, entry.job.language, build->source, build->build);
      plan.players.push_back({"reseni-" + std::to_string(entry.job.submissionId),
                              sandboxedCommand(program.command, settings, program.shownPaths),
                              "odevzdane reseni"});
      builds_.push_back(*build);
    }
    plan.judgeFolder = folder::kSandboxJudgeFolder;
    return plan;
  }

  // None when there was nothing to play.
  std::optional<ClusterEnd> play(const sigset_t& stop) {
    ClusterMatches matches;
    matches.root = contest_ / run_.folder;
    matches.plan = plan();
    matches.judge = programs_.judge;
    matches.slurm = config_.slurm;
    plan_ = matches.plan;
    root_ = matches.root;
    if (matches.plan.players.empty()) {
      run_.state = cluster_state::kDone;
      saveClusterRun(db_, run_, secondsNow());
      return std::nullopt;
    }
    fs::create_directories(matches.root.parent_path());
    prepareTournamentFolder(matches.root, matches.plan);
    ClusterHooks hooks;
    hooks.save = [this](const ClusterRun& run) { return saveClusterRun(db_, run, secondsNow()); };
    hooks.progress = [this] { return showProgress(); };
    return playOnCluster(matches, run_, hooks, stop);
  }

  // Each final job shows its matches with a result, as a local one shows "playing N of M".
  bool showProgress() {
    const auto boards = static_cast<std::int64_t>(plan_.boards.size());
    for (std::size_t p = 0; p < builds_.size(); ++p) {
      std::int64_t done = 0;
      for (std::size_t b = 0; b < plan_.boards.size(); ++b) {
        if (hasResult(root_, plan_, {p, b})) ++done;
      }
      const auto [shown, fresh] = shown_.try_emplace(p, -1);
      if (done != shown->second) {
        updateJob(db_, builds_[p].entry.job, state::kPlaying, done, boards);
        shown->second = done;
      }
    }
    return saveClusterRun(db_, run_, secondsNow());
  }

  void record() {
    std::vector<MatchResult> results = collectResults(root_, plan_);
    // Served at /reseni/ID/zapas/BOARD: they link back to the final run's leaderboard.
    makeReplayPages(root_, plan_, results, programs_.replay, availableCores(), "/vysledky");
    std::map<std::string, std::vector<BoardResult>> rows;
    for (const MatchResult& result : results) {
      for (std::size_t p = 0; p < plan_.players.size(); ++p) {
        if (plan_.players[p].name != result.player) continue;
        if (!failedBySystem(root_, plan_, {p, boardIndex(result.board)})) {
          rows[result.player].push_back(boardResultOf(contest_, root_, plan_, p, result));
        }
      }
    }
    for (std::size_t p = 0; p < builds_.size(); ++p) {
      const std::vector<BoardResult>& mine = rows[plan_.players[p].name];
      if (mine.size() != plan_.boards.size()) {
        finishJob(db_, builds_[p].entry.job, state::kFailed, kClusterFailed, "", {}, secondsNow());
      } else {
        finishJob(db_, builds_[p].entry.job, state::kDone, "", "", mine, secondsNow());
      }
    }
    run_.state = cluster_state::kDone;
    saveClusterRun(db_, run_, secondsNow());
  }

  std::size_t boardIndex(const std::string& name) const {
    for (std::size_t b = 0; b < plan_.boards.size(); ++b) {
      if (plan_.boards[b].name == name) return b;
    }
    return 0;
  }

  Database& db_;
  const fs::path& contest_;
  const ContestConfig& config_;
  const JudgingPrograms& programs_;
  ClusterRun run_;
  std::vector<CountingBuild> builds_;
  Plan plan_;
  fs::path root_;
  std::map<std::size_t, std::int64_t> shown_;
};

}  // namespace

bool driveClusterFinal(Database& db, const fs::path& contestFolder, const ContestConfig& config,
                       const JudgingPrograms& programs, ClusterRun run, const sigset_t& stop) {
  std::cout << "Zaverecny beh na clusteru " << run.id << " (pokus " << run.attempt << ", stav "
            << run.state << ")" << std::endl;
  return FinalRun(db, contestFolder, config, programs, std::move(run)).drive(stop);
}

}  // namespace tessor::contest
