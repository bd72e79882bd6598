#include "tools/contest/schema.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/runtime_exception.h"

namespace tessor::contest {
namespace {

// Step N takes a file from version N to N + 1. A step, once released, never changes: a contest
// folder made by an older program is upgraded by the steps it has not seen.
constexpr std::array<const char*, 4> kSteps = {
    // 1: accounts, sessions, submissions, the queue of jobs and their results.
    R"sql(
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  login TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('contestant', 'organiser')),
  password_hash TEXT NOT NULL,
  api_token_hash TEXT UNIQUE,
  disabled INTEGER NOT NULL DEFAULT 0,
  -- the queue's turn: the sequence number of this account's last claimed job, 0 for none
  last_served INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  csrf_token TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE submissions (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  language TEXT NOT NULL,
  source_file TEXT NOT NULL,
  source_bytes INTEGER NOT NULL,
  submitted_at INTEGER NOT NULL
);
CREATE TABLE jobs (
  id INTEGER PRIMARY KEY,
  submission_id INTEGER NOT NULL REFERENCES submissions(id),
  kind TEXT NOT NULL CHECK (kind IN ('public', 'final')),
  state TEXT NOT NULL,
  -- raised by every claim and rejudge: a worker writes only while the attempt is its own
  attempt INTEGER NOT NULL DEFAULT 0,
  matches_done INTEGER NOT NULL DEFAULT 0,
  matches_total INTEGER NOT NULL DEFAULT 0,
  message TEXT NOT NULL DEFAULT '',
  log_file TEXT NOT NULL DEFAULT '',
  total_points INTEGER,
  queued_at INTEGER NOT NULL,
  finished_at INTEGER
);
CREATE TABLE results (
  job_id INTEGER NOT NULL REFERENCES jobs(id),
  board TEXT NOT NULL,
  board_index INTEGER NOT NULL,
  points INTEGER NOT NULL,
  moves INTEGER NOT NULL,
  ending TEXT NOT NULL,
  end_message TEXT NOT NULL,
  slowest_ms INTEGER,
  median_ms INTEGER,
  peak_memory_kib INTEGER,
  cpu_ms INTEGER,
  replay_file TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (job_id, board)
);
CREATE TABLE contest_state (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql",
    // 2: the queue is read by state on every claim and every status page.
    R"sql(
CREATE INDEX jobs_by_state ON jobs(state, id);
CREATE INDEX jobs_by_submission ON jobs(submission_id, kind);
CREATE INDEX submissions_by_user ON submissions(user_id, id);
)sql",
    // 3: every state a job passes, for the organiser and for the proof that a job interrupted by
    // a stop was judged once.
    R"sql(
CREATE TABLE job_events (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES jobs(id),
  attempt INTEGER NOT NULL,
  state TEXT NOT NULL,
  matches_done INTEGER NOT NULL,
  matches_total INTEGER NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX job_events_by_job ON job_events(job_id, id);
)sql",
    // 4: the final run played on a Slurm cluster: one row per run, with how far it got, so that
    // a worker that takes it up after a restart follows the Slurm job already submitted instead
    // of submitting another. Its jobs name it and no local worker claims them.
    R"sql(
CREATE TABLE cluster_runs (
  id INTEGER PRIMARY KEY,
  -- prepared: job list written, nothing submitted; submitting: sbatch called, its answer not yet
  -- stored; running: a Slurm job of this round is known; then done or failed
  state TEXT NOT NULL,
  -- raised by every worker's claim and every server start: a worker writes only its own
  attempt INTEGER NOT NULL DEFAULT 0,
  driven INTEGER NOT NULL DEFAULT 0,
  folder TEXT NOT NULL,
  -- the Slurm job's name, unique to this run and round: what squeue is asked about
  name_stem TEXT NOT NULL,
  round INTEGER NOT NULL DEFAULT 1,
  slurm_job TEXT NOT NULL DEFAULT '',
  submitted_at INTEGER NOT NULL DEFAULT 0,
  message TEXT NOT NULL DEFAULT '',
  started_at INTEGER NOT NULL,
  finished_at INTEGER
);
ALTER TABLE jobs ADD COLUMN cluster_run INTEGER REFERENCES cluster_runs(id);
)sql",
};

int fileVersion(Database& db) {
  Statement version(db, "PRAGMA user_version");
  return version.step() ? static_cast<int>(version.integer(0)) : 0;
}

}  // namespace

int schemaVersion() { return static_cast<int>(kSteps.size()); }

void upgradeSchema(Database& db, int upTo) {
  const int version = fileVersion(db);
  if (version > schemaVersion()) {
    throw RuntimeException("Databazi souteze zalozil novejsi tessor_contest (verze schematu " +
                           std::to_string(version) + ", tento zna " +
                           std::to_string(schemaVersion()) + ")!");
  }
  for (int step = version; step < std::min(upTo, schemaVersion()); ++step) {
    Transaction transaction(db);
    // Read again inside the write lock: another process may have upgraded it meanwhile.
    if (fileVersion(db) != step) continue;
    db.execute(kSteps[static_cast<std::size_t>(step)]);
    db.execute("PRAGMA user_version = " + std::to_string(step + 1));
    transaction.commit();
  }
}

std::unique_ptr<Database> openContestDatabase(const std::filesystem::path& contestFolder) {
  auto db = std::make_unique<Database>(contestFolder / kDatabaseFile);
  db->execute("PRAGMA journal_mode = WAL");
  // Committed transactions survive a stop of the process; WAL with NORMAL may lose the last ones
  // on a power cut only, never the file's consistency.
  db->execute("PRAGMA synchronous = NORMAL");
  db->execute("PRAGMA foreign_keys = ON");
  upgradeSchema(*db);
  return db;
}

}  // namespace tessor::contest
