#include "tools/contest/cluster_run.h"

#include "tools/contest/accounts.h"

namespace tessor::contest {

namespace {

constexpr char kRunColumns[] =
    "id, attempt, state, folder, name_stem, round, slurm_job, submitted_at, message, "
    "started_at, finished_at";

ClusterRun runOf(const Statement& row) {
  ClusterRun run;
  run.id = row.integer(0);
  run.attempt = row.integer(1);
  run.state = row.text(2);
  run.folder = row.text(3);
  run.nameStem = row.text(4);
  run.round = row.integer(5);
  run.slurmJob = row.text(6);
  run.submittedAt = row.integer(7);
  run.message = row.text(8);
  run.startedAt = row.integer(9);
  if (!row.isNull(10)) run.finishedAt = row.integer(10);
  return run;
}

}  // namespace

bool isClusterRunOver(const std::string& runState) {
  return runState == cluster_state::kDone || runState == cluster_state::kFailed;
}

std::string slurmJobName(const ClusterRun& run) {
  return run.nameStem + "-r" + std::to_string(run.round);
}

namespace {

// The random part tells this contest's jobs from another's on the same cluster, and (given anew
// by renameUnfinishedClusterRuns) from those of the folder a restored copy came from.
std::string freshNameStem(std::int64_t runId) {
  return "tessor-final-" + randomToken().substr(0, 8) + "-" + std::to_string(runId);
}

}  // namespace

std::int64_t insertClusterRun(Database& db, std::int64_t now) {
  Statement(db,
            "INSERT INTO cluster_runs (state, folder, name_stem, started_at) VALUES (?, '', '', ?)")
      .bind(1, cluster_state::kPrepared)
      .bind(2, now)
      .run();
  const std::int64_t id = db.lastInsertId();
  Statement(db, "UPDATE cluster_runs SET folder = ?, name_stem = ? WHERE id = ?")
      .bind(1, std::string(kClusterRunsFolder) + "/run-" + std::to_string(id))
      .bind(2, freshNameStem(id))
      .bind(3, id)
      .run();
  return id;
}

void renameUnfinishedClusterRuns(Database& db) {
  Transaction transaction(db);
  std::vector<std::int64_t> ids;
  {
    Statement rows(db, "SELECT id FROM cluster_runs WHERE state NOT IN (?, ?)");
    rows.bind(1, cluster_state::kDone).bind(2, cluster_state::kFailed);
    while (rows.step()) ids.push_back(rows.integer(0));
  }
  for (const std::int64_t id : ids) {
    Statement(db, "UPDATE cluster_runs SET name_stem = ? WHERE id = ?")
        .bind(1, freshNameStem(id))
        .bind(2, id)
        .run();
  }
  transaction.commit();
}

std::optional<ClusterRun> claimClusterRun(Database& db) {
  Transaction transaction(db);
  std::int64_t id = 0;
  {
    Statement row(db,
                  "SELECT id FROM cluster_runs WHERE driven = 0 AND state NOT IN ('done', "
                  "'failed') ORDER BY id LIMIT 1");
    if (!row.step()) return std::nullopt;
    id = row.integer(0);
  }
  Statement(db, "UPDATE cluster_runs SET driven = 1, attempt = attempt + 1 WHERE id = ?")
      .bind(1, id)
      .run();
  Statement row(db, "SELECT " + std::string(kRunColumns) + " FROM cluster_runs WHERE id = ?");
  if (!row.bind(1, id).step()) return std::nullopt;
  ClusterRun run = runOf(row);
  transaction.commit();
  return run;
}

bool saveClusterRun(Database& db, const ClusterRun& run, std::int64_t now) {
  Transaction transaction(db);
  Statement update(db,
                   "UPDATE cluster_runs SET state = ?, round = ?, slurm_job = ?, submitted_at = ?, "
                   "message = ?, finished_at = ? WHERE id = ? AND attempt = ? AND driven = 1");
  update.bind(1, run.state)
      .bind(2, run.round)
      .bind(3, run.slurmJob)
      .bind(4, run.submittedAt)
      .bind(5, run.message);
  if (isClusterRunOver(run.state)) {
    update.bind(6, now);
  } else {
    update.bindNull(6);
  }
  update.bind(7, run.id).bind(8, run.attempt).run();
  const bool ours = db.changes() == 1;
  transaction.commit();
  return ours;
}

void releaseClusterRuns(Database& db) {
  Transaction transaction(db);
  Statement(db,
            "UPDATE cluster_runs SET driven = 0, attempt = attempt + 1 WHERE state NOT IN "
            "('done', 'failed')")
      .run();
  transaction.commit();
}

std::optional<ClusterRun> latestClusterRun(Database& db) {
  Statement row(
      db, "SELECT " + std::string(kRunColumns) + " FROM cluster_runs ORDER BY id DESC LIMIT 1");
  if (!row.step()) return std::nullopt;
  return runOf(row);
}

bool clusterRunActive(Database& db) {
  const std::optional<ClusterRun> run = latestClusterRun(db);
  return run && !isClusterRunOver(run->state);
}

std::vector<ClusterEntry> clusterRunEntries(Database& db, std::int64_t runId) {
  std::vector<ClusterEntry> entries;
  Statement rows(db,
                 "SELECT j.id, j.attempt, s.id, j.kind, s.language, s.source_file, p.id, "
                 "p.attempt FROM jobs j JOIN submissions s ON s.id = j.submission_id "
                 "JOIN jobs p ON p.submission_id = s.id AND p.kind = 'public' "
                 "WHERE j.cluster_run = ? ORDER BY j.id");
  rows.bind(1, runId);
  while (rows.step()) {
    ClusterEntry entry;
    entry.job = {rows.integer(0), rows.integer(1), rows.integer(2),
                 rows.text(3),    rows.text(4),    rows.text(5)};
    entry.publicJobId = rows.integer(6);
    entry.publicAttempt = rows.integer(7);
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace tessor::contest
