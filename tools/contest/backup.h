#pragma once

// An online backup of a contest folder into one archive, and its restore into a new folder that
// serves the same pages. The database is copied with SQLite's backup API in one step: a snapshot
// of the last committed state, taken while the server goes on (in WAL mode neither waits for the
// other). The files beside it are archived after the snapshot, so every file a row of the
// snapshot names is there: a file is written whole before the row that names it, and never
// changed after. A job the snapshot caught running is taken back by the restored folder's first
// serve, like one a stop left.

#include <cstdint>
#include <filesystem>

namespace tessor::contest {

struct BackupSummary {
  std::int64_t submissions = 0;
  std::int64_t archiveBytes = 0;
};

// Writes ARCHIVE (a tar file: the snapshot, contest.txt, boards/, kit/, sources/, jobs/, logs/)
// through ARCHIVE.part, so that a half-written backup never has the final name.
BackupSummary backupContest(const std::filesystem::path& contestFolder,
                            const std::filesystem::path& archive);

// Unpacks ARCHIVE into NEW_FOLDER (absent or empty), then checks the database and that every
// submission's source is there; on a fault the new folder is removed again.
BackupSummary restoreContest(const std::filesystem::path& archive,
                             const std::filesystem::path& newFolder);

}  // namespace tessor::contest
