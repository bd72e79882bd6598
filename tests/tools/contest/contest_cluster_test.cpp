// The contest's matches on a Slurm cluster without a cluster: the run's state in the database,
// and the rounds of sbatch and squeue against small stand-ins for Slurm's programs that play the
// array job's tasks at once with the real judge, and log every call.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tools/contest/accounts.h"
#include "tools/contest/child_process.h"
#include "tools/contest/cluster_play.h"
#include "tools/contest/cluster_run.h"
#include "tools/contest/config.h"
#include "tools/contest/job_queue.h"
#include "tools/contest/schema.h"
#include "tools/tournament/boards.h"
#include "tools/tournament/tournament_folder.h"

namespace tessor::contest {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr char kContest[] =
    "name = Cluster\n"
    "start = 2027-01-04 08:00\n"
    "end = 2027-01-04 18:00\n"
    "moves = 3\n"
    "public_seeds = 1\n"
    "submit_interval_seconds = 0\n";

class ClusterRunState : public ::testing::Test {
 protected:
  void SetUp() override {
    initialiseCrypto();
    db_ = openContestDatabase(dir_.path());
    addAccounts(*db_, "alice,Alice\nbob,Bob\n", "u.csv");
    for (const Account& account : allAccounts(*db_)) {
      submitSource(*db_, dir_.path(), config_, account, "python", "x=1", config_.start);
      const std::optional<ClaimedJob> job = claimNextJob(*db_);
      ASSERT_TRUE(job);
      BoardResult result;
      result.board = "seed-1";
      ASSERT_TRUE(finishJob(*db_, *job, state::kDone, "", "", {result}, config_.start));
    }
  }
  std::vector<std::string> finalStates() {
    std::vector<std::string> states;
    Statement rows(*db_, "SELECT state FROM jobs WHERE kind = 'final' ORDER BY id");
    while (rows.step()) states.push_back(rows.text(0));
    return states;
  }
  TempDir dir_{"tessor-cluster-db"};
  const ContestConfig config_ = parseContestConfig(kContest, "contest.txt");
  std::unique_ptr<Database> db_;
};

TEST_F(ClusterRunState, TheRunsJobsStayWithItsWorkerAndARestartLeavesThemToTheNextOne) {
  EXPECT_EQ(startFinalRun(*db_, Counting::kLatest, config_.start, PlayedOn::kSlurm), 2);
  // No local worker plays them; they show as playing, and count as pending.
  EXPECT_FALSE(claimNextJob(*db_));
  EXPECT_EQ(finalStates(), (std::vector<std::string>{"playing", "playing"}));
  EXPECT_EQ(pendingJobs(*db_), 2);
  EXPECT_TRUE(clusterRunActive(*db_));
  // A second start (another click, another tab) while it runs changes nothing.
  const std::optional<ClusterRun> first = latestClusterRun(*db_);
  EXPECT_EQ(startFinalRun(*db_, Counting::kLatest, config_.start + 1, PlayedOn::kSlurm),
            std::nullopt);
  EXPECT_EQ(latestClusterRun(*db_)->id, first->id);
  EXPECT_EQ(finalStates(), (std::vector<std::string>{"playing", "playing"}));
  // A copy restored from a backup names its run anew: by the old name it would follow (and on a
  // time-out cancel) the job of the folder it came from.
  renameUnfinishedClusterRuns(*db_);
  const std::string renamed = latestClusterRun(*db_)->nameStem;
  EXPECT_NE(renamed, first->nameStem);
  EXPECT_TRUE(renamed.starts_with("tessor-final-") &&
              renamed.ends_with("-" + std::to_string(first->id)))
      << renamed;

  std::optional<ClusterRun> run = claimClusterRun(*db_);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->state, cluster_state::kPrepared);
  EXPECT_EQ(run->folder, "final/run-" + std::to_string(run->id));
  EXPECT_EQ(clusterRunEntries(*db_, run->id).size(), 2u);
  EXPECT_FALSE(claimClusterRun(*db_)) << "one worker drives a run";
  run->state = cluster_state::kRunning;
  run->slurmJob = "17";
  ASSERT_TRUE(saveClusterRun(*db_, *run, config_.start));

  // The server's start: its jobs are not put back in the queue, the run is released whole.
  EXPECT_EQ(requeueAbandoned(*db_), 0);
  EXPECT_EQ(finalStates(), (std::vector<std::string>{"playing", "playing"}));
  EXPECT_FALSE(saveClusterRun(*db_, *run, config_.start)) << "the old worker's attempt is over";
  const std::optional<ClusterRun> again = claimClusterRun(*db_);
  ASSERT_TRUE(again);
  EXPECT_GT(again->attempt, run->attempt);
  EXPECT_EQ(again->state, cluster_state::kRunning);
  EXPECT_EQ(again->slurmJob, "17");
  EXPECT_EQ(slurmJobName(*again), again->nameStem + "-r1");

  ClusterRun over = *again;
  over.state = cluster_state::kDone;
  ASSERT_TRUE(saveClusterRun(*db_, over, config_.start + 5));
  EXPECT_FALSE(clusterRunActive(*db_));
  EXPECT_EQ(latestClusterRun(*db_)->finishedAt, config_.start + 5);
  // An ended run keeps its name: nothing follows it any more.
  renameUnfinishedClusterRuns(*db_);
  EXPECT_EQ(latestClusterRun(*db_)->nameStem, over.nameStem);
  // A local final after it takes the jobs back from the run, for the local workers.
  EXPECT_EQ(startFinalRun(*db_, Counting::kLatest, config_.start + 10), 2);
  EXPECT_EQ(finalStates(), (std::vector<std::string>{"queued", "queued"}));
  EXPECT_TRUE(claimNextJob(*db_));
}

// Stand-ins for sbatch, squeue and scancel in one folder (slurm_programs). sbatch logs its
// arguments and plays the script's array as one task before it answers, as a cluster that is
// quick; squeue shows a job as running once after sbatch, then no more, and shows an ended job
// beside it, as Slurm does for a while.
constexpr char kFakeSbatch[] = R"(#!/bin/sh
dir=$(dirname "$0")
echo "sbatch $*" >>"$dir/calls.txt"
for script; do :; done
for word; do case $word in --job-name=*) name=${word#--job-name=} ;; esac; done
SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_COUNT=1 sh "$script" \
  >>"$dir/tasks.txt" 2>&1
touch "$dir/active-$name"
echo "4242;tessor"
)";
constexpr char kFakeSqueue[] = R"(#!/bin/sh
dir=$(dirname "$0")
[ -e "$dir/squeue-fails" ] && exit 1
while [ $# -gt 0 ]; do [ "$1" = -n ] && name=$2; shift; done
echo "4100 COMPLETED"
if [ -e "$dir/stuck-$name" ]; then echo "4242_1 RUNNING"; exit 0; fi
if [ -e "$dir/active-$name" ]; then rm -f "$dir/active-$name"; echo "4242_1 RUNNING"; fi
exit 0
)";
constexpr char kFakeScancel[] = R"(#!/bin/sh
dir=$(dirname "$0")
echo "scancel $*" >>"$dir/calls.txt"
rm -f "$dir/stuck-$2"
)";
// A judge that fails (no report, as a judge killed on a node) on its first call in each match
// folder, or on every call.
constexpr char kFlakyJudge[] = R"sh(#!/bin/sh
dir=$(dirname "$0")
marker="$dir/tried-$(pwd | tr / _)"
if [ -e "$dir/always-fail" ] || [ ! -e "$marker" ]; then touch "$marker"; exit 1; fi
exec ")sh" TESSOR_JUDGE_PATH R"sh(" "$@"
)sh";

class ClusterPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    blockWorkerSignals();
    sigemptyset(&stop_);
    sigaddset(&stop_, SIGTERM);
    fs::create_directories(bin_);
    for (const auto& [name, text] : {std::pair{"sbatch", kFakeSbatch},
                                     {"squeue", kFakeSqueue},
                                     {"scancel", kFakeScancel},
                                     {"judge", kFlakyJudge}}) {
      writeFile(bin_ / name, text);
      fs::permissions(bin_ / name, fs::perms::owner_all);
    }
    matches_.root = dir_ / "play";
    matches_.plan.moves = 3;
    matches_.plan.boards = {tournament::generatedBoard(1), tournament::generatedBoard(2)};
    // An answer the judge refuses: a result, the player's own error.
    matches_.plan.players.push_back({"reseni-1", "sh -c 'echo nesmysl >vystup.txt'", ""});
    matches_.judge = TESSOR_JUDGE_PATH;
    matches_.slurm.programs = bin_.string();
    matches_.slurm.partition = "tessor";
    matches_.slurm.options = {"--qos=kratka"};
    matches_.poll = std::chrono::milliseconds(50);
    tournament::prepareTournamentFolder(matches_.root, matches_.plan);
    run_.state = cluster_state::kPrepared;
    run_.nameStem = "tessor-final-test-1";
  }

  // Plays with every state stored as the database would, until `refuseAt` (a state that the
  // hook does not store, as a worker stopped before it could).
  ClusterEnd play(const std::string& refuseAt = "") {
    ClusterHooks hooks;
    hooks.save = [&](const ClusterRun& run) {
      if (run.state == refuseAt) return false;
      saved_.push_back(run.state + " " + std::to_string(run.round) + " " + run.slurmJob);
      stored_ = run;
      return true;
    };
    hooks.progress = [] { return true; };
    return playOnCluster(matches_, run_, hooks, stop_);
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    if (!fs::exists(bin_ / "calls.txt")) return lines;
    std::string line;
    for (const char ch : readFile(bin_ / "calls.txt")) {
      if (ch != '\n') {
        line += ch;
        continue;
      }
      lines.push_back(line.substr(0, line.find(' ')));
      line.clear();
    }
    return lines;
  }

  std::size_t results() const {
    std::size_t found = 0;
    for (const tournament::MatchRef match : tournament::playingOrder(matches_.plan)) {
      found += tournament::hasResult(matches_.root, matches_.plan, match) ? 1 : 0;
    }
    return found;
  }

  TempDir dir_{"tessor-cluster-play"};
  const fs::path bin_ = dir_ / "bin";
  sigset_t stop_;
  ClusterMatches matches_;
  ClusterRun run_;
  ClusterRun stored_;
  std::vector<std::string> saved_;
};

TEST_F(ClusterPlay, OneArrayJobPlaysEveryMatchAndItsEndIsSeenInTheQueue) {
  EXPECT_EQ(play(), ClusterEnd::kEnded);
  EXPECT_EQ(results(), 2u);
  EXPECT_EQ(saved_, (std::vector<std::string>{"submitting 1 ", "running 1 4242"}));
  const std::string call = readFile(bin_ / "calls.txt");
  // The organiser's options come first, so that none of them overrides the name followed.
  EXPECT_NE(call.find("sbatch --qos=kratka --partition=tessor --parsable "
                      "--job-name=tessor-final-test-1-r1 " +
                      (matches_.root / "slurm-r1.sbatch").string()),
            std::string::npos)
      << call;
  EXPECT_NE(readFile(bin_ / "tasks.txt").find("s vysledkem 2, bez vysledku 0"), std::string::npos);
  // Played again with every result in place, nothing is submitted.
  run_.state = cluster_state::kPrepared;
  EXPECT_EQ(play(), ClusterEnd::kEnded);
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(ClusterPlay, AWorkerStoppedBeforeSbatchsAnswerWasStoredFollowsThatJobAfterTheRestart) {
  // sbatch submitted (and the job played), but its answer never reached the database.
  EXPECT_EQ(play(cluster_state::kRunning), ClusterEnd::kTakenBack);
  ASSERT_EQ(stored_.state, cluster_state::kSubmitting);
  run_ = stored_;
  saved_.clear();
  EXPECT_EQ(play(), ClusterEnd::kEnded);
  EXPECT_EQ(calls(), (std::vector<std::string>{"sbatch"})) << "submitted once";
  EXPECT_EQ(saved_, (std::vector<std::string>{"running 1 4242"}));
  EXPECT_EQ(results(), 2u);
}

TEST_F(ClusterPlay, ASubmittedJobThatSqueueNoLongerShowsIsSubmittedAgainForWhatItLeft) {
  // sbatch's call was stopped before it reached the controller: squeue knows no such job.
  run_.state = cluster_state::kSubmitting;
  // While squeue does not answer, nothing is submitted.
  writeFile(bin_ / "squeue-fails", "");
  std::thread answer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::remove(bin_ / "squeue-fails");
  });
  EXPECT_EQ(play(), ClusterEnd::kEnded);
  answer.join();
  EXPECT_EQ(calls(), (std::vector<std::string>{"sbatch"}));
  EXPECT_EQ(results(), 2u);
}

TEST_F(ClusterPlay, AMatchTheClusterFailedIsPlayedOnceMoreThenLeftWithoutResult) {
  const struct {
    bool alwaysFails;
    std::size_t results;
  } cases[] = {{false, 2}, {true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alwaysFails ? "always fails" : "fails once");
    fs::remove_all(matches_.root);
    fs::remove(bin_ / "calls.txt");
    if (c.alwaysFails) writeFile(bin_ / "always-fail", "");
    tournament::prepareTournamentFolder(matches_.root, matches_.plan);
    matches_.judge = bin_ / "judge";
    run_ = ClusterRun{};
    run_.state = cluster_state::kPrepared;
    run_.nameStem = std::string("tessor-final-") + (c.alwaysFails ? "always" : "once");
    EXPECT_EQ(play(), ClusterEnd::kEnded);
    EXPECT_EQ(run_.round, 2);
    EXPECT_EQ(calls(), (std::vector<std::string>{"sbatch", "sbatch"}));
    EXPECT_EQ(results(), c.results);
  }
}

TEST_F(ClusterPlay, AJobThatOutlivesTheWaitIsCancelled) {
  matches_.slurm.waitSeconds = 1;
  writeFile(bin_ / "stuck-tessor-final-test-1-r1", "");
  // Its matches end without a result: the cluster never played them.
  matches_.judge = "/nonexistent/judge";
  EXPECT_EQ(play(), ClusterEnd::kEnded);
  EXPECT_EQ(calls(), (std::vector<std::string>{"sbatch", "scancel", "sbatch"}));
  EXPECT_EQ(results(), 0u);
}

}  // namespace
}  // namespace tessor::contest
