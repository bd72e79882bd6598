#include "tools/contest/backup.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "common/runtime_exception.h"
#include "tools/contest/child_process.h"
#include "tools/contest/cluster_run.h"
#include "tools/contest/config.h"
#include "tools/contest/job_queue.h"
#include "tools/contest/schema.h"
#include "tools/contest/storage.h"
#include "tools/tournament/preflight.h"

namespace tessor::contest {
namespace fs = std::filesystem;
using tournament::readStartOf;

namespace {

// What a contest folder holds besides its database; the locks and the WAL files stay behind.
// final/ holds the records and replay pages of a final run on the cluster.
const std::vector<std::string> kArchivedBesideDatabase = {
    kConfigFile, "boards", "kit", kSourcesFolder, "jobs", kClusterRunsFolder, "logs"};
// An archive of every build and record of a contest takes a while; a day is never needed.
constexpr auto kTarTimeLimit = std::chrono::hours(24);

fs::path tarProgram() {
  for (const char* path : {"/usr/bin/tar", "/bin/tar"}) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) return path;
  }
  throw RuntimeException("Nelze najit program tar (/usr/bin/tar)!");
}

// A folder of our own beside `near`, removed again when this goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(const fs::path& near) {
    std::string pattern = near.string() + ".tmp-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw RuntimeException("Nelze vytvorit docasnou slozku vedle '" + near.string() + "'!");
    }
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The whole database in one step of the backup API: one read transaction, one consistent state,
// never restarted by the server's writes meanwhile.
void snapshotDatabase(Database& source, const fs::path& target) {
  Database copy(target);
  sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
  if (backup == nullptr) copy.fail("zaloha databaze");
  const int stepped = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE || finished != SQLITE_OK) copy.fail("zaloha databaze");
}

std::int64_t submissionCount(Database& db) {
  Statement count(db, "SELECT COUNT(*) FROM submissions");
  return count.step() ? count.integer(0) : 0;
}

// tar with its messages in a file of the scratch folder, quoted in the error.
void runTar(const std::vector<std::string>& arguments, const ScratchFolder& scratch,
            bool filesMayChange) {
  std::vector<std::string> argv{tarProgram().string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const fs::path messages = scratch.path() / "tar.txt";
  // Stop signals end tar's group too, and are reported as a failure.
  blockWorkerSignals();
  const ChildOutcome outcome = runChild(argv, scratch.path(), messages, kTarTimeLimit);
  // GNU tar's 1: a file changed while it was read. Only a running job's files change, and no
  // row of the snapshot names them.
  const bool ok = outcome.exitCode == 0 || (filesMayChange && outcome.exitCode == 1);
  if (!ok) {
    std::string said;
    std::error_code error;
    if (fs::exists(messages, error)) said = readStartOf(messages);
    throw RuntimeException("Program tar selhal: " + said);
  }
}

void checkRestored(const fs::path& folder) {
  for (const char* needed : {kConfigFile, kDatabaseFile}) {
    std::error_code error;
    if (!fs::is_regular_file(folder / needed, error)) {
      throw RuntimeException(std::string("V archivu chybi soubor ") + needed +
                             "; neni to zaloha souteze!");
    }
  }
  const std::unique_ptr<Database> db = openContestDatabase(folder);
  Statement integrity(*db, "PRAGMA integrity_check");
  if (!integrity.step() || integrity.text(0) != "ok") {
    throw RuntimeException("Databaze v zaloze je poskozena: " + integrity.text(0));
  }
  Statement sources(*db, "SELECT id, source_file FROM submissions");
  while (sources.step()) {
    std::error_code error;
    if (!fs::is_regular_file(folder / sources.text(1), error)) {
      throw RuntimeException("V zaloze chybi zdrojovy soubor reseni " +
                             std::to_string(sources.integer(0)) + "!");
    }
  }
  const ContestConfig config = loadContestConfig(folder);
  publicBoards(config, folder);
  secretBoards(config, folder);
}

}  // namespace

BackupSummary backupContest(const fs::path& contestFolder, const fs::path& archive) {
  const fs::path target = fs::absolute(archive).lexically_normal();
  const ScratchFolder scratch(target);
  BackupSummary summary;
  {
    const std::unique_ptr<Database> db = openContestDatabase(contestFolder);
    snapshotDatabase(*db, scratch.path() / kDatabaseFile);
    summary.submissions = submissionCount(*db);
  }
  const fs::path part = target.string() + ".part";
  std::vector<std::string> arguments{"--create",    "--file",
                                     part.string(), "--warning=no-file-changed",
                                     "--directory", contestFolder.string()};
  for (const std::string& name : kArchivedBesideDatabase) {
    std::error_code error;
    if (fs::exists(contestFolder / name, error)) arguments.push_back(name);
  }
  arguments.insert(arguments.end(), {"--directory", scratch.path().string(), kDatabaseFile});
  try {
    runTar(arguments, scratch, true);
  } catch (const RuntimeException&) {
    std::error_code error;
    fs::remove(part, error);
    throw;
  }
  fs::rename(part, target);
  summary.archiveBytes = static_cast<std::int64_t>(fs::file_size(target));
  return summary;
}

BackupSummary restoreContest(const fs::path& archive, const fs::path& newFolder) {
  const fs::path source = fs::absolute(archive).lexically_normal();
  const fs::path folder = fs::absolute(newFolder).lexically_normal();
  std::error_code error;
  if (!fs::is_regular_file(source, error)) {
    throw RuntimeException("Zaloha '" + archive.string() + "' neni soubor!");
  }
  if (fs::exists(folder, error) && !fs::is_empty(folder, error)) {
    throw RuntimeException("Slozka '" + folder.string() +
                           "' uz neco obsahuje; obnovte do nove slozky!");
  }
  fs::create_directories(folder, error);
  fs::permissions(folder, fs::perms::owner_all, error);
  if (error) throw RuntimeException("Nelze vytvorit slozku '" + folder.string() + "'!");
  BackupSummary summary;
  try {
    const ScratchFolder scratch(folder);
    runTar(
        {"--extract", "--file", source.string(), "--directory", folder.string(), "--no-same-owner"},
        scratch, false);
    checkRestored(folder);
    const std::unique_ptr<Database> db = openContestDatabase(folder);
    renameUnfinishedClusterRuns(*db);
    summary.submissions = submissionCount(*db);
  } catch (const RuntimeException&) {
    fs::remove_all(folder, error);
    throw;
  }
  summary.archiveBytes = static_cast<std::int64_t>(fs::file_size(source));
  return summary;
}

}  // namespace tessor::contest
