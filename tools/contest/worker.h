#pragma once

// A worker: a process of its own (`tessor_contest work DIR`, started by the server) that takes
// jobs from the queue one at a time and judges each: the build in the sandbox, the pre-flight,
// then every match through the tournament's runner, each turn in the sandbox.

#include <filesystem>

namespace tessor::contest {

// The jobs' folders, beside the database: jobs/job-ID-ATTEMPT/ with src/ (a copy of the source,
// the only file of the contest a build sees), build/, build-log.txt, preflight/ and play/ (each a
// tournament folder of one player).
inline constexpr char kJobsFolder[] = "jobs";

// Held shared by every worker for its whole life (workers.lock in the contest folder): a server
// that starts takes it exclusively first, so that the workers of a server stopped a moment ago
// have gone before it takes back the jobs they left.
inline constexpr char kWorkersLockFile[] = "workers.lock";

// Opens the lock file and takes it, shared or exclusive, waiting; the descriptor holds it until
// it is closed, and is closed on exec.
int lockWorkers(const std::filesystem::path& contestFolder, bool exclusive);

// Works the queue until SIGTERM, SIGINT or SIGHUP (or the server's end, which sends SIGTERM).
// The judge, the sandbox and tessor_replay are found beside this program, or in its build tree.
void runWorker(const std::filesystem::path& contestFolder);

}  // namespace tessor::contest
