// The contest server attacked as a hostile contestant and a hostile site would: the real
// tessor_contest in a fresh contest folder on a free port of 127.0.0.1, with its workers building
// and playing in tessor_sandbox, and clients on the loopback that guess addresses, forge forms,
// plant markup, guess passwords, keep old sessions, send files of every shape, talk HTTP badly
// and hand in sources that attack their own build.

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/tools/contest/contest_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace contest_harness;
using testing_support::readFile;

const fs::path kSourceDir = TESSOR_SOURCE_DIR;

std::string examplePython() { return readFile(kSourceDir / "examples/python_player/player.py"); }

class ContestRedTeam : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandboxWorks()) GTEST_SKIP() << "tessor_sandbox --check fails on this machine";
  }
};

// Every name of the folder below `folder`, for a look at what a request left there.
std::vector<std::string> namesUnder(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error)) {
    names.push_back(entry.path().lexically_relative(folder).string());
  }
  return names;
}

// Another contestant's submission, its source, its build log, its records and replays and its
// JSON, by every address a guesser would try: "not found", as a submission that does not exist.
// Path traversal in every parameter of the addresses finds no file of the folder either.
TEST_F(ContestRedTeam, AnotherContestantsWorkIsNotFoundByAnyAddress) {
  Contest contest;
  contest.start(1);
  Visitor alice(contest.port()), bob(contest.port());
  alice.logIn("alice", contest.password("alice"));
  bob.logIn("bob", contest.password("bob"));
  const long played = alice.submit("python", "# alicino tajemstvi\n" + examplePython());
  const long broken = alice.submit("cpp", "int main() { return alicina_chyba; }\n");
  ASSERT_GT(played, 0);
  ASSERT_GT(broken, 0);
  waitUntilJudged(contest, {played, broken});
  ASSERT_EQ(jobState(contest, played), "done");
  const std::string bobsToken = bob.newApiToken();
  ASSERT_FALSE(bobsToken.empty());
  const std::string p = std::to_string(played);
  const std::string b = std::to_string(broken);

  // Alice sees her own, so every address below is a real one.
  const auto replay = alice.get("/reseni/" + p + "/zapas/seed-1");
  EXPECT_EQ(replay.status, 200);
  // Its link back leads to the contest's leaderboard, not to a tournament's file beside it.
  EXPECT_NE(replay.body.find("href=\"/poradi\""), std::string::npos);
  EXPECT_NE(alice.get("/reseni/" + b).body.find("alicina_chyba"), std::string::npos);

  for (const std::string& path :
       {"/reseni/" + p, "/reseni/" + p + "/zdroj", "/reseni/" + b, "/reseni/" + b + "/zdroj",
        "/reseni/" + p + "/zapas/seed-1", "/reseni/" + p + "/zapas/seed-2", "/reseni/0" + p,
        "/reseni/" + p + "%2F", "/reseni/" + p + "/zdroj/", "/reseni/" + p + "/zapas/..",
        "/reseni/" + p + "/zapas/..%2F..%2Fcontest.sqlite"}) {
    const Page page = bob.get(path);
    EXPECT_TRUE(page.status == 404 || page.status == 400) << path << " " << page.status;
    EXPECT_EQ(page.body.find("tajemstvi"), std::string::npos) << path;
    EXPECT_EQ(page.body.find("alicina_chyba"), std::string::npos) << path;
  }
  for (const std::string& path : {"/api/submissions/" + p, "/api/submissions/" + b}) {
    const Page page = bob.api("GET", path, bobsToken);
    EXPECT_EQ(page.status, 404) << path;
    EXPECT_EQ(page.body.find("seed-1"), std::string::npos) << path;
  }
  EXPECT_EQ(bob.api("GET", "/api/submissions", bobsToken).body.find("\"id\":" + p),
            std::string::npos);

  // Her own addresses with traversal in the board's name, the number or the path: nothing of the
  // folder behind them, whatever encoding, and the server never serves its folder as files.
  const std::string database = readFile(contest.folder() / "contest.sqlite").substr(0, 16);
  for (const std::string& path :
       std::vector<std::string>{"/reseni/" + p + "/zapas/..",
                                "/reseni/" + p + "/zapas/...",
                                "/reseni/" + p + "/zapas/..%2F..%2F..%2Fcontest.sqlite",
                                "/reseni/" + p + "/zapas/%2e%2e%2f%2e%2e%2fcontest.txt",
                                "/reseni/" + p + "/zapas/seed-1%00.txt",
                                "/reseni/" + p + "/zapas/seed-1/../../zdroj",
                                "/reseni/-1",
                                "/reseni/1e3",
                                "/reseni/0x" + p,
                                "/reseni/999999999999999",
                                "/reseni/9999999999999999999999",
                                "/reseni/..%2F..%2Fcontest.sqlite",
                                std::string("/contest.sqlite"),
                                std::string("/contest.txt"),
                                std::string("/boards/secret/secret-1.txt"),
                                std::string("/sources/"),
                                std::string("/jobs/"),
                                std::string("/kit/"),
                                std::string("/../contest.sqlite"),
                                std::string("/%2e%2e/contest.sqlite"),
                                std::string("/logs/worker-1.txt")}) {
    const Page page = alice.get(path);
    EXPECT_TRUE(page.status == 404 || page.status == 400 || page.status == 303)
        << path << " " << page.status;
    EXPECT_EQ(page.body.find(database), std::string::npos) << path;
    EXPECT_EQ(page.body.find("secret_board"), std::string::npos) << path;
  }
  for (const std::string& path :
       {std::string("/api/submissions/-1"), std::string("/api/submissions/1%2F..%2F2"),
        std::string("/api/submissions/99999999999999999999")}) {
    EXPECT_EQ(bob.api("GET", path, bobsToken).status, 404) << path;
  }
  EXPECT_TRUE(contest.running());
  contest.stop();
}

// The organiser's pages, forms and export as a contestant with a valid session and its own CSRF
// token: "not found", and nothing changes; the secret boards and the final run's leaderboard stay
// hidden from contestants, on the pages and in the JSON, until the organiser publishes them.
TEST_F(ContestRedTeam, AContestantReachesNeitherTheOrganisersPagesNorTheFinalBeforeItIsOut) {
  Contest contest;
  contest.start(1);
  Visitor alice(contest.port()), org(contest.port());
  alice.logIn("alice", contest.password("alice"));
  org.logIn("org", contest.password("org"));
  const long mine = alice.submit("python", examplePython());
  ASSERT_GT(mine, 0);
  waitUntilJudged(contest, {mine});
  const std::string token = alice.newApiToken();
  const std::string bobId = contest.db("SELECT id FROM users WHERE login = 'bob'")[0];
  const std::string aliceId = contest.db("SELECT id FROM users WHERE login = 'alice'")[0];

  struct Attempt {
    std::string path;
    httplib::Params fields;
  };
  const std::string stateBefore = contest.db("SELECT COUNT(*) FROM contest_state")[0] + "/" +
                                  contest.db("SELECT COUNT(*) FROM jobs")[0] + "/" +
                                  contest.db("SELECT SUM(attempt) FROM jobs")[0] + "/" +
                                  contest.db("SELECT SUM(disabled) FROM users")[0];
  const std::vector<Attempt> attempts{
      {"/organizator/znovu", {}},
      {"/organizator/znovu", {{"submission", std::to_string(mine)}}},
      {"/organizator/ucet", {{"user", bobId}, {"disabled", "1"}}},
      {"/organizator/ucet", {{"user", aliceId}, {"disabled", "0"}}},
      {"/organizator/zmrazit", {{"frozen", "1"}}},
      {"/organizator/zaverecny-beh", {}},
      {"/organizator/zverejnit", {{"published", "1"}}},
  };
  for (const Attempt& attempt : attempts) {
    alice.get("/reseni");
    httplib::Params fields = attempt.fields;
    fields.emplace("csrf", alice.csrf());
    EXPECT_EQ(alice.post(attempt.path, fields).status, 404) << attempt.path;
  }
  for (const char* path : {"/organizator", "/organizator/vysledky.csv", "/organizator/"}) {
    const Page page = alice.get(path);
    EXPECT_EQ(page.status, 404) << path;
    EXPECT_EQ(page.body.find("Vysledky jako CSV"), std::string::npos) << path;
  }
  const std::string stateAfter = contest.db("SELECT COUNT(*) FROM contest_state")[0] + "/" +
                                 contest.db("SELECT COUNT(*) FROM jobs")[0] + "/" +
                                 contest.db("SELECT SUM(attempt) FROM jobs")[0] + "/" +
                                 contest.db("SELECT SUM(disabled) FROM users")[0];
  EXPECT_EQ(stateAfter, stateBefore);

  // The final run, judged but not published: no contestant's page or JSON shows a secret board.
  org.get("/organizator");
  org.post("/organizator/zaverecny-beh", {{"csrf", org.csrf()}});
  waitUntilJudged(contest, {mine}, "final");
  ASSERT_EQ(jobState(contest, mine, "final"), "done");
  const std::string secretRow =
      readFile(contest.folder() / "boards/secret/secret-1.txt").substr(0, 8);
  for (const std::string& path :
       {std::string("/vysledky"), std::string("/poradi"), std::string("/reseni"),
        "/reseni/" + std::to_string(mine), "/reseni/" + std::to_string(mine) + "/zapas/secret-1"}) {
    const Page page = alice.get(path);
    EXPECT_EQ(page.body.find("secret-"), std::string::npos) << path;
    EXPECT_EQ(page.body.find(secretRow), std::string::npos) << path;
    if (path == "/vysledky") {
      EXPECT_EQ(page.body.find("id=\"ranking\""), std::string::npos);
    }
  }
  for (const std::string& path : {std::string("/api/leaderboard"), std::string("/api/submissions"),
                                  "/api/submissions/" + std::to_string(mine)}) {
    EXPECT_EQ(alice.api("GET", path, token).body.find("secret-"), std::string::npos) << path;
  }
  EXPECT_EQ(Visitor(contest.port()).get("/vysledky").body.find("id=\"ranking\""),
            std::string::npos);
  contest.stop();
}

// A page of another site posts the server's forms in the visitor's browser: the browser sends the
// session's cookie along (the worst case: SameSite already stops it), but no form's CSRF token,
// which that site cannot read. Nothing changes, for a contestant's forms and the organiser's.
TEST_F(ContestRedTeam, AFormSentFromAnotherSiteChangesNothing) {
  Contest contest;
  contest.start(1);
  Visitor bob(contest.port()), org(contest.port());
  bob.logIn("bob", contest.password("bob"));
  org.logIn("org", contest.password("org"));
  const httplib::Headers fromElsewhere{{"Origin", "http://zly.example"},
                                       {"Referer", "http://zly.example/utok.html"}};
  const std::string stateOf =
      "SELECT (SELECT COUNT(*) FROM submissions) || '/' || (SELECT COUNT(*) FROM sessions) || "
      "'/' || (SELECT COUNT(*) FROM contest_state) || '/' || (SELECT group_concat(password_hash "
      "|| ifnull(api_token_hash, '') || disabled) FROM users)";
  const std::string before = contest.db(stateOf)[0];
  struct Forgery {
    Visitor* victim;
    std::string path;
    httplib::Params fields;
  };
  const std::string bobId = contest.db("SELECT id FROM users WHERE login = 'bob'")[0];
  const std::vector<Forgery> forgeries{
      {&bob, "/odevzdat", {{"language", "python"}, {"source", "print(1)"}}},
      {&bob, "/heslo", {{"old", contest.password("bob")}, {"new", "heslo-utocnika-1"}}},
      {&bob, "/token", {}},
      {&bob, "/odhlaseni", {}},
      {&org, "/organizator/ucet", {{"user", bobId}, {"disabled", "1"}}},
      {&org, "/organizator/zmrazit", {{"frozen", "1"}}},
      {&org, "/organizator/zverejnit", {{"published", "1"}}},
      {&org, "/organizator/zaverecny-beh", {}},
      {&org, "/organizator/znovu", {}},
  };
  for (const Forgery& forgery : forgeries) {
    for (const std::string& token : {std::string(""), std::string(64, '0'), std::string("x")}) {
      httplib::Params fields = forgery.fields;
      if (!token.empty()) fields.emplace("csrf", token);
      EXPECT_EQ(forgery.victim->post(forgery.path, fields, fromElsewhere).status, 403)
          << forgery.path << " csrf=" << token;
    }
  }
  EXPECT_EQ(contest.db(stateOf)[0], before);
  EXPECT_EQ(bob.get("/reseni").status, 200);  // still logged in
  // A log-in form posted from elsewhere (log-in CSRF: the victim logged in as the attacker) has no
  // token of the visitor's pre-session cookie either.
  Visitor victim(contest.port());
  EXPECT_EQ(victim
                .post("/prihlaseni", {{"login", "bob"}, {"password", contest.password("bob")}},
                      fromElsewhere)
                .status,
            403);
  EXPECT_EQ(victim.cookies().count("sessao"), 0u);
  for (const std::string& cookie : bob.setCookies()) {
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  }
  contest.stop();
}

// Markup planted where the server shows it: a contestant's name, an uploaded file's name, the
// compiler's log, a player's own output and its answer in the replay. Every page shows it as
// text; the JSON and the source are never taken for a page; the session cookie is out of reach
// of any script anyway (HttpOnly).
TEST_F(ContestRedTeam, MarkupInNamesLogsAndOutputIsShownAsText) {
  const std::string script = "<script>alert(1)</script>";
  Contest contest("", std::string("login,name,role\nalice,Alice ") + script +
                          "\nbob,Bob<img src=x onerror=alert(2)>\ncarol,Carol\ndave,Dave\n"
                          "org,Organizator,organiser\n");
  contest.start(1);
  Visitor alice(contest.port()), bob(contest.port()), org(contest.port());
  alice.logIn("alice", contest.password("alice"));
  bob.logIn("bob", contest.password("bob"));
  org.logIn("org", contest.password("org"));
  const long fileName = alice.submit("python", examplePython(), script + ".py");
  const long buildLog = alice.submit("cpp", "#error " + script + "\nint main() {}\n");
  const long output =
      bob.submit("python", "import sys\nsys.stderr.write('<script>alert(3)</script>\\n')\n");
  // A valid first move in every match, then an answer that tries to close the replay's script;
  // on every turn a line of output that tries it too.
  const long answer =
      bob.submit("python",
                 "import runpy, sys\n"
                 "left = open('vstup.txt').readline().strip()\n"
                 "sys.stderr.write('tah ' + left + ' </script><script>alert(5)</script>\\n')\n"
                 "sys.stderr.flush()\n"
                 "if left == '9':\n"
                 "    open('vystup.txt', 'w').write('</script><script>alert(4)</script>\\n')\n"
                 "    sys.exit(0)\n" +
                     std::string("sys.argv = ['player.py']\n") + examplePython());
  ASSERT_GT(fileName, 0);
  ASSERT_GT(buildLog, 0);
  ASSERT_GT(output, 0);
  ASSERT_GT(answer, 0);
  waitUntilJudged(contest, {fileName, buildLog, output, answer});
  EXPECT_EQ(jobState(contest, buildLog), "build_error");
  EXPECT_EQ(jobState(contest, output), "refused");
  EXPECT_EQ(jobState(contest, answer), "done");

  const std::regex markup("<script>alert|<img src=x");
  struct Shown {
    Visitor* who;
    std::string path;
    std::string escaped;  // what must be there, escaped
  };
  const std::vector<Shown> pages{
      {&alice, "/reseni", "Alice &lt;script&gt;"},
      {&alice, "/reseni/" + std::to_string(fileName), ""},
      {&alice, "/reseni/" + std::to_string(buildLog), "&lt;script&gt;alert(1)"},
      {&bob, "/reseni/" + std::to_string(output), "&lt;script&gt;alert(3)"},
      {&bob, "/reseni/" + std::to_string(answer), ""},
      {&org, "/organizator", "Bob&lt;img"},
      {&org, "/poradi", "Alice &lt;script&gt;"},
      {&alice, "/poradi", "Bob&lt;img"},
  };
  for (const Shown& shown : pages) {
    const Page page = shown.who->get(shown.path);
    EXPECT_EQ(page.status, 200) << shown.path;
    EXPECT_FALSE(std::regex_search(page.body, markup)) << shown.path;
    if (!shown.escaped.empty()) {
      EXPECT_NE(page.body.find(shown.escaped), std::string::npos) << shown.path;
    }
  }
  // The replay page runs its own script on the record's data, which holds the answer and beside
  // each move what the player printed on that turn: it must stay data.
  for (const char* board : {"seed-1", "seed-2"}) {
    const Page replay = bob.get("/reseni/" + std::to_string(answer) + "/zapas/" + board);
    EXPECT_EQ(replay.status, 200) << board;
    EXPECT_FALSE(std::regex_search(replay.body, std::regex("<script>alert\\([45]\\)"))) << board;
    const std::string printed = " \\u003c/script\\u003e\\u003cscript\\u003ealert(5)";
    EXPECT_NE(replay.body.find("\"turns\":[{\"text\":\"tah 10" + printed), std::string::npos)
        << board;
    EXPECT_NE(replay.body.find("{\"text\":\"tah 9" + printed), std::string::npos) << board;
  }
  // A source full of markup is served as plain text that no browser sniffs into a page; the JSON
  // escapes "<".
  const Page source = alice.get("/reseni/" + std::to_string(buildLog) + "/zdroj");
  EXPECT_EQ(source.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(source.header("X-Content-Type-Options"), "nosniff");
  const std::string token = alice.newApiToken();
  for (const std::string& path :
       {std::string("/api/leaderboard"), "/api/submissions/" + std::to_string(buildLog)}) {
    const Page json = alice.api("GET", path, token);
    EXPECT_EQ(json.header("Content-Type"), "application/json") << path;
    EXPECT_EQ(json.body.find('<'), std::string::npos) << path;
  }
  contest.stop();
}

// Passwords guessed by the server's speed: limited per account and per address, while the real
// owner, from its own address, still logs in; a login that does not exist answers as slowly as
// one that does, so the guesser cannot tell which accounts there are.
TEST_F(ContestRedTeam, GuessingPasswordsIsLimitedPerAccountAndAddressAndTellsNoLogins) {
  Contest contest;
  contest.start(1);

  // One address trying one wrong password on many logins (spraying) is stopped too.
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(logInFrom(contest.port(), "127.0.0.5", "nikdo" + std::to_string(i), "heslo123"), 403);
  }
  // The owner of an account after that, from the same address, is refused for a minute...
  const int fromTheSprayer =
      logInFrom(contest.port(), "127.0.0.5", "carol", contest.password("carol"));
  EXPECT_EQ(fromTheSprayer, 403) << "25 wrong log-ins from one address are not limited";
  // ...and from anywhere else logs in.
  EXPECT_EQ(logInFrom(contest.port(), "127.0.0.6", "carol", contest.password("carol")), 303);

  // Five wrong passwords for dave from one address lock dave there, not dave everywhere.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(logInFrom(contest.port(), "127.0.0.7", "dave", "hadam" + std::to_string(i)), 403);
  }
  EXPECT_EQ(logInFrom(contest.port(), "127.0.0.7", "dave", contest.password("dave")), 403);
  EXPECT_EQ(logInFrom(contest.port(), "127.0.0.8", "dave", contest.password("dave")), 303)
      << "the guesser locked the real owner out";

  // Behind the reverse proxy on this machine every visitor comes from 127.0.0.1, and the proxy
  // names the real address last in X-Forwarded-For: the guesser there is locked out, the owner
  // behind the same proxy not, and what a client writes in that header itself does not count.
  const auto viaProxy = [](const std::string& client) {
    return "X-Forwarded-For: " + client + "\r\n";
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(logInFrom(contest.port(), "127.0.0.1", "alice", "hadam" + std::to_string(i),
                        viaProxy("192.0.2.55, 203.0.113.9")),
              403);
  }
  EXPECT_EQ(logInFrom(contest.port(), "127.0.0.1", "alice", contest.password("alice"),
                      viaProxy("203.0.113.9")),
            403);
  EXPECT_EQ(logInFrom(contest.port(), "127.0.0.1", "alice", contest.password("alice"),
                      viaProxy("203.0.113.9, 198.51.100.20")),
            303);

  // The time of a wrong log-in, for an account that exists and one that does not, from
  // addresses of their own; the check of the password (Argon2id) dominates both, so a login that
  // does not exist must cost at least a quarter of one that does: without the decoy hash it costs
  // a hundredth.
  const auto timed = [&](const std::string& source, const std::string& login) {
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(logInFrom(contest.port(), source, login, "spatne-heslo"), 403);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  };
  std::vector<double> existing, missing;
  for (int i = 0; i < 4; ++i) {
    existing.push_back(timed("127.0.1." + std::to_string(i + 1), "alice"));
    missing.push_back(timed("127.0.2." + std::to_string(i + 1), "zadny" + std::to_string(i)));
  }
  std::sort(existing.begin(), existing.end());
  std::sort(missing.begin(), missing.end());
  EXPECT_GT(missing[1] * 4, existing[1]) << existing[1] << " s against " << missing[1] << " s";
  contest.stop();
}

// A session that was stolen (or left open on a school computer) ends when its owner logs out
// there or changes the password anywhere; an API token taken with a stolen session dies with
// the password too. A token is taken only from the Authorization header, never from an address,
// and appears in no log.
TEST_F(ContestRedTeam, NoSessionOutlivesALogOutOrAPasswordChange) {
  Contest contest;
  contest.start(1);
  Visitor owner(contest.port()), thief(contest.port()), school(contest.port());
  owner.logIn("bob", contest.password("bob"));
  thief.logIn("bob", contest.password("bob"));
  school.logIn("bob", contest.password("bob"));
  const std::string stolenToken = thief.newApiToken();
  ASSERT_FALSE(stolenToken.empty());
  EXPECT_EQ(thief.api("GET", "/api/submissions", stolenToken).status, 200);
  // A token in the address opens nothing, and is not written anywhere.
  for (const std::string& path :
       {"/api/submissions?token=" + stolenToken, "/api/submissions?access_token=" + stolenToken}) {
    EXPECT_EQ(Visitor(contest.port()).get(path).status, 401) << path;
  }

  const std::string schoolSession = school.cookies().at("sessao");
  school.get("/reseni");
  EXPECT_EQ(school.post("/odhlaseni", {{"csrf", school.csrf()}}).status, 303);
  Visitor replayed(contest.port());
  replayed.cookies()["sessao"] = schoolSession;
  EXPECT_EQ(replayed.get("/reseni").status, 303) << "a session lives on after its log-out";

  owner.get("/heslo");
  ASSERT_EQ(owner
                .post("/heslo", {{"csrf", owner.csrf()},
                                 {"old", contest.password("bob")},
                                 {"new", "nove-heslo-bobovo"}})
                .status,
            200);
  EXPECT_EQ(owner.get("/reseni").status, 200);  // the session that changed it goes on
  EXPECT_EQ(thief.get("/reseni").status, 303) << "another session lives on after the change";
  EXPECT_EQ(thief.api("GET", "/api/submissions", stolenToken).status, 401)
      << "an API token lives on after the change";
  // A cookie the attacker planted before the log-in is not taken as the session (fixation).
  Visitor fixed(contest.port());
  fixed.cookies()["sessao"] = std::string(64, 'a');
  fixed.logIn("carol", contest.password("carol"));
  EXPECT_NE(fixed.cookies().at("sessao"), std::string(64, 'a'));
  contest.stop();
  const std::string logs = contest.serverOutput();
  EXPECT_EQ(logs.find(stolenToken), std::string::npos);
  EXPECT_EQ(logs.find(schoolSession), std::string::npos);
}

std::string gzipped(const std::string& bytes) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Uploads of every shape: a file name with "../", a NUL or a device's name is never used as a
// name (each source is kept under a random one in sources/); a huge body, one that never ends and
// a compressed bomb are refused without the server holding them in memory; SQL in every field and
// header is only text.
TEST_F(ContestRedTeam, UploadsOfEveryShapeAndSqlInEveryFieldAreOnlyData) {
  Contest contest;
  contest.start(1);
  Visitor alice(contest.port());
  alice.logIn("alice", contest.password("alice"));
  const std::vector<std::string> outside = namesUnder(contest.folder().parent_path());
  for (const std::string& name :
       {std::string("../../../../tmp/zly.py"), std::string("..\\..\\zly.py"),
        std::string("zly\0.py", 7), std::string("/dev/zero"), std::string("CON"),
        std::string("nul.py"), std::string("/etc/passwd"), std::string(300, 'a')}) {
    EXPECT_GT(alice.submit("python", examplePython(), name), 0) << name;
  }
  for (const std::string& name : namesUnder(contest.folder() / "sources")) {
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{32}\\.py"))) << name;
  }
  EXPECT_FALSE(fs::exists("/tmp/zly.py"));
  std::vector<std::string> now = namesUnder(contest.folder().parent_path());
  std::erase_if(now, [](const std::string& name) {
    return name.starts_with("soutez/sources") || name.starts_with("soutez/jobs") ||
           name.starts_with("soutez/contest.sqlite") || name.starts_with("soutez/logs");
  });
  std::vector<std::string> before = outside;
  std::erase_if(before, [](const std::string& name) {
    return name.starts_with("soutez/sources") || name.starts_with("soutez/jobs") ||
           name.starts_with("soutez/contest.sqlite") || name.starts_with("soutez/logs");
  });
  EXPECT_EQ(now, before);

  // 5 MiB in one body, then a chunked body that would never end: refused, and the server goes on.
  const std::string cookie = "Cookie: sessao=" + alice.cookies().at("sessao") + "\r\n";
  const std::string huge = exchange(
      contest.port(), "POST /odevzdat HTTP/1.1\r\nHost: x\r\n" + cookie +
                          "Content-Type: text/plain\r\nContent-Length: " + std::to_string(5 << 20) +
                          "\r\n\r\n" + std::string(5 << 20, 'x'));
  EXPECT_EQ(statusOf(huge), 413) << huge.substr(0, 200);
  {
    RawConnection endless(contest.port());
    endless.send(
        "POST /api/submit?language=python HTTP/1.1\r\nHost: x\r\n"
        "Transfer-Encoding: chunked\r\nContent-Type: text/plain\r\n\r\n");
    const std::string chunk = "10000\r\n" + std::string(0x10000, '#') + "\r\n";
    int sent = 0;
    while (sent < 256 && endless.send(chunk)) ++sent;  // at most 16 MiB
    const std::string answer = endless.receive(5000ms);
    EXPECT_LT(sent, 256) << "the server read 16 MiB of one body";
    EXPECT_TRUE(answer.empty() || statusOf(answer) == 411) << answer.substr(0, 200);
  }
  // 1 GiB of zeros in 1 MiB of gzip, as a page's form and as the JSON API's body.
  const std::string token = alice.newApiToken();
  const std::string bomb = gzipped(std::string(256u << 20, '\0'));
  for (const std::string& path :
       {std::string("/api/submit?language=python"), std::string("/odevzdat")}) {
    const std::string answer = exchange(
        contest.port(),
        "POST " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n" +
            cookie + "Content-Type: text/plain\r\nContent-Encoding: gzip\r\nContent-Length: " +
            std::to_string(bomb.size()) + "\r\n\r\n" + bomb,
        "127.0.0.1", 20000ms);
    const int status = statusOf(answer);
    EXPECT_TRUE(status == 413 || status == 415) << path << ": " << answer.substr(0, 300);
  }
  EXPECT_TRUE(contest.running());

  // SQL in every field, the cookie and the token: a refusal, never a change or a server error.
  const std::string tables = contest.db("SELECT group_concat(name) FROM sqlite_master")[0];
  const std::string users = contest.db("SELECT COUNT(*) FROM users")[0];
  const std::vector<std::string> injections{"' OR '1'='1",
                                            "' OR 1=1 --",
                                            "alice' --",
                                            "1; DROP TABLE users; --",
                                            "\" OR \"\"=\"",
                                            "1) OR (1=1",
                                            "x'); DELETE FROM sessions; --"};
  Visitor org(contest.port());
  org.logIn("org", contest.password("org"));
  for (const std::string& sql : injections) {
    Visitor visitor(contest.port());
    EXPECT_EQ(visitor.tryLogIn(sql, sql), 403) << sql;
    EXPECT_EQ(visitor.tryLogIn("alice", sql), 403) << sql;
    visitor.cookies()["sessao"] = sql;
    EXPECT_EQ(visitor.get("/reseni").status, 303) << sql;
    EXPECT_EQ(visitor.api("GET", "/api/submissions", sql).status, 401) << sql;
    EXPECT_EQ(
        visitor
            .api("GET", "/api/submissions",
                 std::string(64 - std::min<std::size_t>(64, sql.size()), '0') + sql.substr(0, 64))
            .status,
        401)
        << sql;
    EXPECT_EQ(alice
                  .api("POST", "/api/submit?language=" + httplib::detail::encode_query_param(sql),
                       token, "x = 1")
                  .status,
              400)
        << sql;
    alice.get("/odevzdat");
    EXPECT_EQ(alice
                  .postForm("/odevzdat", {{"csrf", alice.csrf(), "", ""},
                                          {"language", sql, "", ""},
                                          {"source", sql, "", ""}})
                  .status,
              400)
        << sql;
    alice.get("/heslo");
    EXPECT_EQ(
        alice.post("/heslo", {{"csrf", alice.csrf()}, {"old", sql}, {"new", sql + sql}}).status,
        sql.size() * 2 < 10 ? 400 : 403)
        << sql;
    for (const char* path : {"/organizator/znovu", "/organizator/ucet"}) {
      org.get("/organizator");
      const Page page = org.post(
          path, {{"csrf", org.csrf()}, {"submission", sql}, {"user", sql}, {"disabled", sql}});
      EXPECT_NE(page.status, 500) << path << " " << sql;
    }
  }
  EXPECT_EQ(contest.db("SELECT group_concat(name) FROM sqlite_master")[0], tables);
  EXPECT_EQ(contest.db("SELECT COUNT(*) FROM users")[0], users);
  EXPECT_EQ(contest.db("SELECT SUM(disabled) FROM users")[0], "0");
  EXPECT_EQ(alice.get("/reseni").status, 200);
  EXPECT_EQ(contest.serverOutput().find("Chyba pozadavku"), std::string::npos)
      << contest.serverOutput();
  contest.stop();
}

// Requests a browser never sends: headers and addresses too long to hold, two lengths for one
// body (the start of request smuggling behind a proxy), and the headers a security scanner asks
// of every answer, errors included.
TEST_F(ContestRedTeam, MalformedRequestsAreRefusedAndEveryAnswerHasItsHeaders) {
  Contest contest;
  contest.start(1);
  const auto headersHeld = [](const std::string& answer, const std::string& what) {
    EXPECT_NE(answer.find("Content-Security-Policy: "), std::string::npos) << what;
    EXPECT_NE(answer.find("frame-ancestors 'none'"), std::string::npos) << what;
    EXPECT_NE(answer.find("X-Content-Type-Options: nosniff"), std::string::npos) << what;
    EXPECT_EQ(answer.find("\r\nServer:"), std::string::npos) << what;
    EXPECT_FALSE(std::regex_search(answer, std::regex("cpp-httplib|httplib/[0-9]"))) << what;
  };
  struct Odd {
    std::string what;
    std::string request;
    std::vector<int> statuses;  // any of these
  };
  const std::vector<Odd> odd{
      {"a page", "GET /prihlaseni HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", {200}},
      {"no page", "GET /nic HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", {404}},
      {"the API", "GET /api/leaderboard HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", {401}},
      {"a long address",
       "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       {414, 400}},
      {"a long header",
       "GET / HTTP/1.1\r\nHost: x\r\nX-A: " + std::string(100000, 'a') +
           "\r\nConnection: close\r\n\r\n",
       {431, 400, 0}},
      {"2000 headers",
       [] {
         std::string request = "GET / HTTP/1.1\r\nHost: x\r\n";
         for (int i = 0; i < 2000; ++i) request += "X-" + std::to_string(i) + ": a\r\n";
         return request + "Connection: close\r\n\r\n";
       }(),
       {303, 431, 400, 0}},
      {"a bad method",
       "BREW /prihlaseni HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       {400, 404, 405}},
      {"a bad request line", "GET\r\n\r\n", {400, 0}},
      {"a compressed body",
       "POST /prihlaseni HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\nContent-Length: "
       "4\r\n\r\nabcd",
       {415}},
      {"a chunked body",
       "POST /prihlaseni HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0"
       "\r\n\r\n",
       {411}},
  };
  for (const Odd& request : odd) {
    const std::string answer = exchange(contest.port(), request.request);
    const int status = statusOf(answer);
    EXPECT_NE(std::find(request.statuses.begin(), request.statuses.end(), status),
              request.statuses.end())
        << request.what << ": " << answer.substr(0, 200);
    if (status != 0) headersHeld(answer, request.what);
  }

  // Two lengths for one body: a proxy that takes one and a server the other would see a second
  // request hidden in the first. The server must answer once, never run the hidden request.
  for (const std::string& framing :
       {std::string("Content-Length: 4\r\nTransfer-Encoding: chunked\r\n"),
        std::string("Transfer-Encoding: chunked\r\nContent-Length: 4\r\n"),
        std::string("Content-Length: 4\r\nContent-Length: 60\r\n"),
        std::string("Transfer-Encoding: xchunked\r\nContent-Length: 4\r\n")}) {
    const std::string hidden = "GET /nic-skryteho HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string answer =
        exchange(contest.port(),
                 "POST /prihlaseni HTTP/1.1\r\nHost: x\r\n" + framing + "\r\n0\r\n\r\n" + hidden,
                 "127.0.0.1", 3000ms);
    const std::regex statusLine("HTTP/1\\.1 \\d{3}");
    const auto count = std::distance(std::sregex_iterator(answer.begin(), answer.end(), statusLine),
                                     std::sregex_iterator());
    EXPECT_LE(count, 1) << framing << answer.substr(0, 400);
  }

  EXPECT_TRUE(contest.running());
  contest.stop();
}

// Clients that hold the server without sending a request: many that trickle theirs a byte a
// second (slowloris), and one whose header lines never end. cpp-httplib 0.11 times out each read
// (5 s), not the whole request, and bounds each header line, not their number; the server's
// connection queue waits for a whole head outside the library's threads, with a deadline and a
// bound on its length.
TEST_F(ContestRedTeam, SlowClientsAndEndlessHeadersHoldNoThreadNorMemory) {
  Contest contest;
  contest.start(1);
  // Header lines without end: refused (or the connection closed) long before 64 MiB.
  {
    RawConnection endless(contest.port());
    endless.send("GET /prihlaseni HTTP/1.1\r\nHost: x\r\n");
    std::string lines;
    for (int i = 0; i < 4096; ++i) {
      lines += "X-" + std::to_string(i) + ": " + std::string(240, 'a') + "\r\n";
    }
    int sent = 0;
    while (sent < 64 && endless.send(lines)) ++sent;
    EXPECT_LT(sent, 64) << "the server took 64 MiB of headers";
  }

  // Many clients that each send a byte every two seconds, within the read's time-out (slowloris):
  // the server still answers another.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawConnection>(contest.port()));
    slow.back()->send("G");
  }
  const std::string request = "ET /prihlaseni HTTP/1.1\r\nHost: x\r\n";
  bool answered = true;
  for (std::size_t at = 0; at < 12 && answered; ++at) {
    for (auto& connection : slow) connection->send(request.substr(at, 1));
    const std::string answer =
        exchange(contest.port(), "GET /prihlaseni HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                 "127.0.0.1", 2000ms);
    answered = statusOf(answer) == 200;
  }
  EXPECT_TRUE(answered) << "slow clients hold every worker thread";
  slow.clear();
  EXPECT_TRUE(contest.running());
  contest.stop();
}

// Sources that attack their own build: an endless include, a file of the machine that only root
// may read, template and macro bombs, a compiler's output without end. Each ends within the
// build's limits as a build error, its log shown bounded and escaped, and the next contestant's
// player is judged as usual. (A build runs no code of the source: only the compiler forks.) A
// player that forks without end is held by the sandbox the same way, and one that looks around
// its box while another contestant's player plays finds neither that player's source, nor its
// build, nor its processes.
TEST_F(ContestRedTeam, HostileBuildsEndWithinTheirLimitsAndShowABoundedLog) {
  Contest contest("build_seconds = 10\nbuild_memory = 512M\n");
  contest.start(2);
  Visitor mallory(contest.port()), alice(contest.port());
  mallory.logIn("bob", contest.password("bob"));
  alice.logIn("alice", contest.password("alice"));
  std::string macroBomb = "#define A0 x x x x\n";
  for (int i = 1; i <= 24; ++i) {
    macroBomb += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" +
                 std::to_string(i - 1) + " A" + std::to_string(i - 1) + "\n";
  }
  macroBomb += "int main() { A24 }\n";
  std::string manyErrors = "#define E0 nope(); nope(); nope(); nope();\n";
  for (int i = 1; i <= 6; ++i) {
    manyErrors += "#define E" + std::to_string(i) + " E" + std::to_string(i - 1) + " E" +
                  std::to_string(i - 1) + " E" + std::to_string(i - 1) + " E" +
                  std::to_string(i - 1) + "\n";
  }
  manyErrors += "int main() { E6 }\n";
  struct Hostile {
    std::string what;
    std::string source;
  };
  const std::vector<Hostile> hostile{
      {"/dev/zero", "#include \"/dev/zero\"\nint main() {}\n"},
      {"/etc/shadow", "#include </etc/shadow>\nint main() {}\n"},
      {"/dev/urandom", "#include \"/dev/urandom\"\nint main() {}\n"},
      {"template bomb",
       "template <int N> struct T { static constexpr long v = T<N - 1>::v + T<N - 2>::v; };\n"
       "template <> struct T<0> { static constexpr long v = 1; };\n"
       "template <> struct T<1> { static constexpr long v = 1; };\n"
       "template <int N, int M> struct W { using U = W<N, M - 1>; static constexpr long v = "
       "W<N - 1, M>::v + W<N, M - 1>::v; };\n"
       "template <int M> struct W<0, M> { static constexpr long v = 1; };\n"
       "template <int N> struct W<N, 0> { static constexpr long v = 1; };\n"
       "int main() { return W<3000, 3000>::v + T<100000>::v; }\n"},
      {"macro bomb", macroBomb},
      // Within the compiler's limit for one loop, not for the three nested: hours of work.
      {"endless constant",
       "constexpr long spin() {\n  long x = 0;\n"
       "  for (long i = 0; i < 200000; ++i)\n    for (long j = 0; j < 200000; ++j)\n"
       "      for (long k = 0; k < 200000; ++k) x += (i ^ j ^ k) & 1;\n  return x;\n}\n"
       "constexpr long value = spin();\nint main() { return value & 1; }\n"},
      {"endless output", manyErrors},
  };
  std::vector<long> ids;
  for (const Hostile& attack : hostile) {
    ids.push_back(mallory.submit("cpp", attack.source));
    ASSERT_GT(ids.back(), 0) << attack.what;
  }
  // A player that forks until it cannot, then gives no answer.
  const long forks = mallory.submit(
      "python",
      "import os, sys, time\n"
      "n = 0\n"
      "try:\n"
      "    for i in range(100000):\n"
      "        if os.fork() == 0:\n"
      "            time.sleep(30)\n"
      "            os._exit(0)\n"
      "        n += 1\n"
      "except OSError as error:\n"
      "    sys.stderr.write('FORK ' + str(n) + ' ' + type(error).__name__ + '\\n')\n");
  ASSERT_GT(forks, 0);
  // While alice's slow player plays in the other worker, a player looks for her source, her build
  // and her processes from inside its box.
  const long victim = alice.submit(
      "python", "import time\ntime.sleep(0.3)\n# alicino tajemstvi 4711\n" + examplePython());
  ASSERT_GT(victim, 0);
  ASSERT_TRUE(
      testing_support::eventually([&] { return jobState(contest, victim) == "playing"; }, 120s));
  const long snoop = mallory.submit(
      "python",
      "import os, sys\n"
      "found = []\n"
      "mine = os.path.abspath(__file__).split('/jobs/')[-1].split('/')[0]\n"
      "for pid in os.listdir('/proc'):\n"
      "    try:\n"
      "        line = open('/proc/' + pid + '/cmdline', 'rb').read().decode(errors='replace')\n"
      "        if 'job-' in line and mine not in line: found.append('PROCES ' + line[:300])\n"
      "    except OSError:\n"
      "        pass\n"
      "for root in ['" +
          contest.folder().string() +
          "', '/tmp', '/var/tmp', '/dev/shm']:\n"
          "    for folder, dirs, files in os.walk(root):\n"
          "        for name in files:\n"
          "            try:\n"
          "                if b'tajemstvi ' + b'4711' in open(os.path.join(folder, name), "
          "'rb').read(1 << 20):\n"
          "                    found.append('SOUBOR ' + folder)\n"
          "            except OSError:\n"
          "                pass\n"
          "sys.stderr.write('VIDET ' + repr(found) + '\\n' if found else 'NIC\\n')\n");
  ASSERT_GT(snoop, 0);
  const auto begin = std::chrono::steady_clock::now();
  waitUntilJudged(contest, ids);
  const long afterwards = alice.submit("python", examplePython());
  ASSERT_GT(afterwards, 0);
  waitUntilJudged(contest, {forks, afterwards, victim, snoop});
  EXPECT_EQ(jobState(contest, victim), "done");
  ASSERT_EQ(jobState(contest, snoop), "refused");
  const std::string snooped = mallory.get("/reseni/" + std::to_string(snoop)).body;
  EXPECT_NE(snooped.find("NIC"), std::string::npos) << snooped;
  EXPECT_EQ(snooped.find("VIDET"), std::string::npos) << snooped;
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, 170s);
  EXPECT_EQ(jobState(contest, afterwards), "done");
  EXPECT_EQ(jobState(contest, forks), "refused");

  const std::string shadowStart = readFile("/etc/shadow").substr(0, 10);
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    // A device included is an error to GCC and an empty file to clang (the sanitizer build's
    // compiler), whose player then gives no answer: either way the build ends at once.
    const std::string state = jobState(contest, ids[i]);
    EXPECT_TRUE(state == "build_error" ||
                (hostile[i].what.starts_with("/dev/") && state == "refused"))
        << hostile[i].what << ": " << state;
    const Page page = mallory.get("/reseni/" + std::to_string(ids[i]));
    EXPECT_EQ(page.status, 200) << hostile[i].what;
    // The log's part of the page: 64 KiB of the log, escaped (at most 6 bytes a byte).
    const std::size_t logStart = page.body.find("<pre>");
    const std::size_t logEnd = page.body.find("</pre>", logStart);
    if (logStart != std::string::npos) {
      EXPECT_LE(logEnd - logStart, 6u * 64 * 1024 + 100) << hostile[i].what;
      EXPECT_EQ(page.body.substr(logStart + 5, logEnd - logStart - 5).find('<'), std::string::npos)
          << hostile[i].what;
    }
    if (!shadowStart.empty()) {
      EXPECT_EQ(page.body.find(shadowStart), std::string::npos) << hostile[i].what;
    }
    const std::string log =
        contest.db("SELECT log_file FROM jobs WHERE submission_id = " + std::to_string(ids[i]))[0];
    if (!log.empty()) {
      EXPECT_LE(fs::file_size(contest.folder() / log), 64u * 1024 + 4096) << hostile[i].what;
    }
  }
  EXPECT_TRUE(contest.running());
  contest.stop();
}

}  // namespace
