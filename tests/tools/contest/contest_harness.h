#pragma once

// A contest folder with its real server for end-to-end tests: tessor_contest init and users in a
// fresh temporary folder, the server on a free port of 127.0.0.1 stopped by its pid, a visitor
// that keeps its cookies as a browser does, and a raw socket for requests no client library sends.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace contest_harness {

// The rows of one query on the contest's database, each row's columns joined by '|'.
std::vector<std::string> query(const std::filesystem::path& database, const std::string& sql);

bool sandboxWorks();

// The accounts every harness contest has: alice, bob, carol, dave and the organiser org.
inline constexpr char kAccounts[] =
    "login,name,role\nalice,Alice Novakova\nbob,Bob <b>Tucny</b>\ncarol,Carol\ndave,Dave\n"
    "org,Organizator,organiser\n";

class Contest {
 public:
  // The default contest with 10 moves on seeds 1-2, no wait between submissions, and the extra
  // settings appended.
  explicit Contest(const std::string& extraSettings = "", const std::string& accounts = kAccounts);
  ~Contest();

  testing_support::RunResult run(const std::vector<std::string>& args);
  void start(int workers = 1, const std::vector<std::string>& more = {});
  // SIGTERM: the server stops its workers and ends; SIGKILL: it ends at once.
  void stop(int signal = SIGTERM);
  bool running() const;

  int port() const { return port_; }
  const std::string& password(const std::string& login) { return passwords_[login]; }
  const std::filesystem::path& folder() const { return folder_; }
  // The temporary folder that holds the contest folder, for what a test writes beside it.
  const testing_support::TempDir& dir() const { return dir_; }
  std::vector<std::string> db(const std::string& sql) const {
    return query(folder_ / "contest.sqlite", sql);
  }
  // The server's output and every worker's log.
  std::string serverOutput() const;

 private:
  testing_support::TempDir dir_{"tessor-contest"};
  std::filesystem::path folder_ = dir_ / "soutez";
  std::map<std::string, std::string> passwords_;
  pid_t pid_ = -1;
  int port_ = 0;
  int starts_ = 0;
};

struct Page {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
};

// One visitor: a client with its own cookies, as a browser keeps them.
class Visitor {
 public:
  explicit Visitor(int port);

  Page get(const std::string& path, const httplib::Headers& more = {});
  Page post(const std::string& path, const httplib::Params& params,
            const httplib::Headers& more = {});
  Page postForm(const std::string& path, const httplib::MultipartFormDataItems& items);
  Page api(const std::string& method, const std::string& path, const std::string& token,
           const std::string& body = "", const std::string& type = "text/plain");

  // The CSRF token of the last page's forms.
  std::string csrf() const;
  void logIn(const std::string& login, const std::string& password);
  // A fresh log-in form and a post of the pair to it; the answer's status.
  int tryLogIn(const std::string& login, const std::string& password);
  // Hands in a source through the submit form under a file name; the new submission's id, or 0.
  long submit(const std::string& language, const std::string& source,
              const std::string& fileName = "player");
  // Hands in a source pasted into the submit form's text field; the id, or 0.
  long paste(const std::string& language, const std::string& source);
  std::string newApiToken();

  const std::map<std::string, std::string>& cookies() const { return cookies_; }
  std::map<std::string, std::string>& cookies() { return cookies_; }
  const std::vector<std::string>& setCookies() const { return setCookies_; }

 private:
  long submitted(const httplib::MultipartFormDataItems& items);
  httplib::Headers cookieHeader(const httplib::Headers& more = {}) const;
  Page keep(httplib::Result result, bool remember = true);

  httplib::Client client_;
  std::map<std::string, std::string> cookies_;
  std::vector<std::string> setCookies_;
  Page last_;
};

std::string jobState(const Contest& contest, long submission, const std::string& kind = "public");
bool judged(const std::string& state);
// The states a job passed, in order, as "state" or "playing N/M".
std::vector<std::string> history(const Contest& contest, long submission,
                                 const std::string& kind = "public");
void waitUntilJudged(const Contest& contest, const std::vector<long>& submissions,
                     const std::string& kind = "public");

// A connection to the server from a source address of the loopback (127.0.0.2 is another
// machine to the server), for bytes as they are written.
class RawConnection {
 public:
  RawConnection(int port, const std::string& source = "127.0.0.1");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False once the server has closed the connection.
  bool send(std::string_view bytes);
  // What the server sends until it closes or is silent for the timeout.
  std::string receive(std::chrono::milliseconds silence);

 private:
  int fd_ = -1;
};

// A whole request on a fresh connection; the answer as bytes.
std::string exchange(int port, const std::string& request, const std::string& source = "127.0.0.1",
                     std::chrono::milliseconds silence = std::chrono::milliseconds(5000));
// The status of an HTTP answer's first line, 0 without one.
int statusOf(const std::string& answer);

// A log-in from the source address, as a browser there would do it: the form, then the post
// (with the extra header lines, each ending in CRLF).
int logInFrom(int port, const std::string& source, const std::string& login,
              const std::string& password, const std::string& extraHeaders = "");

}  // namespace contest_harness
