#pragma once

// The contest's pages and JSON API on the HTTP server: every route, the session and CSRF checks,
// and the headers every answer carries. The handlers parse, check the session and call the
// contest's plain functions (accounts, the queue, the pages).

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/contest/config.h"
#include "tools/contest/schema.h"
#include "tools/contest/storage.h"

namespace tessor::contest {

// What every handler needs: the contest's settings, and a database connection of the calling
// thread (SQLite connections are not shared between threads).
struct Contest {
  std::filesystem::path folder;
  ContestConfig config;
  std::vector<std::string> publicBoardNames;
  std::vector<std::string> secretBoardNames;
  bool secureCookies = false;
  Database& db() const {
    thread_local std::unique_ptr<Database> connection;
    thread_local const Contest* owner = nullptr;
    if (!connection || owner != this) {
      connection = openContestDatabase(folder);
      owner = this;
    }
    return *connection;
  }
};

// Larger than any source the contest takes, so that the limit's own message is shown.
inline constexpr std::size_t kLargestRequest = 4 * 1024 * 1024;

// The security headers every answer gets (the policy, nosniff, no framing), errors included.
void secureHeaders(httplib::Response& res);

// The routes with the state they keep between requests (the log-in throttle, the leaderboard's
// cache), installed on the server for as long as the returned object lives.
class ContestRoutes;
std::shared_ptr<ContestRoutes> installRoutes(httplib::Server& server, const Contest& contest);

}  // namespace tessor::contest
