#pragma once

// Submissions and the queue of jobs that judge them. A job is one submission's run on the public
// boards, or, in the final run, on the secret ones; workers claim jobs one at a time, fairly
// between the contestants.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/contest/accounts.h"
#include "tools/contest/config.h"
#include "tools/contest/storage.h"

namespace tessor::contest {

// A job's states, in the order a job passes them; the last four end it.
namespace state {
inline constexpr char kQueued[] = "queued";
inline constexpr char kBuilding[] = "building";
inline constexpr char kPreflight[] = "preflight";
inline constexpr char kPlaying[] = "playing";
inline constexpr char kDone[] = "done";
inline constexpr char kBuildError[] = "build_error";
inline constexpr char kRefused[] = "refused";  // by the pre-flight: the player did not answer
inline constexpr char kFailed[] = "failed";    // the judging itself failed; a rejudge may help
}  // namespace state

bool isFinalState(std::string_view jobState);
// The state in Czech, with "N z M" while it plays.
std::string stateLabel(std::string_view jobState, std::int64_t done, std::int64_t total);

inline constexpr char kPublicJob[] = "public";
inline constexpr char kFinalJob[] = "final";

// The folder of the sources, beside the database; a submission's file is written before its row.
inline constexpr char kSourcesFolder[] = "sources";

struct SubmitOutcome {
  std::int64_t submissionId = 0;  // 0 when refused
  std::string refusal;            // why, in Czech
  // When the server could not store it (a full disk): what failed, for the organiser's log.
  std::string serverFault = {};
};

// Checks the contest's window, the language, the source's size and the least time since the
// account's last submission; then writes the source file and, in one transaction, the
// submission's row and its job on the public boards. A source that cannot be stored (a full disk)
// is refused whole: no row, and no file left behind.
SubmitOutcome submitSource(Database& db, const std::filesystem::path& contestFolder,
                           const ContestConfig& config, const Account& account,
                           std::string_view language, std::string_view source, std::int64_t now);

// One waiting job as the queue's choice sees it.
struct WaitingJob {
  std::int64_t jobId = 0;
  std::int64_t userId = 0;
  std::int64_t userLastServed = 0;  // 0: the account has had no job claimed yet
};

// The job to claim next: the account that was served least recently (never served first, then
// the one whose oldest waiting job is oldest), and of its jobs the newest: a contestant wants the
// newest program judged, and a row of older ones never holds back another account's first.
std::optional<std::int64_t> chooseNextJob(const std::vector<WaitingJob>& waiting);

struct ClaimedJob {
  std::int64_t jobId = 0;
  std::int64_t attempt = 0;
  std::int64_t submissionId = 0;
  std::string kind;
  std::string language;
  std::string sourceFile;  // relative to the contest folder
};

// Claims the next job of an enabled account, in one transaction: it becomes "building" under a
// new attempt number.
std::optional<ClaimedJob> claimNextJob(Database& db);

// A job's progress; false when the attempt is no longer the worker's (a rejudge, or the server's
// start took the job back), and the worker then drops it.
bool updateJob(Database& db, const ClaimedJob& job, std::string_view jobState,
               std::int64_t matchesDone, std::int64_t matchesTotal);

// Whether the attempt is still the worker's, without writing anything.
bool ownsJob(Database& db, const ClaimedJob& job);

struct BoardResult {
  std::string board;
  std::int64_t boardIndex = 0;
  std::int64_t points = 0;
  std::int64_t moves = 0;
  std::string ending;  // the ending class's CSV code
  std::string endMessage;
  std::optional<std::int64_t> slowestMs;
  std::optional<std::int64_t> medianMs;
  std::optional<std::int64_t> peakMemoryKib;
  std::optional<std::int64_t> cpuMs;
  std::string replayFile;  // relative to the contest folder, empty without a replay page
};

// Ends the job with its state, message, log file and results, in one transaction, if the attempt
// is still the worker's.
bool finishJob(Database& db, const ClaimedJob& job, std::string_view jobState,
               std::string_view message, std::string_view logFile,
               const std::vector<BoardResult>& results, std::int64_t now);

// Jobs left building or playing by a stop of the server go back to the queue under a new
// attempt; returns how many.
int requeueAbandoned(Database& db);

// Judges a submission (or every submission) on the public boards again.
void rejudgeSubmission(Database& db, std::int64_t submissionId, std::int64_t now);
void rejudgeAll(Database& db, std::int64_t now);

struct JobView {
  std::int64_t id = 0;
  std::string kind;
  std::string state;
  std::int64_t attempt = 0;
  std::int64_t matchesDone = 0;
  std::int64_t matchesTotal = 0;
  std::string message;
  std::string logFile;
  std::optional<std::int64_t> totalPoints;
  std::optional<std::int64_t> finishedAt;
};

struct SubmissionView {
  std::int64_t id = 0;
  std::int64_t userId = 0;
  std::string login;
  std::string language;
  std::string sourceFile;
  std::int64_t sourceBytes = 0;
  std::int64_t submittedAt = 0;
  JobView job;  // its job on the public boards
};

// Newest first; of one account, or of all when userId is 0.
std::vector<SubmissionView> listSubmissions(Database& db, std::int64_t userId);
std::optional<SubmissionView> findSubmission(Database& db, std::int64_t submissionId);
std::optional<JobView> finalJobOf(Database& db, std::int64_t submissionId);
std::vector<BoardResult> resultsOf(Database& db, std::int64_t jobId);
// Jobs not yet ended, and of those how many are running.
std::int64_t pendingJobs(Database& db);

// The contest's own switches, kept in the database: the time the public leaderboard froze (0:
// not frozen), whether the final run was started and whether its leaderboard is published.
struct ContestState {
  std::int64_t frozenAt = 0;
  bool finalStarted = false;
  bool finalPublished = false;
};
ContestState contestState(Database& db);
void setFrozen(Database& db, std::int64_t frozenAt);
void setFinalPublished(Database& db, bool published);

// The final run: a job on the secret boards for every enabled contestant's counting submission.
// Returns how many jobs it queued. On Slurm the jobs belong to a new cluster run (cluster_run.h)
// and go straight to playing: the worker that takes up the run plays them all as one array job.
// Nullopt, and nothing changed, while a cluster run is not over: a second run would take its jobs
// from the first while the cluster still plays them (decided in the transaction that starts it,
// so two clicks at once start one run).
std::optional<int> startFinalRun(Database& db, Counting counting, std::int64_t now,
                                 PlayedOn on = PlayedOn::kLocal);

}  // namespace tessor::contest

namespace tessor::contest {

// Each enabled contestant's counting submission among those judged to the end on the public
// boards by `finishedBy` (0: by now): the newest, or the one with the most points (the newer of
// equals). In the order of the accounts' logins.
std::vector<std::int64_t> countingSubmissions(Database& db, Counting counting,
                                              std::int64_t finishedBy);

}  // namespace tessor::contest
