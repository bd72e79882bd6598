#include "tools/contest/job_queue.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "common/runtime_exception.h"
#include "tools/common/whole_file.h"
#include "tools/contest/clock.h"
#include "tools/contest/cluster_run.h"
#include "tools/contest/fault_points.h"

namespace tessor::contest {
namespace fs = std::filesystem;

namespace {

constexpr char kJobColumns[] =
    "j.id, j.kind, j.state, j.attempt, j.matches_done, j.matches_total, j.message, j.log_file, "
    "j.total_points, j.finished_at";

JobView jobOf(const Statement& row, int first) {
  JobView job;
  job.id = row.integer(first);
  job.kind = row.text(first + 1);
  job.state = row.text(first + 2);
  job.attempt = row.integer(first + 3);
  job.matchesDone = row.integer(first + 4);
  job.matchesTotal = row.integer(first + 5);
  job.message = row.text(first + 6);
  job.logFile = row.text(first + 7);
  if (!row.isNull(first + 8)) job.totalPoints = row.integer(first + 8);
  if (!row.isNull(first + 9)) job.finishedAt = row.integer(first + 9);
  return job;
}

std::string submissionQuery(const std::string& where) {
  return "SELECT s.id, s.user_id, u.login, s.language, s.source_file, s.source_bytes, "
         "s.submitted_at, " +
         std::string(kJobColumns) +
         " FROM submissions s JOIN users u ON u.id = s.user_id "
         "JOIN jobs j ON j.submission_id = s.id AND j.kind = 'public' " +
         where + " ORDER BY s.id DESC";
}

SubmissionView submissionOf(const Statement& row) {
  SubmissionView view;
  view.id = row.integer(0);
  view.userId = row.integer(1);
  view.login = row.text(2);
  view.language = row.text(3);
  view.sourceFile = row.text(4);
  view.sourceBytes = row.integer(5);
  view.submittedAt = row.integer(6);
  view.job = jobOf(row, 7);
  return view;
}

void bindOptional(Statement& statement, int index, const std::optional<std::int64_t>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bindNull(index);
  }
}

void setStateValue(Database& db, std::string_view key, std::string_view value) {
  Transaction transaction(db);
  Statement(db, "INSERT OR REPLACE INTO contest_state (key, value) VALUES (?, ?)")
      .bind(1, key)
      .bind(2, value)
      .run();
  transaction.commit();
}

constexpr char kNotStored[] =
    "Reseni nelze ulozit: serveru dosel disk nebo selhala jeho databaze. Nebylo prijato; zkuste "
    "to prosim pozdeji.";

SubmitOutcome notStored(const std::string& fault) {
  SubmitOutcome outcome;
  outcome.refusal = kNotStored;
  outcome.serverFault = fault;
  return outcome;
}

// One line of the job's history, inside the caller's transaction.
void recordEvent(Database& db, std::int64_t jobId, std::string_view jobState,
                 std::int64_t matchesDone = 0, std::int64_t matchesTotal = 0) {
  Statement(db,
            "INSERT INTO job_events (job_id, attempt, state, matches_done, matches_total, at) "
            "SELECT id, attempt, ?, ?, ?, ? FROM jobs WHERE id = ?")
      .bind(1, jobState)
      .bind(2, matchesDone)
      .bind(3, matchesTotal)
      .bind(4, secondsNow())
      .bind(5, jobId)
      .run();
}

// A job back to the queue under a new attempt, its results gone.
void requeue(Database& db, std::int64_t jobId, std::int64_t now) {
  Statement(db, "DELETE FROM results WHERE job_id = ?").bind(1, jobId).run();
  Statement(db,
            "UPDATE jobs SET state = 'queued', attempt = attempt + 1, matches_done = 0, "
            "matches_total = 0, message = '', log_file = '', total_points = NULL, "
            "finished_at = NULL, queued_at = ?, cluster_run = NULL WHERE id = ?")
      .bind(1, now)
      .bind(2, jobId)
      .run();
  recordEvent(db, jobId, state::kQueued);
}

}  // namespace

bool isFinalState(std::string_view jobState) {
  return jobState == state::kDone || jobState == state::kBuildError ||
         jobState == state::kRefused || jobState == state::kFailed;
}

std::string stateLabel(std::string_view jobState, std::int64_t done, std::int64_t total) {
  if (jobState == state::kQueued) return "ve fronte";
  if (jobState == state::kBuilding) return "preklad";
  if (jobState == state::kPreflight) return "zkusebni tah";
  if (jobState == state::kPlaying) {
    return "hraje " + std::to_string(done) + " z " + std::to_string(total);
  }
  if (jobState == state::kDone) return "hotovo";
  if (jobState == state::kBuildError) return "chyba prekladu";
  if (jobState == state::kRefused) return "neodpovedel ve zkusebnim tahu";
  return "chyba hodnoceni";
}

SubmitOutcome submitSource(Database& db, const fs::path& contestFolder, const ContestConfig& config,
                           const Account& account, std::string_view language,
                           std::string_view source, std::int64_t now) {
  if (account.isOrganiser()) return {0, "Organizator neodevzdava."};
  if (now < config.start) return {0, "Soutez jeste nezacala."};
  if (now >= config.end) return {0, "Soutez skoncila."};
  if (!offersLanguage(config, language)) return {0, "Tento jazyk soutez nenabizi."};
  if (source.empty()) return {0, "Zdrojovy soubor je prazdny."};
  if (static_cast<std::int64_t>(source.size()) > config.sourceLimitBytes) {
    return {0,
            "Zdrojovy soubor je vetsi nez " + std::to_string(config.sourceLimitBytes) + " bajtu."};
  }
  {
    Statement last(db, "SELECT MAX(submitted_at) FROM submissions WHERE user_id = ?");
    if (last.bind(1, account.id).step() && !last.isNull(0)) {
      const std::int64_t wait = last.integer(0) + config.submitIntervalSeconds - now;
      if (wait > 0) {
        return {0, "Dalsi reseni lze odevzdat za " + std::to_string(wait) + " s."};
      }
    }
  }
  // The file first, under a name nobody can guess or choose; its row names it only once it is
  // whole, so a stop between the two leaves an unnamed file and no submission without source.
  const std::string extension = language == "cpp" ? ".cpp" : ".py";
  const fs::path relative = fs::path(kSourcesFolder) / (randomToken().substr(0, 32) + extension);
  std::error_code error;
  fs::create_directories(contestFolder / kSourcesFolder, error);
  if (!tryWriteFileAtomically(contestFolder / relative, source)) {
    return notStored("Nelze zapsat soubor '" + (contestFolder / relative).string() + "'");
  }
  try {
    Transaction transaction(db);
    Statement(db,
              "INSERT INTO submissions (user_id, language, source_file, source_bytes, "
              "submitted_at) VALUES (?,?,?,?,?)")
        .bind(1, account.id)
        .bind(2, language)
        .bind(3, relative.string())
        .bind(4, static_cast<std::int64_t>(source.size()))
        .bind(5, now)
        .run();
    const std::int64_t id = db.lastInsertId();
    Statement(db,
              "INSERT INTO jobs (submission_id, kind, state, queued_at) VALUES (?, 'public', "
              "'queued', ?)")
        .bind(1, id)
        .bind(2, now)
        .run();
    recordEvent(db, db.lastInsertId(), state::kQueued);
    transaction.commit();
    SubmitOutcome stored;
    stored.submissionId = id;
    return stored;
  } catch (const RuntimeException& fault) {
    fs::remove(contestFolder / relative, error);
    return notStored(fault.what());
  }
}

std::optional<std::int64_t> chooseNextJob(const std::vector<WaitingJob>& waiting) {
  struct Turn {
    std::int64_t lastServed = 0;
    std::int64_t oldestJob = 0;
    std::int64_t newestJob = 0;
  };
  std::map<std::int64_t, Turn> byUser;
  for (const WaitingJob& job : waiting) {
    auto [at, fresh] =
        byUser.try_emplace(job.userId, Turn{job.userLastServed, job.jobId, job.jobId});
    if (fresh) continue;
    at->second.oldestJob = std::min(at->second.oldestJob, job.jobId);
    at->second.newestJob = std::max(at->second.newestJob, job.jobId);
  }
  const Turn* best = nullptr;
  for (const auto& [user, turn] : byUser) {
    if (best == nullptr || turn.lastServed < best->lastServed ||
        (turn.lastServed == best->lastServed && turn.oldestJob < best->oldestJob)) {
      best = &turn;
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->newestJob;
}

std::optional<ClaimedJob> claimNextJob(Database& db) {
  Transaction transaction(db);
  std::vector<WaitingJob> waiting;
  {
    Statement rows(db,
                   "SELECT j.id, u.id, u.last_served FROM jobs j "
                   "JOIN submissions s ON s.id = j.submission_id JOIN users u ON u.id = s.user_id "
                   "WHERE j.state = 'queued' AND u.disabled = 0");
    while (rows.step()) waiting.push_back({rows.integer(0), rows.integer(1), rows.integer(2)});
  }
  const std::optional<std::int64_t> chosen = chooseNextJob(waiting);
  if (!chosen) return std::nullopt;
  Statement(db, "UPDATE jobs SET state = 'building', attempt = attempt + 1 WHERE id = ?")
      .bind(1, *chosen)
      .run();
  Statement(db,
            "UPDATE users SET last_served = (SELECT MAX(last_served) + 1 FROM users) WHERE id = "
            "(SELECT s.user_id FROM jobs j JOIN submissions s ON s.id = j.submission_id WHERE "
            "j.id = ?)")
      .bind(1, *chosen)
      .run();
  recordEvent(db, *chosen, state::kBuilding);
  Statement row(db,
                "SELECT j.id, j.attempt, s.id, j.kind, s.language, s.source_file FROM jobs j "
                "JOIN submissions s ON s.id = j.submission_id WHERE j.id = ?");
  if (!row.bind(1, *chosen).step()) return std::nullopt;
  ClaimedJob job{row.integer(0), row.integer(1), row.integer(2),
                 row.text(3),    row.text(4),    row.text(5)};
  transaction.commit();
  return job;
}

bool updateJob(Database& db, const ClaimedJob& job, std::string_view jobState,
               std::int64_t matchesDone, std::int64_t matchesTotal) {
  Transaction transaction(db);
  Statement(db,
            "UPDATE jobs SET state = ?, matches_done = ?, matches_total = ? WHERE id = ? AND "
            "attempt = ? AND state NOT IN ('queued', 'done', 'build_error', 'refused', 'failed')")
      .bind(1, jobState)
      .bind(2, matchesDone)
      .bind(3, matchesTotal)
      .bind(4, job.jobId)
      .bind(5, job.attempt)
      .run();
  const bool ours = db.changes() == 1;
  if (ours) recordEvent(db, job.jobId, jobState, matchesDone, matchesTotal);
  transaction.commit();
  return ours;
}

bool ownsJob(Database& db, const ClaimedJob& job) {
  Statement row(db,
                "SELECT 1 FROM jobs WHERE id = ? AND attempt = ? AND state NOT IN ('queued', "
                "'done', 'build_error', 'refused', 'failed')");
  return row.bind(1, job.jobId).bind(2, job.attempt).step();
}

bool finishJob(Database& db, const ClaimedJob& job, std::string_view jobState,
               std::string_view message, std::string_view logFile,
               const std::vector<BoardResult>& results, std::int64_t now) {
  Transaction transaction(db);
  std::int64_t total = 0;
  for (const BoardResult& result : results) total += result.points;
  Statement update(db,
                   "UPDATE jobs SET state = ?, message = ?, log_file = ?, total_points = ?, "
                   "finished_at = ?, matches_done = ? WHERE id = ? AND attempt = ? AND state NOT "
                   "IN ('queued', 'done', 'build_error', 'refused', 'failed')");
  update.bind(1, jobState).bind(2, message).bind(3, logFile);
  bindOptional(update, 4,
               jobState == state::kDone ? std::optional<std::int64_t>(total) : std::nullopt);
  update.bind(5, now)
      .bind(6, static_cast<std::int64_t>(results.size()))
      .bind(7, job.jobId)
      .bind(8, job.attempt)
      .run();
  if (db.changes() != 1) return false;
  recordEvent(db, job.jobId, jobState, static_cast<std::int64_t>(results.size()),
              static_cast<std::int64_t>(results.size()));
  for (const BoardResult& result : results) {
    Statement insert(db,
                     "INSERT INTO results (job_id, board, board_index, points, moves, ending, "
                     "end_message, slowest_ms, median_ms, peak_memory_kib, cpu_ms, replay_file) "
                     "VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    insert.bind(1, job.jobId)
        .bind(2, result.board)
        .bind(3, result.boardIndex)
        .bind(4, result.points)
        .bind(5, result.moves)
        .bind(6, result.ending)
        .bind(7, result.endMessage);
    bindOptional(insert, 8, result.slowestMs);
    bindOptional(insert, 9, result.medianMs);
    bindOptional(insert, 10, result.peakMemoryKib);
    bindOptional(insert, 11, result.cpuMs);
    insert.bind(12, result.replayFile).run();
    pauseAtFaultPoint(fault_point::kResultRows);
  }
  transaction.commit();
  return true;
}

int requeueAbandoned(Database& db) {
  Transaction transaction(db);
  std::vector<std::int64_t> jobs;
  {
    // A cluster run's jobs stay with the run, which the next worker takes up where it was.
    Statement rows(db,
                   "SELECT id FROM jobs WHERE state IN ('building', 'preflight', 'playing') AND "
                   "cluster_run IS NULL");
    while (rows.step()) jobs.push_back(rows.integer(0));
  }
  for (const std::int64_t job : jobs) {
    Statement(db,
              "UPDATE jobs SET state = 'queued', attempt = attempt + 1, matches_done = 0 "
              "WHERE id = ?")
        .bind(1, job)
        .run();
    recordEvent(db, job, state::kQueued);
  }
  transaction.commit();
  releaseClusterRuns(db);
  return static_cast<int>(jobs.size());
}

void rejudgeSubmission(Database& db, std::int64_t submissionId, std::int64_t now) {
  Transaction transaction(db);
  Statement row(db, "SELECT id FROM jobs WHERE submission_id = ? AND kind = 'public'");
  if (row.bind(1, submissionId).step()) requeue(db, row.integer(0), now);
  transaction.commit();
}

void rejudgeAll(Database& db, std::int64_t now) {
  Transaction transaction(db);
  std::vector<std::int64_t> jobs;
  {
    Statement rows(db, "SELECT id FROM jobs WHERE kind = 'public'");
    while (rows.step()) jobs.push_back(rows.integer(0));
  }
  for (const std::int64_t job : jobs) requeue(db, job, now);
  transaction.commit();
}

std::vector<SubmissionView> listSubmissions(Database& db, std::int64_t userId) {
  std::vector<SubmissionView> views;
  Statement rows(db, submissionQuery(userId == 0 ? "WHERE ? = 0" : "WHERE s.user_id = ?"));
  rows.bind(1, userId);
  while (rows.step()) views.push_back(submissionOf(rows));
  return views;
}

std::optional<SubmissionView> findSubmission(Database& db, std::int64_t submissionId) {
  Statement row(db, submissionQuery("WHERE s.id = ?"));
  if (!row.bind(1, submissionId).step()) return std::nullopt;
  return submissionOf(row);
}

std::optional<JobView> finalJobOf(Database& db, std::int64_t submissionId) {
  Statement row(db, "SELECT " + std::string(kJobColumns) +
                        " FROM jobs j WHERE j.submission_id = ? AND j.kind = 'final'");
  if (!row.bind(1, submissionId).step()) return std::nullopt;
  return jobOf(row, 0);
}

std::vector<BoardResult> resultsOf(Database& db, std::int64_t jobId) {
  std::vector<BoardResult> results;
  Statement rows(db,
                 "SELECT board, board_index, points, moves, ending, end_message, slowest_ms, "
                 "median_ms, peak_memory_kib, cpu_ms, replay_file FROM results WHERE job_id = ? "
                 "ORDER BY board_index");
  rows.bind(1, jobId);
  while (rows.step()) {
    BoardResult result;
    result.board = rows.text(0);
    result.boardIndex = rows.integer(1);
    result.points = rows.integer(2);
    result.moves = rows.integer(3);
    result.ending = rows.text(4);
    result.endMessage = rows.text(5);
    if (!rows.isNull(6)) result.slowestMs = rows.integer(6);
    if (!rows.isNull(7)) result.medianMs = rows.integer(7);
    if (!rows.isNull(8)) result.peakMemoryKib = rows.integer(8);
    if (!rows.isNull(9)) result.cpuMs = rows.integer(9);
    result.replayFile = rows.text(10);
    results.push_back(result);
  }
  return results;
}

std::int64_t pendingJobs(Database& db) {
  Statement row(db,
                "SELECT COUNT(*) FROM jobs WHERE state IN ('queued', 'building', 'preflight', "
                "'playing')");
  return row.step() ? row.integer(0) : 0;
}

ContestState contestState(Database& db) {
  ContestState contest;
  Statement rows(db, "SELECT key, value FROM contest_state");
  while (rows.step()) {
    const std::string key = rows.text(0);
    const std::string value = rows.text(1);
    if (key == "frozen_at") contest.frozenAt = std::stoll(value);
    if (key == "final_started") contest.finalStarted = value == "1";
    if (key == "final_published") contest.finalPublished = value == "1";
  }
  return contest;
}

void setFrozen(Database& db, std::int64_t frozenAt) {
  setStateValue(db, "frozen_at", std::to_string(frozenAt));
}

void setFinalPublished(Database& db, bool published) {
  setStateValue(db, "final_published", published ? "1" : "0");
}

std::vector<std::int64_t> countingSubmissions(Database& db, Counting counting,
                                              std::int64_t finishedBy) {
  std::vector<std::int64_t> chosen;
  Statement rows(db,
                 "SELECT u.id, s.id, j.total_points FROM users u "
                 "JOIN submissions s ON s.user_id = u.id "
                 "JOIN jobs j ON j.submission_id = s.id AND j.kind = 'public' "
                 "WHERE u.disabled = 0 AND u.role = 'contestant' AND j.state = 'done' "
                 "AND (? = 0 OR j.finished_at <= ?) ORDER BY u.login, s.id DESC");
  rows.bind(1, finishedBy).bind(2, finishedBy);
  std::int64_t user = -1;
  std::int64_t bestPoints = 0;
  while (rows.step()) {
    const std::int64_t points = rows.integer(2);
    if (rows.integer(0) != user) {
      user = rows.integer(0);
      bestPoints = points;
      chosen.push_back(rows.integer(1));
    } else if (counting == Counting::kBest && points > bestPoints) {
      bestPoints = points;
      chosen.back() = rows.integer(1);
    }
  }
  return chosen;
}

std::optional<int> startFinalRun(Database& db, Counting counting, std::int64_t now, PlayedOn on) {
  const std::vector<std::int64_t> submissions = countingSubmissions(db, counting, 0);
  Transaction transaction(db);
  if (clusterRunActive(db)) return std::nullopt;
  const std::int64_t run = on == PlayedOn::kSlurm ? insertClusterRun(db, now) : 0;
  int queued = 0;
  for (const std::int64_t submission : submissions) {
    std::int64_t job = 0;
    Statement exists(db, "SELECT id FROM jobs WHERE submission_id = ? AND kind = 'final'");
    if (exists.bind(1, submission).step()) {
      job = exists.integer(0);
      requeue(db, job, now);
    } else {
      Statement(db,
                "INSERT INTO jobs (submission_id, kind, state, queued_at) VALUES (?, 'final', "
                "'queued', ?)")
          .bind(1, submission)
          .bind(2, now)
          .run();
      job = db.lastInsertId();
      recordEvent(db, job, state::kQueued);
    }
    // On the cluster the run's worker plays them all at once: no local worker claims them.
    if (run != 0) {
      Statement(db, "UPDATE jobs SET state = 'playing', cluster_run = ? WHERE id = ?")
          .bind(1, run)
          .bind(2, job)
          .run();
      recordEvent(db, job, state::kPlaying);
    }
    ++queued;
  }
  Statement(db, "INSERT OR REPLACE INTO contest_state (key, value) VALUES ('final_started', '1')")
      .run();
  transaction.commit();
  return queued;
}

}  // namespace tessor::contest
