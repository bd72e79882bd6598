#pragma once

// `tessor_contest serve`: the web server (cpp-httplib) and the worker processes beside it.

#include <filesystem>
#include <string>

namespace tessor::contest {

struct ServeOptions {
  std::filesystem::path folder;  // absolute, without links
  std::string host = "127.0.0.1";
  int port = 8080;
  int workers = 1;
  bool secureCookies = false;     // behind a TLS proxy: the cookies go over HTTPS only
  std::filesystem::path program;  // this program, to start the workers with
};

// Takes back the jobs a stop left running, starts the workers, serves until SIGTERM, SIGINT or
// SIGHUP, then stops the workers (their running jobs go back to the queue on the next start).
int serveContest(const ServeOptions& options);

}  // namespace tessor::contest
