#pragma once

// The contest's database: SQLite in the contest folder, in WAL mode, reached only through
// prepared statements. One Database per thread or process; SQLite's own locking keeps the
// server's threads and the workers apart, and a write waits for another instead of failing.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessor::contest {

class Database;

// One prepared statement. Values are bound by position (1-based) and never pasted into SQL.
class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view value);
  Statement& bindNull(int index);

  // True while there is a row to read; false once the statement is done.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  std::int64_t integer(int column) const;
  std::string text(int column) const;
  bool isNull(int column) const;

 private:
  Database& db_;
  sqlite3_stmt* statement_ = nullptr;
};

class Database {
 public:
  explicit Database(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* handle() { return db_; }
  // Runs SQL without parameters (the schema, pragmas, BEGIN and COMMIT).
  void execute(std::string_view sql);
  std::int64_t lastInsertId();
  int changes();
  [[noreturn]] void fail(const std::string& what);

 private:
  sqlite3* db_ = nullptr;
  std::string file_;
};

// Every state change is one of these: BEGIN IMMEDIATE takes the write lock at once, so two
// workers that claim a job never both read it as free; the destructor rolls back what was not
// committed.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

// The database file of a contest folder, opened in WAL mode with its schema upgraded in place to
// the newest version (schema.cpp).
inline constexpr char kDatabaseFile[] = "contest.sqlite";

}  // namespace tessor::contest
