#pragma once

// The database's schema and its upgrades, in order. PRAGMA user_version holds the version a file
// is at; opening a contest upgrades it in place, one step at a time, each step in a transaction.

#include <filesystem>
#include <memory>

#include "tools/contest/storage.h"

namespace tessor::contest {

// The version the steps lead to.
int schemaVersion();

// Applies the steps past the file's version up to `version` (an older file, for the test of the
// upgrade); refuses a file of a newer version than this program.
void upgradeSchema(Database& db, int version = schemaVersion());

// The contest folder's database, in WAL mode (readers never wait for the workers' writes, and a
// stop at any moment leaves the last committed state), upgraded.
std::unique_ptr<Database> openContestDatabase(const std::filesystem::path& contestFolder);

}  // namespace tessor::contest
