#include "tests/tools/contest/contest_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>

#include "tests/support/files.h"

namespace contest_harness {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::readFile;
using testing_support::RunResult;
using testing_support::writeFile;

std::vector<std::string> query(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << database;
    return rows;
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
  }
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      const unsigned char* text = sqlite3_column_text(statement, c);
      row += (c == 0 ? "" : "|") + std::string(text ? reinterpret_cast<const char*>(text) : "");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

bool sandboxWorks() {
  static const bool works = [] {
    testing_support::TempDir dir;
    return testing_support::runProgram({TESSOR_SANDBOX_PATH, "--check"}, dir.path()).exitStatus ==
           0;
  }();
  return works;
}

Contest::Contest(const std::string& extraSettings, const std::string& accounts) {
  run({"init", folder_.string()});
  std::string config = readFile(folder_ / "contest.txt");
  config = std::regex_replace(config, std::regex("moves = 100"), "moves = 10");
  config = std::regex_replace(config, std::regex("public_seeds = 1-5"), "public_seeds = 1-2");
  config = std::regex_replace(config, std::regex("submit_interval_seconds = 60"),
                              "submit_interval_seconds = 0");
  writeFile(folder_ / "contest.txt", config + extraSettings);
  writeFile(dir_ / "ucty.csv", accounts);
  const RunResult added = run({"users", folder_.string(), "--add", (dir_ / "ucty.csv").string()});
  std::smatch match;
  std::string rest = added.out;
  while (std::regex_search(rest, match, std::regex("([a-z]+),([A-Za-z0-9]{12,})\n"))) {
    passwords_[match[1]] = match[2];
    rest = match.suffix();
  }
  const auto lines = static_cast<std::size_t>(std::count(accounts.begin(), accounts.end(), '\n'));
  EXPECT_EQ(passwords_.size(), lines - 1) << added.out;  // every account but the header line
}

Contest::~Contest() {
  if (pid_ > 0) stop(SIGKILL);
}

RunResult Contest::run(const std::vector<std::string>& args) {
  std::vector<std::string> argv{TESSOR_CONTEST_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult result = testing_support::runProgram(argv, dir_.path());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  return result;
}

void Contest::start(int workers, const std::vector<std::string>& more) {
  const std::string number = std::to_string(++starts_);
  const fs::path out = dir_ / ("serve-" + number + ".out");
  std::vector<std::string> argv{
      TESSOR_CONTEST_PATH, "serve",     folder_.string(),       "--listen",
      "127.0.0.1:0",       "--workers", std::to_string(workers)};
  argv.insert(argv.end(), more.begin(), more.end());
  pid_ = testing_support::startInBackground(argv, dir_.path(), out,
                                            dir_ / ("serve-" + number + ".err"));
  std::smatch match;
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        const std::string text = readFile(out);
        if (!std::regex_search(text, match, std::regex("http://127\\.0\\.0\\.1:(\\d+)/"))) {
          return false;
        }
        port_ = std::stoi(match[1]);
        return true;
      },
      20s))
      << readFile(dir_ / ("serve-" + number + ".err"));
}

void Contest::stop(int signal) {
  kill(pid_, signal);
  const std::optional<int> status = testing_support::waitForChild(pid_, 60s);
  pid_ = -1;
  ASSERT_TRUE(status);
  if (signal == SIGTERM) {
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }
}

bool Contest::running() const {
  int status = 0;
  return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
}

std::string Contest::serverOutput() const {
  std::string text;
  for (int i = 1; i <= starts_; ++i) {
    text += readFile(dir_ / ("serve-" + std::to_string(i) + ".out"));
    text += readFile(dir_ / ("serve-" + std::to_string(i) + ".err"));
  }
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_ / "logs", error)) {
    text += readFile(entry.path());
  }
  return text;
}

Visitor::Visitor(int port) : client_("127.0.0.1", port) { client_.set_read_timeout(60, 0); }

Page Visitor::get(const std::string& path, const httplib::Headers& more) {
  return keep(client_.Get(path.c_str(), cookieHeader(more)));
}

Page Visitor::post(const std::string& path, const httplib::Params& params,
                   const httplib::Headers& more) {
  return keep(client_.Post(path.c_str(), cookieHeader(more), params));
}

Page Visitor::postForm(const std::string& path, const httplib::MultipartFormDataItems& items) {
  return keep(client_.Post(path.c_str(), cookieHeader(), items));
}

Page Visitor::api(const std::string& method, const std::string& path, const std::string& token,
                  const std::string& body, const std::string& type) {
  httplib::Headers headers{{"Authorization", "Bearer " + token}};
  httplib::Result result = method == "GET" ? client_.Get(path.c_str(), headers)
                                           : client_.Post(path.c_str(), headers, body, type);
  return keep(std::move(result), false);
}

std::string Visitor::csrf() const {
  std::smatch match;
  if (!std::regex_search(last_.body, match, std::regex("name=\"csrf\" value=\"([0-9a-f]{64})\""))) {
    return "";
  }
  return match[1];
}

void Visitor::logIn(const std::string& login, const std::string& password) {
  ASSERT_EQ(tryLogIn(login, password), 303) << last_.body;
  ASSERT_TRUE(cookies_.count("sessao"));
}

int Visitor::tryLogIn(const std::string& login, const std::string& password) {
  get("/prihlaseni");
  return post("/prihlaseni", {{"csrf", csrf()}, {"login", login}, {"password", password}}).status;
}

long Visitor::submit(const std::string& language, const std::string& source,
                     const std::string& fileName) {
  get("/odevzdat");
  return submitted(
      {{"csrf", csrf(), "", ""}, {"language", language, "", ""}, {"file", source, fileName, ""}});
}

long Visitor::paste(const std::string& language, const std::string& source) {
  get("/odevzdat");
  return submitted(
      {{"csrf", csrf(), "", ""}, {"language", language, "", ""}, {"source", source, "", ""}});
}

long Visitor::submitted(const httplib::MultipartFormDataItems& items) {
  const Page page = postForm("/odevzdat", items);
  std::smatch match;
  const std::string location = page.header("Location");
  if (page.status != 303 || !std::regex_match(location, match, std::regex("/reseni/(\\d+)"))) {
    return 0;
  }
  return std::stol(match[1]);
}

std::string Visitor::newApiToken() {
  get("/token");
  const Page page = post("/token", {{"csrf", csrf()}});
  std::smatch match;
  if (!std::regex_search(page.body, match, std::regex("<pre>([0-9a-f]{64})</pre>"))) return "";
  return match[1];
}

httplib::Headers Visitor::cookieHeader(const httplib::Headers& more) const {
  httplib::Headers headers = more;
  std::string header;
  for (const auto& [name, value] : cookies_) header += name + "=" + value + "; ";
  if (!header.empty()) headers.emplace("Cookie", header);
  return headers;
}

Page Visitor::keep(httplib::Result result, bool remember) {
  Page page;
  if (!result) {
    ADD_FAILURE() << "no answer from the server";
    return page;
  }
  page.status = result->status;
  page.body = result->body;
  page.headers = result->headers;
  for (const auto& [name, value] : result->headers) {
    if (name != "Set-Cookie") continue;
    setCookies_.push_back(value);
    const std::size_t equals = value.find('=');
    const std::size_t end = value.find(';');
    const std::string cookieName = value.substr(0, equals);
    const std::string cookieValue = value.substr(equals + 1, end - equals - 1);
    if (value.find("Max-Age=0") != std::string::npos) {
      cookies_.erase(cookieName);
    } else {
      cookies_[cookieName] = cookieValue;
    }
  }
  if (remember) last_ = page;
  return page;
}

std::string jobState(const Contest& contest, long submission, const std::string& kind) {
  const std::vector<std::string> rows =
      contest.db("SELECT state FROM jobs WHERE submission_id = " + std::to_string(submission) +
                 " AND kind = '" + kind + "'");
  return rows.empty() ? "" : rows[0];
}

bool judged(const std::string& state) {
  return state == "done" || state == "build_error" || state == "refused" || state == "failed";
}

std::vector<std::string> history(const Contest& contest, long submission, const std::string& kind) {
  std::vector<std::string> states;
  for (const std::string& row : contest.db(
           "SELECT e.state, e.matches_done, e.matches_total FROM job_events e JOIN jobs j ON j.id "
           "= e.job_id WHERE j.submission_id = " +
           std::to_string(submission) + " AND j.kind = '" + kind + "' ORDER BY e.id")) {
    const std::size_t bar = row.find('|');
    const std::string state = row.substr(0, bar);
    if (state == "playing") {
      const std::string counts = row.substr(bar + 1);
      states.push_back("playing " + counts.substr(0, counts.find('|')) + "/" +
                       counts.substr(counts.find('|') + 1));
    } else {
      states.push_back(state);
    }
  }
  return states;
}

void waitUntilJudged(const Contest& contest, const std::vector<long>& submissions,
                     const std::string& kind) {
  for (const long id : submissions) {
    EXPECT_TRUE(
        testing_support::eventually([&] { return judged(jobState(contest, id, kind)); }, 180s))
        << "submission " << id << " is still " << jobState(contest, id, kind);
  }
}

RawConnection::RawConnection(int port, const std::string& source) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string RawConnection::receive(std::chrono::milliseconds silence) {
  std::string answer;
  for (;;) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(silence.count())) <= 0) return answer;
    char buffer[65536];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return answer;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string exchange(int port, const std::string& request, const std::string& source,
                     std::chrono::milliseconds silence) {
  RawConnection connection(port, source);
  if (!connection.connected()) return "";
  connection.send(request);
  return connection.receive(silence);
}

int statusOf(const std::string& answer) {
  std::smatch match;
  if (!std::regex_search(answer, match, std::regex("^HTTP/1\\.[01] (\\d{3})"))) return 0;
  return std::stoi(match[1]);
}

namespace {

std::string formEncoded(const std::string& text) {
  std::string encoded;
  for (const char ch : text) {
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      encoded += ch;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(ch));
      encoded += escaped;
    }
  }
  return encoded;
}

}  // namespace

int logInFrom(int port, const std::string& source, const std::string& login,
              const std::string& password, const std::string& extraHeaders) {
  const std::string form = exchange(
      port, "GET /prihlaseni HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", source, 10000ms);
  std::smatch cookie;
  std::smatch token;
  if (!std::regex_search(form, cookie, std::regex("Set-Cookie: prihlaseni=([0-9a-f]{64})")) ||
      !std::regex_search(form, token, std::regex("name=\"csrf\" value=\"([0-9a-f]{64})\""))) {
    ADD_FAILURE() << "no log-in form: " << form.substr(0, 300);
    return 0;
  }
  const std::string body = "csrf=" + token[1].str() + "&login=" + formEncoded(login) +
                           "&password=" + formEncoded(password);
  return statusOf(exchange(port,
                           "POST /prihlaseni HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                               extraHeaders + "Cookie: prihlaseni=" + cookie[1].str() +
                               "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                               "Content-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body,
                           source, 30000ms));
}

}  // namespace contest_harness
