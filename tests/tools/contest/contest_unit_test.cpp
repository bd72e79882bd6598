// The contest's domain without its server: the contest file, the queue's choice, the schema's
// upgrade in place, accounts and submissions on a real database in a fresh folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/runtime_exception.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tools/contest/accounts.h"
#include "tools/contest/config.h"
#include "tools/contest/html.h"
#include "tools/contest/job_queue.h"
#include "tools/contest/json_api.h"
#include "tools/contest/leaderboard_cache.h"
#include "tools/contest/login_throttle.h"
#include "tools/contest/schema.h"

namespace tessor::contest {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;

constexpr char kSmallContest[] =
    "name = Zkouska\n"
    "start = 2027-01-04 08:00\n"
    "end = 2027-01-04 18:00  # UTC\n"
    "moves = 10\n"
    "public_seeds = 1-2\n"
    "submit_interval_seconds = 30\n"
    "counting = best\n"
    "source_limit = 1K\n";

// One board's result of a job judged to the end, as a worker writes it.
BoardResult resultOn(const std::string& board, std::int64_t points) {
  BoardResult result;
  result.board = board;
  result.points = points;
  result.moves = 10;
  result.ending = "moves";
  result.endMessage = "Dosazen limit tahu.";
  return result;
}

TEST(ContestConfig, ReadsEverySettingOfTheFile) {
  const ContestConfig config = parseContestConfig(kSmallContest, "contest.txt");
  EXPECT_EQ(config.name, "Zkouska");
  EXPECT_EQ(config.start, parseUtcTime("2027-01-04 08:00"));
  EXPECT_EQ(config.end - config.start, 10 * 3600);
  EXPECT_EQ(config.moves, 10);
  EXPECT_EQ(config.publicSeeds, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(config.submitIntervalSeconds, 30);
  EXPECT_EQ(config.counting, Counting::kBest);
  EXPECT_EQ(config.sourceLimitBytes, 1024);
  EXPECT_EQ(config.languages, (std::vector<std::string>{"cpp", "python"}));
  EXPECT_EQ(formatUtcTime(config.start), "2027-01-04 08:00:00");
  EXPECT_TRUE(config.sandboxLimits.empty());
}

TEST(ContestConfig, TheSandboxsLimitsBecomeItsOptionsTheLastOfAKeyCounting) {
  const ContestConfig config = parseContestConfig(std::string(kSmallContest) +
                                                      "processes = 8\ncpus = 2\n"
                                                      "file_size = 1M\nfolder_size = 4M\n"
                                                      "open_files = 32\nprocesses = 12\n",
                                                  "contest.txt");
  EXPECT_EQ(config.sandboxLimits,
            (std::vector<std::string>{"--processes", "12", "--cpus", "2", "--file-size", "1M",
                                      "--folder-size", "4M", "--open-files", "32"}));
}

TEST(ContestConfig, SlurmsSettingsKeepSbatchsOptionsWhole) {
  const ContestConfig plain = parseContestConfig(kSmallContest, "contest.txt");
  EXPECT_EQ(plain.finalRun, PlayedOn::kLocal);
  EXPECT_EQ(plain.queueRun, PlayedOn::kLocal);
  const ContestConfig config =
      parseContestConfig(std::string(kSmallContest) +
                             "final_run = slurm\nslurm_partition = soutez\n"
                             "slurm_options = --qos=kratka  --export=PATH,HOME\n"
                             "slurm_wait_seconds = 600\nslurm_programs = /opt/slurm/bin\n"
                             "slurm_tasks = 8\n",
                         "contest.txt");
  EXPECT_EQ(config.finalRun, PlayedOn::kSlurm);
  EXPECT_EQ(config.queueRun, PlayedOn::kLocal);
  EXPECT_EQ(config.slurm.partition, "soutez");
  EXPECT_EQ(config.slurm.options, (std::vector<std::string>{"--qos=kratka", "--export=PATH,HOME"}));
  EXPECT_EQ(config.slurm.waitSeconds, 600);
  EXPECT_EQ(config.slurm.programs, "/opt/slurm/bin");
  EXPECT_EQ(config.slurm.mostTasks, 8u);
}

TEST(ContestConfig, TheTemplateThatInitWritesIsAValidContest) {
  const ContestConfig config =
      parseContestConfig(contestConfigTemplate(parseUtcTime("2027-01-04 10:17")), "contest.txt");
  EXPECT_EQ(config.start, parseUtcTime("2027-01-04 10:00"));
  EXPECT_EQ(config.secretBoardFiles.size(), 2u);
}

TEST(ContestConfig, RefusesWhatItCannotUseWithTheLine) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"name = X\nmoves = 0\n", "radek 2"},
      {"name = X\ncolour = red\n", "neznamy udaj 'colour'"},
      {"name X\n", "chybi '='"},
      {"start = zitra\n", "RRRR-MM-DD HH:MM"},
      {"languages = cpp rust\n", "jazyk 'rust'"},
      {"counting = worst\n", "latest nebo best"},
      {"memory = lots\n", "neni velikost"},
      {"processes = 0\n", "--processes"},
      {"open_files = mnoho\n", "--open-files"},
      {"file_size = 1T\n", "--file-size"},
      {"cpus = 5000\n", "--cpus"},
      {"public_seeds = 5-3\n", "rozsah seminek"},
      {"judge = bin/tessor_judge\n", "judge cheka absolutni cestu"},
      {"final_run = cloud\n", "final_run je local nebo slurm"},
      {"queue_run = yes\n", "queue_run je local nebo slurm"},
      {"slurm_programs = bin\n", "absolutni cestu ke slozce"},
      {"slurm_wait_seconds = 0\n", "kladne cele cislo"},
      {"name = X\nstart = 2027-01-04 08:00\nend = 2027-01-04 07:00\nmoves = 1\npublic_seeds = 1\n",
       "start pred end"},
      {"name = X\nstart = 2027-01-04 08:00\nend = 2027-01-04 09:00\nmoves = 1\n",
       "chybi verejne plochy"},
  };
  for (const auto& c : cases) {
    try {
      parseContestConfig(c.text, "contest.txt");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const RuntimeException& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << error.what() << " for " << c.text;
    }
  }
}

TEST(JobQueue, OneContestantsManySubmissionsNeverHoldBackAnothersFirst) {
  // Account 1 has three jobs waiting and was served last; account 2 waits with its first.
  EXPECT_EQ(chooseNextJob({{10, 1, 5}, {11, 1, 5}, {12, 1, 5}, {13, 2, 0}}), 13);
  // Both served before: the one served longer ago goes first, with its newest job.
  EXPECT_EQ(chooseNextJob({{10, 1, 7}, {11, 1, 7}, {20, 2, 3}, {21, 2, 3}}), 21);
  // Neither served yet: the one that has waited longer goes first.
  EXPECT_EQ(chooseNextJob({{30, 2, 0}, {12, 1, 0}, {14, 1, 0}}), 14);
  EXPECT_EQ(chooseNextJob({}), std::nullopt);
}

TEST(Html, EscapesEverythingThatCouldOpenMarkup) {
  EXPECT_EQ(escapeHtml("<a href=\"x\" onclick='y'>&</a>"),
            "&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;&amp;&lt;/a&gt;");
  EXPECT_EQ(jsonString("a\"b\\c\n</script>"), "\"a\\\"b\\\\c\\u000a\\u003c/script\\u003e\"");
}

TEST(LoginThrottle, ALoginGuessedAtTooOftenWaitsAMinuteWhereItWasGuessed) {
  LoginThrottle throttle;
  const std::string guesser = "192.0.2.1";
  const std::string owner = "198.51.100.7";
  for (int i = 0; i < LoginThrottle::kFailuresAllowed - 1; ++i) {
    throttle.noteFailure("alice", guesser, 1000 + i);
  }
  EXPECT_TRUE(throttle.allows("alice", guesser, 1010));
  throttle.noteFailure("alice", guesser, 1010);
  EXPECT_FALSE(throttle.allows("alice", guesser, 1010));
  EXPECT_TRUE(throttle.allows("bob", guesser, 1010));
  EXPECT_TRUE(throttle.allows("alice", owner, 1010));  // the owner is not locked out
  EXPECT_FALSE(throttle.allows("alice", guesser, 1010 + LoginThrottle::kLockSeconds - 1));
  EXPECT_TRUE(throttle.allows("alice", guesser, 1010 + LoginThrottle::kLockSeconds));
  // Failures spread wider than the window never add up to a lock, and a success forgets them.
  std::int64_t at = 5000;
  for (int i = 0; i < 10; ++i, at += LoginThrottle::kWindowSeconds + 1) {
    throttle.noteFailure("bob", guesser, at);
    EXPECT_TRUE(throttle.allows("bob", guesser, at)) << i;
  }
  for (int i = 0; i < LoginThrottle::kFailuresAllowed - 1; ++i) {
    throttle.noteFailure("carol", owner, 1);
  }
  throttle.noteSuccess("carol", owner);
  throttle.noteFailure("carol", owner, 2);
  EXPECT_TRUE(throttle.allows("carol", owner, 2));
}

TEST(LoginThrottle, OneAddressTryingEveryLoginWaitsAMinute) {
  LoginThrottle throttle;
  const std::string sprayer = "192.0.2.9";
  for (int i = 0; i < LoginThrottle::kAddressFailuresAllowed; ++i) {
    EXPECT_TRUE(throttle.allows("login" + std::to_string(i), sprayer, 100)) << i;
    throttle.noteFailure("login" + std::to_string(i), sprayer, 100);
  }
  EXPECT_FALSE(throttle.allows("someone-else", sprayer, 100));
  EXPECT_TRUE(throttle.allows("someone-else", "198.51.100.7", 100));
  EXPECT_TRUE(throttle.allows("someone-else", sprayer, 100 + LoginThrottle::kLockSeconds));
}

class ContestDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    initialiseCrypto();
    db_ = openContestDatabase(dir_.path());
  }
  Account account(const std::string& login) {
    for (const Account& account : allAccounts(*db_)) {
      if (account.login == login) return account;
    }
    ADD_FAILURE() << "no account " << login;
    return {};
  }
  TempDir dir_{"tessor-contest-db"};
  std::unique_ptr<Database> db_;
};

TEST_F(ContestDatabase, AnOlderFileIsUpgradedInPlaceAndKeepsItsRows) {
  db_.reset();
  const fs::path other = dir_ / "old";
  fs::create_directories(other);
  {
    // A file at version 1, as the first release left it, with an account in it.
    Database old(other / kDatabaseFile);
    upgradeSchema(old, 1);
    old.execute(
        "INSERT INTO users (login, name, role, password_hash) VALUES ('alice', 'A', "
        "'contestant', 'x')");
  }
  const auto upgraded = openContestDatabase(other);
  Statement version(*upgraded, "PRAGMA user_version");
  ASSERT_TRUE(version.step());
  EXPECT_EQ(version.integer(0), schemaVersion());
  EXPECT_EQ(allAccounts(*upgraded).size(), 1u);
  Statement journal(*upgraded, "PRAGMA journal_mode");
  ASSERT_TRUE(journal.step());
  EXPECT_EQ(journal.text(0), "wal");
  Statement events(*upgraded, "SELECT COUNT(*) FROM job_events");
  EXPECT_TRUE(events.step());
  Statement clusterJobs(*upgraded, "SELECT COUNT(*) FROM jobs WHERE cluster_run IS NULL");
  EXPECT_TRUE(clusterJobs.step());
}

TEST_F(ContestDatabase, RefusesAFileOfANewerProgram) {
  db_->execute("PRAGMA user_version = 99");
  EXPECT_THROW(upgradeSchema(*db_), RuntimeException);
}

TEST_F(ContestDatabase, PasswordsAndTokensAreKeptOnlyAsHashes) {
  const std::vector<NewAccount> added =
      addAccounts(*db_, "login,name,role\nalice,Alice,contestant\norg,Org,organiser\n", "u.csv");
  ASSERT_EQ(added.size(), 2u);
  EXPECT_GE(added[0].password.size(), 12u);
  const NewSession session = startSession(*db_, account("alice").id, 1000);
  const std::string apiToken = newApiToken(*db_, account("alice").id);
  db_.reset();
  std::string everything;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_.path())) {
    if (entry.is_regular_file()) everything += readFile(entry.path());
  }
  for (const std::string& secret :
       {added[0].password, added[1].password, session.token, apiToken}) {
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(everything.find("$argon2id$"), std::string::npos);
  db_ = openContestDatabase(dir_.path());
  EXPECT_TRUE(logIn(*db_, "alice", added[0].password));
  EXPECT_FALSE(logIn(*db_, "alice", added[1].password));
  EXPECT_FALSE(logIn(*db_, "nobody", added[0].password));
  EXPECT_TRUE(sessionOf(*db_, session.token, 1000));
  EXPECT_FALSE(sessionOf(*db_, session.token + "0", 1000));
  EXPECT_EQ(accountByApiToken(*db_, apiToken)->login, "alice");
  setDisabled(*db_, account("alice").id, true);
  EXPECT_FALSE(logIn(*db_, "alice", added[0].password));
  EXPECT_FALSE(sessionOf(*db_, session.token, 1000));
  EXPECT_FALSE(accountByApiToken(*db_, apiToken));
}

TEST_F(ContestDatabase, RefusesABadAccountsFileWholeAndAnExistingLogin) {
  EXPECT_THROW(addAccounts(*db_, "alice,Alice\nbad login,B\n", "u.csv"), RuntimeException);
  EXPECT_THROW(addAccounts(*db_, "carol,C,admin\n", "u.csv"), RuntimeException);
  EXPECT_TRUE(allAccounts(*db_).empty());
  addAccounts(*db_, "alice,Alice\n", "u.csv");
  EXPECT_THROW(addAccounts(*db_, "bob,Bob\nalice,Again\n", "u.csv"), RuntimeException);
  EXPECT_EQ(allAccounts(*db_).size(), 1u);
}

TEST_F(ContestDatabase, ASubmissionIsRefusedOutsideTheRulesOfTheContest) {
  const ContestConfig config = parseContestConfig(kSmallContest, "contest.txt");
  addAccounts(*db_, "alice,Alice\norg,Org,organiser\n", "u.csv");
  const Account alice = account("alice");
  const std::int64_t during = config.start + 60;
  const struct {
    Account who;
    std::string language;
    std::string source;
    std::int64_t at;
    std::string refusal;
  } refused[] = {
      {alice, "python", "print(1)", config.start - 1, "nezacala"},
      {alice, "python", "print(1)", config.end, "skoncila"},
      {alice, "rust", "fn main() {}", during, "jazyk"},
      {alice, "python", "", during, "prazdny"},
      {alice, "python", std::string(1025, '#'), during, "vetsi nez 1024"},
      {account("org"), "python", "print(1)", during, "Organizator"},
  };
  for (const auto& c : refused) {
    const SubmitOutcome outcome =
        submitSource(*db_, dir_.path(), config, c.who, c.language, c.source, c.at);
    EXPECT_EQ(outcome.submissionId, 0);
    EXPECT_NE(outcome.refusal.find(c.refusal), std::string::npos) << outcome.refusal;
  }
  EXPECT_FALSE(fs::exists(dir_ / kSourcesFolder));
  const SubmitOutcome first =
      submitSource(*db_, dir_.path(), config, alice, "python", "x=1", during);
  ASSERT_GT(first.submissionId, 0);
  const SubmitOutcome tooSoon =
      submitSource(*db_, dir_.path(), config, alice, "python", "x=2", during + 29);
  EXPECT_NE(tooSoon.refusal.find("za 1 s"), std::string::npos) << tooSoon.refusal;
  EXPECT_GT(
      submitSource(*db_, dir_.path(), config, alice, "python", "x=3", during + 30).submissionId,
      first.submissionId);
  const std::optional<SubmissionView> stored = findSubmission(*db_, first.submissionId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(readFile(dir_ / stored->sourceFile), "x=1");
  EXPECT_EQ(stored->job.state, state::kQueued);
}

TEST_F(ContestDatabase, ClaimsTakeTurnsBetweenContestantsNewestFirst) {
  const ContestConfig config = parseContestConfig(kSmallContest, "contest.txt");
  addAccounts(*db_, "alice,Alice\nbob,Bob\n", "u.csv");
  const std::int64_t at = config.start;
  std::vector<std::int64_t> alices;
  for (int i = 0; i < 3; ++i) {
    alices.push_back(
        submitSource(*db_, dir_.path(), config, account("alice"), "python", "x=1", at + 30 * i)
            .submissionId);
  }
  const std::int64_t bobs =
      submitSource(*db_, dir_.path(), config, account("bob"), "python", "x=1", at + 100)
          .submissionId;
  std::vector<std::int64_t> claimed;
  while (const std::optional<ClaimedJob> job = claimNextJob(*db_)) {
    claimed.push_back(job->submissionId);
  }
  // Alice waited first, with her newest; then Bob's first before her older two.
  EXPECT_EQ(claimed, (std::vector<std::int64_t>{alices[2], bobs, alices[1], alices[0]}));
}

TEST_F(ContestDatabase, AWorkerWhoseJobWasTakenBackCannotWriteItsResult) {
  const ContestConfig config = parseContestConfig(kSmallContest, "contest.txt");
  addAccounts(*db_, "alice,Alice\n", "u.csv");
  const SubmitOutcome submitted =
      submitSource(*db_, dir_.path(), config, account("alice"), "python", "x=1", config.start);
  const std::optional<ClaimedJob> first = claimNextJob(*db_);
  ASSERT_TRUE(first);
  EXPECT_FALSE(claimNextJob(*db_));
  EXPECT_EQ(requeueAbandoned(*db_), 1);
  const std::optional<ClaimedJob> second = claimNextJob(*db_);
  ASSERT_TRUE(second);
  EXPECT_GT(second->attempt, first->attempt);
  EXPECT_FALSE(ownsJob(*db_, *first));
  EXPECT_TRUE(ownsJob(*db_, *second));
  EXPECT_FALSE(updateJob(*db_, *first, state::kPlaying, 1, 2));
  EXPECT_FALSE(finishJob(*db_, *first, state::kDone, "", "", {}, config.start));
  EXPECT_TRUE(updateJob(*db_, *second, state::kPlaying, 1, 2));
  EXPECT_TRUE(finishJob(*db_, *second, state::kDone, "", "", {}, config.start));
  EXPECT_EQ(findSubmission(*db_, submitted.submissionId)->job.state, state::kDone);
}

TEST_F(ContestDatabase, TheCachedLeaderboardShowsEveryNewResultAtTheNextView) {
  const ContestConfig config = parseContestConfig(kSmallContest, "contest.txt");
  addAccounts(*db_, "alice,Alice\nbob,Bob\n", "u.csv");
  const std::vector<std::string> boards{"seed-1", "seed-2"};
  LeaderboardCache cache;
  std::int64_t at = config.start;
  const auto judge = [&](const std::string& login, std::int64_t points) {
    const std::int64_t id =
        submitSource(*db_, dir_.path(), config, account(login), "python", "x=1", at += 30)
            .submissionId;
    const std::optional<ClaimedJob> job = claimNextJob(*db_);
    EXPECT_TRUE(job && job->submissionId == id);
    EXPECT_TRUE(finishJob(*db_, *job, state::kDone, "", "",
                          {resultOn("seed-1", points), resultOn("seed-2", points)}, at));
    return id;
  };
  const auto logins = [&](std::int64_t finishedBy) {
    std::vector<std::string> shown;
    for (const LeaderboardRow& row : cache.publicView(*db_, config, boards, finishedBy)->rows) {
      shown.push_back(row.standing.player + ":" + std::to_string(row.submissionId));
    }
    return shown;
  };
  EXPECT_TRUE(logins(0).empty());
  const std::int64_t alices = judge("alice", 5);
  EXPECT_EQ(logins(0), (std::vector<std::string>{"alice:" + std::to_string(alices)}));
  // Nothing changed: the same ranking, not a new one.
  EXPECT_EQ(cache.publicView(*db_, config, boards, 0), cache.publicView(*db_, config, boards, 0));
  const std::int64_t frozenAt = at;
  const std::int64_t bobs = judge("bob", 9);
  EXPECT_EQ(logins(0), (std::vector<std::string>{"bob:" + std::to_string(bobs),
                                                 "alice:" + std::to_string(alices)}));
  // The frozen view beside the live one, each right.
  EXPECT_EQ(logins(frozenAt), (std::vector<std::string>{"alice:" + std::to_string(alices)}));
  // A rejudge takes the submission off until it is judged again; so does disabling its account.
  rejudgeSubmission(*db_, bobs, at);
  EXPECT_EQ(logins(0), (std::vector<std::string>{"alice:" + std::to_string(alices)}));
  const std::optional<ClaimedJob> again = claimNextJob(*db_);
  ASSERT_TRUE(again);
  ASSERT_TRUE(finishJob(*db_, *again, state::kDone, "", "",
                        {resultOn("seed-1", 1), resultOn("seed-2", 1)}, at));
  EXPECT_EQ(logins(0), (std::vector<std::string>{"alice:" + std::to_string(alices),
                                                 "bob:" + std::to_string(bobs)}));
  setDisabled(*db_, account("alice").id, true);
  EXPECT_EQ(logins(0), (std::vector<std::string>{"bob:" + std::to_string(bobs)}));
  setDisabled(*db_, account("alice").id, false);
  EXPECT_EQ(logins(0).size(), 2u);
}

}  // namespace
}  // namespace tessor::contest
