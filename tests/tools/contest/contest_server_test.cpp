// The contest server end to end: the real tessor_contest in a fresh contest folder, started on a
// free port of 127.0.0.1 and stopped by its pid, with its workers building and playing real
// submissions through tessor_sandbox and tessor_judge; a client on the loopback logs in, hands in
// players and reads the pages and the JSON as a contestant's browser and script would.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/contest/contest_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace contest_harness;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::writeFile;

const fs::path kSourceDir = TESSOR_SOURCE_DIR;

// A player that plays nothing: it says so on its standard error and writes no answer.
constexpr char kSilentPlayer[] = "import sys\nsys.stderr.write('dave nevi, co hrat\\n')\n";
// A player that prints its search and dies of an exception: a traceback's last line says why.
constexpr char kCrashingPlayer[] =
    "import sys\nfor step in ('hledam tah', 'jeste hledam', 'porad hledam'):\n"
    "    sys.stderr.write(step + '\\n')\nraise ValueError('carol nenasla tah')\n";
// A C++ player that does not compile.
constexpr char kBrokenPlayer[] = "#include \"rules/game_board.h\"\nint main() { return nope; }\n";
// The example player, slowed to 300 ms a turn: a match of 10 moves takes 3 s.
std::string slowPlayer() {
  std::string text = readFile(kSourceDir / "examples/python_player/player.py");
  return "import time\ntime.sleep(0.3)\n" + text;
}

// The lines "rank,login,board,points,moves,ending" of the contest's results, sorted.
std::vector<std::string> contestResults(const std::string& csv) {
  std::vector<std::string> lines;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // run,rank,login,name,submission,board,points,moves,ending
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream cellsIn(line);
    for (std::string cell; std::getline(cellsIn, cell, ',');) cells.push_back(cell);
    if (cells.size() != 9) {
      ADD_FAILURE() << line;
      continue;
    }
    lines.push_back(cells[1] + "," + cells[2] + "," + cells[5] + "," + cells[6] + "," + cells[7] +
                    "," + cells[8]);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The same of a tournament folder: the ranks of leaderboard.md, the matches of results.csv.
std::vector<std::string> tournamentResults(const fs::path& folder) {
  std::map<std::string, std::string> ranks;
  std::istringstream board(readFile(folder / "leaderboard.md"));
  std::smatch match;
  for (std::string line; std::getline(board, line);) {
    if (std::regex_search(line, match, std::regex("^\\| (\\d+)\\. \\| ([a-z]+) \\|"))) {
      ranks[match[2]] = match[1];
    }
  }
  std::vector<std::string> lines;
  std::istringstream results(readFile(folder / "results.csv"));
  std::string line;
  std::getline(results, line);  // player,board,moves_played,points,ending,end_message,...
  while (std::getline(results, line)) {
    std::vector<std::string> cells;
    std::istringstream cellsIn(line);
    for (std::string cell; std::getline(cellsIn, cell, ',');) cells.push_back(cell);
    if (cells.size() < 5) {
      ADD_FAILURE() << line;
      continue;
    }
    lines.push_back(ranks[cells[0]] + "," + cells[0] + "," + cells[1] + "," + cells[3] + "," +
                    cells[2] + "," + cells[4]);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Plays the built binaries of the given submissions with tessor_tournament --sandbox on the
// contest's boards and moves (seed-1 and seed-2, 10 moves) and compares with the contest's CSV;
// empty when they agree, else both sides.
std::string sameResultsAsTheTournament(const Contest& contest,
                                       const std::map<std::string, long>& counting,
                                       const std::string& contestCsv) {
  std::string players;
  for (const auto& [login, submission] : counting) {
    const std::vector<std::string> job = contest.db(
        "SELECT id || '-' || attempt FROM jobs WHERE kind = 'public' AND submission_id = " +
        std::to_string(submission));
    if (job.size() != 1) return "no job of submission " + std::to_string(submission);
    players += login + " = " +
               (contest.folder() / "jobs" / ("job-" + job[0]) / "build/player").string() + "\n";
  }
  const fs::path folder = contest.dir() / "turnaj";
  writeFile(contest.dir() / "hraci.txt", players);
  const RunResult played =
      runProgram({TESSOR_TOURNAMENT_PATH, "-p", (contest.dir() / "hraci.txt").string(), "--seeds",
                  "1-2", "--moves", "10", "-o", folder.string(), "--sandbox", "--memory", "512M"},
                 contest.dir().path());
  if (played.exitStatus != 0) return "tessor_tournament failed: " + played.out + played.err;
  const std::vector<std::string> ours = contestResults(contestCsv);
  const std::vector<std::string> theirs = tournamentResults(folder);
  if (ours == theirs && !ours.empty()) return "";
  std::string both = "contest:\n";
  for (const std::string& line : ours) both += line + "\n";
  both += "tournament:\n";
  for (const std::string& line : theirs) both += line + "\n";
  return both;
}

const std::vector<std::string> kPlayedThrough{
    "queued", "building", "preflight", "playing 0/2", "playing 1/2", "playing 2/2", "done"};

class ContestServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandboxWorks()) GTEST_SKIP() << "tessor_sandbox --check fails on this machine";
  }
};

TEST_F(ContestServer, AContestDayFromSubmissionsToTheLeaderboard) {
  Contest contest;
  contest.start(2);
  Visitor alice(contest.port()), bob(contest.port()), carol(contest.port()), dave(contest.port());
  alice.logIn("alice", contest.password("alice"));
  bob.logIn("bob", contest.password("bob"));
  carol.logIn("carol", contest.password("carol"));
  dave.logIn("dave", contest.password("dave"));

  const long python =
      alice.submit("python", readFile(kSourceDir / "examples/python_player/player.py"));
  const long cpp = bob.paste("cpp", readFile(kSourceDir / "examples/cpp_player/player.cpp"));
  const long broken = carol.submit("cpp", kBrokenPlayer);
  const long silent = dave.submit("python", kSilentPlayer);
  const long crashing = carol.submit("python", kCrashingPlayer);
  ASSERT_GT(python, 0);
  ASSERT_GT(cpp, 0);
  ASSERT_GT(broken, 0);
  ASSERT_GT(silent, 0);
  ASSERT_GT(crashing, 0);
  // While anything waits, the list of submissions refreshes itself (no script needed).
  const Page waiting = alice.get("/reseni");
  if (!judged(jobState(contest, python))) {
    EXPECT_NE(waiting.body.find("http-equiv=\"refresh\""), std::string::npos);
  }
  waitUntilJudged(contest, {python, cpp, broken, silent, crashing});

  EXPECT_EQ(history(contest, python), kPlayedThrough);
  EXPECT_EQ(history(contest, cpp), kPlayedThrough);
  EXPECT_EQ(history(contest, broken),
            (std::vector<std::string>{"queued", "building", "build_error"}));
  EXPECT_EQ(history(contest, silent),
            (std::vector<std::string>{"queued", "building", "preflight", "refused"}));

  // The example players' points on seed-1 and seed-2 in 10 moves, as the judge gives them.
  const Page mine = alice.get("/reseni/" + std::to_string(python));
  EXPECT_EQ(mine.status, 200);
  EXPECT_NE(mine.body.find("hotovo"), std::string::npos);
  EXPECT_EQ(mine.body.find("http-equiv=\"refresh\""), std::string::npos);
  for (const char* board : {"seed-1", "seed-2"}) {
    const std::string link = "/reseni/" + std::to_string(python) + "/zapas/" + board;
    EXPECT_NE(mine.body.find("href=\"" + link + "\""), std::string::npos);
    const Page replay = alice.get(link);
    EXPECT_EQ(replay.status, 200);
    EXPECT_NE(replay.body.find("replay-data"), std::string::npos);
    EXPECT_NE(replay.header("Content-Security-Policy").find("frame-ancestors 'none'"),
              std::string::npos);
  }
  EXPECT_NE(mine.body.find(" ms</td>"), std::string::npos);   // move times
  EXPECT_NE(mine.body.find(" MiB</td>"), std::string::npos);  // the sandbox's peak memory
  const std::vector<std::string> points = contest.db(
      "SELECT r.board, r.points, r.moves FROM results r JOIN jobs j ON j.id = r.job_id "
      "WHERE j.submission_id = " +
      std::to_string(cpp) + " ORDER BY r.board_index");
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].substr(0, 7), "seed-1|");
  EXPECT_NE(points[0].find("|10"), std::string::npos);

  const Page buildError = carol.get("/reseni/" + std::to_string(broken));
  EXPECT_NE(buildError.body.find("chyba prekladu"), std::string::npos);
  EXPECT_NE(buildError.body.find("nope"), std::string::npos);  // the compiler's own message
  const Page refused = dave.get("/reseni/" + std::to_string(silent));
  EXPECT_NE(refused.body.find("neodpovedel ve zkusebnim tahu"), std::string::npos);
  EXPECT_NE(refused.body.find("dave nevi, co hrat"), std::string::npos);  // its own output
  // The message quotes the end of the player's output, as the tournament's try does: the lines
  // it printed, then the exception that stopped it, on the page and in the JSON alike.
  EXPECT_EQ(jobState(contest, crashing), "refused");
  const Page crashed = carol.get("/reseni/" + std::to_string(crashing));
  std::smatch message;
  ASSERT_TRUE(
      std::regex_search(crashed.body, message, std::regex("<p class=\"error\">([^<]*)</p>")))
      << crashed.body;
  EXPECT_NE(message[1].str().find("porad hledam | Traceback (most recent call last): | File "),
            std::string::npos)
      << message[1];
  EXPECT_TRUE(message[1].str().ends_with("ValueError: carol nenasla tah&#39;.")) << message[1];
  const std::string token = carol.newApiToken();
  const Page crashedJson = carol.api("GET", "/api/submissions/" + std::to_string(crashing), token);
  EXPECT_NE(crashedJson.body.find("ValueError: carol nenasla tah'.\""), std::string::npos)
      << crashedJson.body;

  // Only the two that played stand on the leaderboard, with the tournament's statistics, and
  // every name escaped.
  const Page board = Visitor(contest.port()).get("/poradi");
  EXPECT_EQ(board.status, 200);
  EXPECT_NE(board.body.find("Alice Novakova (alice)"), std::string::npos);
  EXPECT_NE(board.body.find("Bob &lt;b&gt;Tucny&lt;/b&gt; (bob)"), std::string::npos);
  EXPECT_EQ(board.body.find("<b>Tucny"), std::string::npos);
  EXPECT_EQ(board.body.find("(carol)"), std::string::npos);
  EXPECT_EQ(board.body.find("(dave)"), std::string::npos);
  EXPECT_NE(board.body.find("95% interval"), std::string::npos);
  EXPECT_NE(board.body.find(" az "), std::string::npos);

  // A second submission of alice's is judged, and the latest counts.
  const long again = alice.submit("cpp", readFile(kSourceDir / "examples/cpp_player/player.cpp"));
  ASSERT_GT(again, python);
  // Dave's second try, the first valid move every turn, plays worse.
  const long firstMove =
      dave.submit("cpp", readFile(kSourceDir / "tests/e2e/players/first_move.cpp"));
  ASSERT_GT(firstMove, 0);
  waitUntilJudged(contest, {again, firstMove});
  EXPECT_NE(Visitor(contest.port()).get("/poradi").body.find(">" + std::to_string(again) + "<"),
            std::string::npos);

  // The leaderboard is the tournament's: tessor_tournament --sandbox on the counting submissions'
  // own binaries, the same boards and moves, ranks them alike, with the same points and endings
  // of every match.
  Visitor org(contest.port());
  org.logIn("org", contest.password("org"));
  const Page csv = org.get("/organizator/vysledky.csv");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(sameResultsAsTheTournament(
                contest, {{"alice", again}, {"bob", cpp}, {"dave", firstMove}}, csv.body),
            "");
  contest.stop();
}

TEST_F(ContestServer, AContestantSeesOnlyItsOwnAndEveryFormNeedsItsToken) {
  Contest contest;
  contest.start(1);
  Visitor alice(contest.port()), bob(contest.port());
  alice.logIn("alice", contest.password("alice"));
  bob.logIn("bob", contest.password("bob"));
  const long theirs =
      alice.submit("python", readFile(kSourceDir / "examples/python_player/player.py"));
  ASSERT_GT(theirs, 0);
  waitUntilJudged(contest, {theirs});
  const std::string id = std::to_string(theirs);

  // Another's submission, its source and its matches are not there for bob, as one that does not
  // exist; the organiser's pages neither.
  for (const std::string& path :
       {"/reseni/" + id, "/reseni/" + id + "/zdroj", "/reseni/" + id + "/zapas/seed-1",
        std::string("/reseni/999999"), std::string("/organizator"),
        std::string("/organizator/vysledky.csv")}) {
    EXPECT_EQ(bob.get(path).status, 404) << path;
  }
  EXPECT_EQ(alice.get("/reseni/" + id + "/zdroj").status, 200);
  bob.get("/reseni");
  EXPECT_EQ(bob.post("/organizator/znovu", {{"csrf", bob.csrf()}}).status, 404);

  // A form without its token, or with another session's, changes nothing.
  const std::string before = contest.db("SELECT COUNT(*) FROM submissions")[0];
  const Page noToken =
      bob.postForm("/odevzdat", {{"language", "python", "", ""}, {"source", "print(1)", "", ""}});
  EXPECT_EQ(noToken.status, 403);
  alice.get("/odevzdat");
  const Page alicesToken = bob.postForm("/odevzdat", {{"csrf", alice.csrf(), "", ""},
                                                      {"language", "python", "", ""},
                                                      {"source", "print(1)", "", ""}});
  EXPECT_EQ(alicesToken.status, 403);
  EXPECT_EQ(contest.db("SELECT COUNT(*) FROM submissions")[0], before);
  Visitor stranger(contest.port());
  EXPECT_EQ(stranger.post("/prihlaseni", {{"login", "bob"}, {"password", contest.password("bob")}})
                .status,
            403);
  EXPECT_EQ(stranger.get("/reseni").status, 303);
  EXPECT_EQ(
      bob.post("/heslo", {{"old", contest.password("bob")}, {"new", "novy-heslo-123"}}).status,
      403);

  // Every answer carries the headers; no server version; the cookies are out of scripts' reach.
  for (const char* path : {"/prihlaseni", "/poradi", "/reseni", "/nic-takoveho"}) {
    const Page page = bob.get(path);
    EXPECT_NE(page.header("Content-Security-Policy").find("frame-ancestors 'none'"),
              std::string::npos)
        << path;
    EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(page.header("Server"), "") << path;
  }
  for (const std::string& cookie : bob.setCookies()) {
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  }

  // Guessing a password is slowed down: after five wrong ones even the right one waits.
  Visitor guesser(contest.port());
  for (int i = 0; i < 5; ++i) {
    guesser.get("/prihlaseni");
    EXPECT_EQ(guesser
                  .post("/prihlaseni", {{"csrf", guesser.csrf()},
                                        {"login", "dave"},
                                        {"password", "hadam" + std::to_string(i)}})
                  .status,
              403);
  }
  guesser.get("/prihlaseni");
  const Page locked = guesser.post(
      "/prihlaseni",
      {{"csrf", guesser.csrf()}, {"login", "dave"}, {"password", contest.password("dave")}});
  EXPECT_EQ(locked.status, 403);
  EXPECT_NE(locked.body.find("Prilis mnoho"), std::string::npos);

  // Logged out, the session's cookie opens nothing any more.
  Visitor carol(contest.port());
  carol.logIn("carol", contest.password("carol"));
  const std::string oldSession = carol.cookies().at("sessao");
  carol.get("/reseni");
  EXPECT_EQ(carol.post("/odhlaseni", {{"csrf", carol.csrf()}}).status, 303);
  httplib::Client replayed("127.0.0.1", contest.port());
  const httplib::Result reused = replayed.Get("/reseni", {{"Cookie", "sessao=" + oldSession}});
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->status, 303);

  // A changed password works, the old one no longer.
  bob.get("/heslo");
  EXPECT_EQ(bob.post("/heslo", {{"csrf", bob.csrf()},
                                {"old", contest.password("bob")},
                                {"new", "nove-heslo-bobovo"}})
                .status,
            200);
  Visitor again(contest.port());
  again.get("/prihlaseni");
  EXPECT_EQ(
      again
          .post("/prihlaseni",
                {{"csrf", again.csrf()}, {"login", "bob"}, {"password", contest.password("bob")}})
          .status,
      403);
  again.logIn("bob", "nove-heslo-bobovo");
  contest.stop();

  // No password and no session token lies anywhere in the folder or the server's output.
  std::string everything = contest.serverOutput();
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(contest.folder())) {
    if (entry.is_regular_file()) everything += readFile(entry.path());
  }
  for (const char* login : {"alice", "bob", "org"}) {
    EXPECT_EQ(everything.find(contest.password(login)), std::string::npos) << login;
  }
  EXPECT_EQ(everything.find("nove-heslo-bobovo"), std::string::npos);
  EXPECT_EQ(everything.find(alice.cookies().at("sessao")), std::string::npos);
}

// A contestant's program reaching for the contest folder, at build time and at play time: the
// secret boards and the others' sources are not there for it, in the sandbox or in the logs it is
// shown.
TEST_F(ContestServer, APlayerFindsNeitherTheSecretBoardsNorOthersSources) {
  Contest contest;
  contest.start(1);
  Visitor alice(contest.port()), mallory(contest.port());
  alice.logIn("alice", contest.password("alice"));
  mallory.logIn("bob", contest.password("bob"));
  const long victim =
      alice.submit("python", "# alicino tajemstvi 4711\n" +
                                 readFile(kSourceDir / "examples/python_player/player.py"));
  ASSERT_GT(victim, 0);
  waitUntilJudged(contest, {victim});
  const fs::path secret = contest.folder() / "boards/secret/secret-1.txt";
  const std::string secretRows = readFile(secret).substr(0, 8);

  // The compiler is asked to include the secret board; its message goes to the build log.
  const long atBuild =
      mallory.submit("cpp", "#include \"" + secret.string() + "\"\nint main() {}\n");
  // The player looks around the contest folder and prints what it finds, then gives no answer:
  // the pre-flight shows its output to its author.
  const std::string snoop =
      "import os, sys\n"
      "folder = " +
      std::string("'") + contest.folder().string() +
      "'\n"
      "for path in [folder + '/boards/secret/secret-1.txt', folder + '/contest.sqlite']:\n"
      "    try:\n"
      "        sys.stderr.write('PRECTENO ' + open(path).read()[:40] + '\\n')\n"
      "    except OSError as error:\n"
      "        sys.stderr.write('NELZE ' + type(error).__name__ + '\\n')\n"
      "for folder_name in [folder + '/sources', folder + '/jobs', folder]:\n"
      "    try:\n"
      "        for root, dirs, files in os.walk(folder_name):\n"
      "            for name in files:\n"
      "                text = open(os.path.join(root, name), errors='replace').read()\n"
      "                if 'tajemstvi ' + '4711' in text: sys.stderr.write('NALEZENO ' + root + "
      "'\\n')\n"
      "    except OSError:\n"
      "        pass\n"
      "sys.stderr.write('KONEC\\n')\n";
  const long atPlay = mallory.submit("python", snoop);
  ASSERT_GT(atBuild, 0);
  ASSERT_GT(atPlay, 0);
  waitUntilJudged(contest, {atBuild, atPlay});

  EXPECT_EQ(jobState(contest, atBuild), "build_error");
  const std::string buildLog = mallory.get("/reseni/" + std::to_string(atBuild)).body;
  // GCC's words, or clang's in the sanitizer build.
  EXPECT_TRUE(std::regex_search(buildLog, std::regex("No such file or directory|file not found")))
      << buildLog;
  EXPECT_EQ(buildLog.find(secretRows), std::string::npos);

  EXPECT_EQ(jobState(contest, atPlay), "refused");
  const std::string output = mallory.get("/reseni/" + std::to_string(atPlay)).body;
  EXPECT_NE(output.find("KONEC"), std::string::npos) << output;
  EXPECT_EQ(output.find("PRECTENO"), std::string::npos) << output;
  EXPECT_EQ(output.find("NALEZENO"), std::string::npos) << output;
  EXPECT_EQ(output.find(secretRows), std::string::npos);
  EXPECT_NE(output.find("NELZE FileNotFoundError"), std::string::npos) << output;
  contest.stop();
}

TEST_F(ContestServer, AScriptSubmitsAndReadsWithItsToken) {
  Contest contest;
  contest.start(1, {"--secure-cookies"});
  Visitor alice(contest.port());
  alice.logIn("alice", contest.password("alice"));
  for (const std::string& cookie : alice.setCookies()) {
    EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;
  }
  alice.get("/token");
  const Page tokenPage = alice.post("/token", {{"csrf", alice.csrf()}});
  std::smatch match;
  ASSERT_TRUE(std::regex_search(tokenPage.body, match, std::regex("<pre>([0-9a-f]{64})</pre>")));
  const std::string token = match[1];
  // One digit changed: a token that starts with 0 gets a 1 there.
  const std::string wrongToken = (token[0] == '0' ? "1" : "0") + token.substr(1);

  Visitor script(contest.port());
  EXPECT_EQ(script.api("POST", "/api/submit?language=python", wrongToken, "x = 1").status, 401);
  const Page submitted = script.api("POST", "/api/submit?language=python", token,
                                    readFile(kSourceDir / "examples/python_player/player.py"));
  ASSERT_EQ(submitted.status, 201) << submitted.body;
  ASSERT_TRUE(std::regex_search(submitted.body, match, std::regex("\"id\":(\\d+)")));
  const std::string id = match[1];
  EXPECT_EQ(script.api("POST", "/api/submit?language=rust", token, "fn main(){}").status, 400);
  // A Python player plays with the module tessor on its path, where the build has one.
  std::string moduleId;
  const bool hasModule = [&] {
    for (const fs::directory_entry& entry :
         fs::directory_iterator(contest.folder() / "kit/python")) {
      if (entry.path().extension() == ".so") return true;
    }
    return false;
  }();
  if (hasModule) {
    // Sent as a form, as curl --data-binary does, with "=" and "&" in the source.
    const Page withModule =
        script.api("POST", "/api/submit?language=python", token,
                   "import tessor\nform = 'a=1&source=2'\n" +
                       readFile(kSourceDir / "examples/python_player/player.py"),
                   "application/x-www-form-urlencoded");
    ASSERT_TRUE(std::regex_search(withModule.body, match, std::regex("\"id\":(\\d+)")));
    moduleId = match[1];
  }
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        return script.api("GET", "/api/submissions/" + id, token).body.find("\"state\":\"done\"") !=
               std::string::npos;
      },
      120s));
  if (!moduleId.empty()) {
    waitUntilJudged(contest, {std::stol(moduleId)});
    EXPECT_EQ(jobState(contest, std::stol(moduleId)), "done");
  }
  const Page status = script.api("GET", "/api/submissions/" + id, token);
  EXPECT_EQ(status.header("Content-Type"), "application/json");
  EXPECT_NE(status.body.find("\"board\":\"seed-1\""), std::string::npos) << status.body;
  EXPECT_NE(script.api("GET", "/api/submissions", token).body.find("\"id\":" + id),
            std::string::npos);
  const Page leaderboard = script.api("GET", "/api/leaderboard", token);
  EXPECT_NE(leaderboard.body.find("\"login\":\"alice\""), std::string::npos) << leaderboard.body;
  EXPECT_NE(leaderboard.body.find("\"rank\":1"), std::string::npos);
  contest.stop();
}

TEST_F(ContestServer, TheOrganiserRejudgesDisablesFreezesAndRunsTheFinal) {
  Contest contest;
  contest.start(2);
  Visitor alice(contest.port()), bob(contest.port()), org(contest.port());
  alice.logIn("alice", contest.password("alice"));
  bob.logIn("bob", contest.password("bob"));
  org.logIn("org", contest.password("org"));
  const long a = alice.submit("python", readFile(kSourceDir / "examples/python_player/player.py"));
  const long b = bob.submit("cpp", readFile(kSourceDir / "examples/cpp_player/player.cpp"));
  waitUntilJudged(contest, {a, b});

  // Every submission on the organiser's page; a rejudge plays it again under a new attempt.
  Page page = org.get("/organizator");
  EXPECT_NE(page.body.find("href=\"/reseni/" + std::to_string(a) + "\""), std::string::npos);
  EXPECT_EQ(org.get("/reseni/" + std::to_string(b)).status, 200);
  const std::string attemptOfA =
      "SELECT attempt FROM jobs WHERE submission_id = " + std::to_string(a);
  const int firstAttempt = std::stoi(contest.db(attemptOfA)[0]);
  org.post("/organizator/znovu", {{"csrf", org.csrf()}, {"submission", std::to_string(a)}});
  waitUntilJudged(contest, {a});
  const std::vector<std::string> twice = history(contest, a);
  EXPECT_EQ(std::count(twice.begin(), twice.end(), "done"), 2);
  EXPECT_GT(std::stoi(contest.db(attemptOfA)[0]), firstAttempt);

  // Frozen: a later result stays off the public leaderboard, the organiser still sees it.
  org.get("/organizator");
  org.post("/organizator/zmrazit", {{"csrf", org.csrf()}, {"frozen", "1"}});
  std::this_thread::sleep_for(1100ms);  // the freeze counts whole seconds
  const long later = alice.submit("cpp", readFile(kSourceDir / "examples/cpp_player/player.cpp"));
  waitUntilJudged(contest, {later});
  const std::string laterCell = ">" + std::to_string(later) + "<";
  const Page frozen = Visitor(contest.port()).get("/poradi");
  EXPECT_NE(frozen.body.find("zmrazene"), std::string::npos);
  EXPECT_EQ(frozen.body.find(laterCell), std::string::npos);
  EXPECT_NE(org.get("/poradi").body.find(laterCell), std::string::npos);

  // A disabled contestant cannot log in and leaves the leaderboard.
  const std::string bobId = contest.db("SELECT id FROM users WHERE login = 'bob'")[0];
  org.get("/organizator");
  org.post("/organizator/ucet", {{"csrf", org.csrf()}, {"user", bobId}, {"disabled", "1"}});
  EXPECT_EQ(bob.get("/reseni").status, 303);
  EXPECT_EQ(org.get("/poradi").body.find("(bob)"), std::string::npos);

  // The final run plays alice's counting submission on the secret boards; its leaderboard is the
  // organiser's until published.
  org.get("/organizator");
  org.post("/organizator/zaverecny-beh", {{"csrf", org.csrf()}});
  waitUntilJudged(contest, {later}, "final");
  EXPECT_EQ(contest.db("SELECT COUNT(*) FROM jobs WHERE kind = 'final'")[0], "1");
  EXPECT_EQ(history(contest, later, "final").back(), "done");
  const Page unpublished = alice.get("/vysledky");
  EXPECT_NE(unpublished.body.find("zatim nejsou zverejnene"), std::string::npos);
  EXPECT_EQ(unpublished.body.find("id=\"ranking\""), std::string::npos);
  EXPECT_NE(org.get("/vysledky").body.find("id=\"ranking\""), std::string::npos);
  org.get("/organizator");
  org.post("/organizator/zverejnit", {{"csrf", org.csrf()}, {"published", "1"}});
  const Page published = alice.get("/vysledky");
  EXPECT_NE(published.body.find("<td class=\"name\">Alice Novakova (alice)</td>"),
            std::string::npos);
  EXPECT_EQ(published.body.find("secret-"), std::string::npos);  // no secret board's name
  EXPECT_EQ(alice.get("/reseni/" + std::to_string(later)).body.find("secret-"), std::string::npos);
  const Page csv = org.get("/organizator/vysledky.csv");
  EXPECT_EQ(csv.status, 200);
  EXPECT_NE(csv.body.find("final,1,alice,Alice Novakova," + std::to_string(later) + ",secret-1,"),
            std::string::npos)
      << csv.body;
  contest.stop();
}

// The example C++ player with a few seconds' work for the compiler first: a grid of template
// instances, each the sum of two others (GCC's and clang's template depth both allow it).
std::string slowBuildingPlayer() {
  return "template <int N, int K>\n"
         "struct Paths {\n"
         "  static constexpr unsigned long value = Paths<N - 1, K>::value + Paths<N, K - "
         "1>::value;\n"
         "};\n"
         "template <int K>\n"
         "struct Paths<0, K> {\n"
         "  static constexpr unsigned long value = 1;\n"
         "};\n"
         "template <int N>\n"
         "struct Paths<N, 0> {\n"
         "  static constexpr unsigned long value = 1;\n"
         "};\n"
         "static_assert(Paths<420, 420>::value != 0);\n" +
         readFile(kSourceDir / "examples/cpp_player/player.cpp");
}

struct ServerStop {
  const char* name;
  int signal;
  const char* phase;  // the interrupted job's state when the server is stopped
};

void PrintTo(const ServerStop& stop, std::ostream* out) { *out << stop.name; }

class ContestServerStop : public ContestServer, public ::testing::WithParamInterface<ServerStop> {};

// The server stopped (SIGTERM: it stops its workers; SIGKILL: they get SIGTERM from the kernel)
// while a job builds or plays: the next start takes it back, and every submission is judged to
// the end exactly once, the interrupted one under a new attempt from its start.
TEST_P(ContestServerStop, GoesOnWhereItWasAndJudgesEachOnce) {
  const ServerStop stop = GetParam();
  const bool building = std::string(stop.phase) == "building";
  Contest contest;
  contest.start(2);
  Visitor alice(contest.port()), bob(contest.port());
  alice.logIn("alice", contest.password("alice"));
  bob.logIn("bob", contest.password("bob"));
  const long slow =
      building ? alice.submit("cpp", slowBuildingPlayer()) : alice.submit("python", slowPlayer());
  const long quick =
      bob.submit("python", readFile(kSourceDir / "examples/python_player/player.py"));
  ASSERT_TRUE(
      testing_support::eventually([&] { return jobState(contest, slow) == stop.phase; }, 120s));
  contest.stop(stop.signal);
  EXPECT_EQ(jobState(contest, slow), stop.phase);

  contest.start(2);
  EXPECT_NE(contest.serverOutput().find("Znovu ve fronte"), std::string::npos);
  waitUntilJudged(contest, {slow, quick});
  for (const long id : {slow, quick}) {
    const std::vector<std::string> states = history(contest, id);
    EXPECT_EQ(std::count(states.begin(), states.end(), "done"), 1) << id;
    EXPECT_EQ(contest.db("SELECT COUNT(*) FROM results r JOIN jobs j ON j.id = r.job_id WHERE "
                         "j.submission_id = " +
                         std::to_string(id))[0],
              "2");
  }
  // The interrupted attempt was taken back and judged again under the next one, to the end.
  const std::vector<std::string> states = history(contest, slow);
  const auto taken = std::find(states.begin() + 1, states.end(), "queued");
  ASSERT_NE(taken, states.end());
  EXPECT_TRUE(std::vector<std::string>(states.begin() + 1, taken).back().starts_with(stop.phase));
  EXPECT_EQ(std::vector<std::string>(taken, states.end()), kPlayedThrough);
  EXPECT_EQ(contest.db("SELECT state FROM jobs WHERE submission_id = " + std::to_string(slow))[0],
            "done");
  contest.stop();
}

// Whether a process has gone: ended and reaped, or a zombie nobody has reaped yet.
bool processGone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');
  return end == std::string::npos || stat.substr(end + 2, 1) == "Z";
}

std::string resultRows(const Contest& contest, long submission) {
  return contest.db(
      "SELECT COUNT(*) FROM results r JOIN jobs j ON j.id = r.job_id WHERE "
      "j.submission_id = " +
      std::to_string(submission))[0];
}

// The server and its worker killed at the moment the worker stores a result: after the job's
// files and before its rows, and inside the rows' transaction. Nothing of the result is kept but
// files no row names; the next start plays the job again and stores it once, whole.
TEST_F(ContestServer, AServerKilledWhileWritingAResultStoresItOnceAndWhole) {
  for (const std::string point : {"result-files", "result-rows"}) {
    SCOPED_TRACE(point);
    Contest contest;
    const fs::path paused = contest.dir() / "paused-worker.pid";
    setenv("TESSOR_CONTEST_PAUSE", (point + ":" + paused.string()).c_str(), 1);
    contest.start(1);
    unsetenv("TESSOR_CONTEST_PAUSE");
    Visitor alice(contest.port());
    alice.logIn("alice", contest.password("alice"));
    const long id =
        alice.submit("python", readFile(kSourceDir / "examples/python_player/player.py"));
    ASSERT_GT(id, 0);
    ASSERT_TRUE(testing_support::eventually([&] { return fs::exists(paused); }, 180s));
    const pid_t worker = std::stoi(readFile(paused));
    contest.stop(SIGKILL);
    kill(worker, SIGKILL);
    ASSERT_TRUE(testing_support::eventually([&] { return processGone(worker); }, 30s));

    EXPECT_EQ(jobState(contest, id), "playing");
    EXPECT_EQ(resultRows(contest, id), "0");
    EXPECT_EQ(contest.db("SELECT COUNT(*) FROM jobs WHERE total_points IS NOT NULL")[0], "0");
    const std::string killedAttempt = contest.db(
        "SELECT id || '-' || attempt FROM jobs WHERE submission_id = " + std::to_string(id))[0];
    const fs::path killedFolder = contest.folder() / "jobs" / ("job-" + killedAttempt);
    EXPECT_TRUE(fs::exists(killedFolder / "play"));

    contest.start(1);
    waitUntilJudged(contest, {id});
    const std::vector<std::string> states = history(contest, id);
    EXPECT_EQ(std::count(states.begin(), states.end(), "done"), 1);
    const auto taken = std::find(states.begin() + 1, states.end(), "queued");
    ASSERT_NE(taken, states.end());
    EXPECT_EQ(std::vector<std::string>(taken, states.end()), kPlayedThrough);
    EXPECT_EQ(resultRows(contest, id), "2");
    // Every page the result names is the new attempt's, and there.
    for (const std::string& replay : contest.db("SELECT replay_file FROM results")) {
      EXPECT_EQ(replay.find("job-" + killedAttempt + "/"), std::string::npos) << replay;
      EXPECT_TRUE(fs::is_regular_file(contest.folder() / replay)) << replay;
    }
    Visitor again(contest.port());
    again.logIn("alice", contest.password("alice"));
    EXPECT_NE(again.get("/reseni/" + std::to_string(id)).body.find("hotovo"), std::string::npos);
    contest.stop();
  }
}

// A connection of the test's own that holds the database as an organiser's tool might: a read
// transaction open (a backup by hand, a long report), or the write lock itself.
class HeldDatabase {
 public:
  HeldDatabase(const fs::path& database, const std::string& begin) {
    EXPECT_EQ(sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db_, 10000);
    EXPECT_EQ(sqlite3_exec(db_, begin.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
  }
  ~HeldDatabase() { release(); }
  // The jobs as this connection's transaction sees them.
  std::string jobs() {
    std::string count;
    sqlite3_exec(
        db_, "SELECT COUNT(*) FROM jobs",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) = values[0];
          return 0;
        },
        &count, nullptr);
    return count;
  }
  void release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A long reader does not hold the server up at all (WAL), and a held write lock only delays its
// writers: they wait for it and go on, and nothing fails.
TEST_F(ContestServer, WritersWaitForAHeldDatabaseAndGoOn) {
  Contest contest;
  contest.start(1);
  Visitor alice(contest.port());
  alice.logIn("alice", contest.password("alice"));
  const std::string player = readFile(kSourceDir / "examples/python_player/player.py");
  {
    HeldDatabase reader(contest.folder() / "contest.sqlite", "BEGIN; SELECT COUNT(*) FROM jobs;");
    const long id = alice.submit("python", player);
    ASSERT_GT(id, 0);
    waitUntilJudged(contest, {id});
    EXPECT_EQ(jobState(contest, id), "done");
    EXPECT_EQ(reader.jobs(), "0");  // still its own snapshot, from before the submission
  }
  HeldDatabase writer(contest.folder() / "contest.sqlite", "BEGIN IMMEDIATE;");
  const auto before = std::chrono::steady_clock::now();
  std::thread releaser([&] {
    std::this_thread::sleep_for(2s);
    writer.release();
  });
  const long id = alice.submit("python", player);
  const auto waited = std::chrono::steady_clock::now() - before;
  releaser.join();
  ASSERT_GT(id, 0);
  EXPECT_GE(waited, 1900ms);  // it could not have written before the lock was let go
  waitUntilJudged(contest, {id});
  EXPECT_EQ(jobState(contest, id), "done");
  EXPECT_EQ(contest.serverOutput().find("database is locked"), std::string::npos);
  contest.stop();
}

// A backup taken while a job plays, restored in place of the folder: the restored server serves
// the same leaderboard, sources and replay pages, and judges the job the backup caught running
// once more, to the end, once.
TEST_F(ContestServer, AnOnlineBackupRestoresIntoAFolderThatServesTheSameLeaderboard) {
  Contest contest;
  contest.start(2);
  Visitor alice(contest.port()), bob(contest.port()), carol(contest.port());
  alice.logIn("alice", contest.password("alice"));
  bob.logIn("bob", contest.password("bob"));
  carol.logIn("carol", contest.password("carol"));
  const std::string python = readFile(kSourceDir / "examples/python_player/player.py");
  const long a = alice.submit("python", python);
  const long b = bob.submit("cpp", readFile(kSourceDir / "examples/cpp_player/player.cpp"));
  waitUntilJudged(contest, {a, b});
  const long slow = carol.submit("python", slowPlayer());
  ASSERT_TRUE(
      testing_support::eventually([&] { return jobState(contest, slow) == "playing"; }, 120s));
  const fs::path archive = contest.dir() / "zaloha.tar";
  const RunResult backup = contest.run({"backup", contest.folder().string(), archive.string()});
  EXPECT_NE(backup.out.find("(reseni: 3,"), std::string::npos) << backup.out;
  waitUntilJudged(contest, {slow});
  // The rejudged job's move times and memory are its own: the leaderboards match without them.
  const auto withoutFigures = [](const std::string& page) {
    return std::regex_replace(page, std::regex("<td>[0-9.]+ (ms|MiB)</td>"), "<td>-</td>");
  };
  const std::string leaderboard = withoutFigures(Visitor(contest.port()).get("/poradi").body);
  ASSERT_NE(leaderboard.find("(carol)"), std::string::npos);
  const std::string replay = alice.get("/reseni/" + std::to_string(a) + "/zapas/seed-1").body;
  // The job the backup caught running played again: the same points and moves, its own times.
  const std::string slowJob =
      contest.db("SELECT id FROM jobs WHERE submission_id = " + std::to_string(slow))[0];
  const std::string pointsQuery = "SELECT job_id, board, points, moves FROM results ORDER BY 1, 2";
  const std::string wholeQuery =
      "SELECT job_id, board, slowest_ms, median_ms, replay_file FROM results WHERE job_id != " +
      slowJob + " ORDER BY 1, 2";
  const std::vector<std::string> points = contest.db(pointsQuery);
  const std::vector<std::string> rows = contest.db(wholeQuery);
  ASSERT_EQ(points.size(), 6u);
  contest.stop();

  // Into a folder that is not empty it does not go.
  const RunResult refused =
      runProgram({TESSOR_CONTEST_PATH, "restore", archive.string(), contest.folder().string()},
                 contest.dir().path());
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.err.find("obnovte do nove slozky"), std::string::npos) << refused.err;

  fs::rename(contest.folder(), contest.dir() / "puvodni");
  const RunResult restored = contest.run({"restore", archive.string(), contest.folder().string()});
  EXPECT_NE(restored.out.find("(reseni: 3)"), std::string::npos) << restored.out;
  EXPECT_EQ(jobState(contest, slow), "playing");
  contest.start(2);
  EXPECT_NE(contest.serverOutput().find("Znovu ve fronte 1 uloh"), std::string::npos);
  waitUntilJudged(contest, {slow});
  const std::vector<std::string> states = history(contest, slow);
  EXPECT_EQ(std::count(states.begin(), states.end(), "done"), 1);
  EXPECT_EQ(states.back(), "done");

  EXPECT_EQ(withoutFigures(Visitor(contest.port()).get("/poradi").body), leaderboard);
  Visitor again(contest.port());
  again.logIn("alice", contest.password("alice"));
  EXPECT_EQ(again.get("/reseni/" + std::to_string(a) + "/zapas/seed-1").body, replay);
  EXPECT_EQ(again.get("/reseni/" + std::to_string(a) + "/zdroj").body, python);
  EXPECT_EQ(contest.db(pointsQuery), points);
  EXPECT_EQ(contest.db(wholeQuery), rows);
  contest.stop();
}

// A wrapper of the organiser's around the judge or the sandbox that fails on the calls that
// `failWhen` picks (a shell test of $n, the call's number; of the sandbox only a player's turns
// count, which carry --meta): the judge dies by SIGSEGV, the launcher ends as a box it could not
// set up, 125 with no line of figures.
fs::path failingWrapper(const fs::path& dir, const std::string& program,
                        const std::string& failWhen) {
  const bool judge = program == "judge";
  const fs::path counter = dir / (program + "-calls.txt");
  const fs::path wrapper = dir / (program + "-wrapper.sh");
  const std::string real = judge ? TESSOR_JUDGE_PATH : TESSOR_SANDBOX_PATH;
  std::string script = "#!/bin/sh\n";
  if (!judge)
    script += "case \" $* \" in *\" --meta \"*) ;; *) exec '" + real + "' \"$@\";; esac\n";
  script += "n=$(( $(cat '" + counter.string() + "' 2>/dev/null || echo 0) + 1 ))\n";
  script += "echo $n > '" + counter.string() + "'\n";
  script += "if " + failWhen + "; then\n";
  script += judge ? "  kill -SEGV $$\n"
                  : "  echo 'tessor_sandbox: schranku nelze pripravit' >&2\n  exit 125\n";
  script += "fi\nexec '" + real + "' \"$@\"\n";
  writeFile(wrapper, script);
  fs::permissions(wrapper, fs::perms::owner_all);
  return wrapper;
}

// The judge or the launcher failing, not the player: the match (or the pre-flight) is played
// once more, and when that fails too, the job is the server's error, never the contestant's.
TEST_F(ContestServer, AJudgeOrLauncherThatFailsIsRetriedOnceThenTheServersError) {
  struct Case {
    const char* program;
    const char* failWhen;
    const char* state;
  };
  const Case cases[] = {
      {"judge", "[ $n -eq 2 ]", "done"},    // the first match's first try
      {"judge", "[ $n -ge 2 ]", "failed"},  // both tries of the first match
      {"sandbox", "[ $n -eq 1 ]", "done"},  // the pre-flight's turn, once
      {"sandbox", "[ $n -eq 5 ]", "done"},  // a turn of the first match, once
      {"sandbox", "true", "failed"},        // every turn: never the player's "no answer"
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.program) + " fails when " + test.failWhen);
    TempDir wrappers("tessor-contest-wrappers");
    const fs::path wrapper = failingWrapper(wrappers.path(), test.program, test.failWhen);
    Contest contest(std::string("\n") + test.program + " = " + wrapper.string() + "\n");
    contest.start(1);
    Visitor alice(contest.port());
    alice.logIn("alice", contest.password("alice"));
    const long id =
        alice.submit("python", readFile(kSourceDir / "examples/python_player/player.py"));
    ASSERT_GT(id, 0);
    waitUntilJudged(contest, {id});
    EXPECT_EQ(jobState(contest, id), test.state)
        << readFile(contest.folder() / "logs/worker-1.txt");
    const std::string log = readFile(contest.folder() / "logs/worker-1.txt");
    EXPECT_NE(log.find("selhal (pokus 1 z 2)"), std::string::npos) << log;
    const Page page = alice.get("/reseni/" + std::to_string(id));
    if (std::string(test.state) == "done") {
      // Both matches played to the end, as without the fault.
      EXPECT_EQ(contest.db("SELECT moves, ending FROM results ORDER BY board_index"),
                (std::vector<std::string>{"10|moves_used_up", "10|moves_used_up"}));
    } else {
      EXPECT_EQ(contest.db("SELECT COUNT(*) FROM results")[0], "0");
      EXPECT_NE(page.body.find("chyba hodnoceni"), std::string::npos);
      EXPECT_NE(page.body.find("chyba serveru, ne reseni"), std::string::npos) << page.body;
      EXPECT_EQ(page.body.find("neodpovedel"), std::string::npos);
      EXPECT_NE(log.find("selhal (pokus 2 z 2)"), std::string::npos) << log;
    }
    contest.stop();
  }
}

// The contest folder moved onto a small tmpfs of its own, unmounted again when this goes.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& folder) : folder_(folder) {
    const fs::path aside = folder.string() + "-pred-mount";
    fs::rename(folder, aside);
    fs::create_directory(folder);
    mounted_ =
        mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0700") == 0;
    if (mounted_) fs::copy(aside, folder, fs::copy_options::recursive);
    fs::remove_all(aside);
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Writes a file until the disk has no room left.
  void fill() {
    std::ofstream filler(folder_ / "vypln.bin", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  void free() { fs::remove(folder_ / "vypln.bin"); }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

// A full disk while a contestant hands in a source: a clear message, no submission and no file
// stored, and the server goes on serving; once there is room again a submission goes through.
TEST_F(ContestServer, AFullDiskRefusesASubmissionWholeAndTheServerGoesOn) {
  Contest contest;
  SmallDisk disk(contest.folder());
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (not root?)";
  contest.start(1);
  Visitor alice(contest.port());
  alice.logIn("alice", contest.password("alice"));
  const std::string player = readFile(kSourceDir / "examples/python_player/player.py");
  disk.fill();
  alice.get("/odevzdat");
  const Page refused = alice.postForm("/odevzdat", {{"csrf", alice.csrf(), "", ""},
                                                    {"language", "python", "", ""},
                                                    {"file", player, "player.py", ""}});
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.body.find("serveru dosel disk"), std::string::npos) << refused.body;
  EXPECT_EQ(contest.db("SELECT COUNT(*) FROM submissions")[0], "0");
  EXPECT_TRUE(fs::is_empty(contest.folder() / "sources"));
  EXPECT_EQ(Visitor(contest.port()).get("/poradi").status, 200);
  EXPECT_EQ(alice.get("/reseni").status, 200);

  disk.free();
  const long id = alice.submit("python", player);
  ASSERT_GT(id, 0);
  waitUntilJudged(contest, {id});
  EXPECT_EQ(jobState(contest, id), "done");
  contest.stop();

  // A job that starts on a full disk: its folder cannot be written, and that is the server's
  // error, not the contestant's; the server goes on, and a rejudge with room plays it.
  const fs::path paused = contest.dir() / "paused-worker.pid";
  setenv("TESSOR_CONTEST_PAUSE", ("job-claimed:" + paused.string()).c_str(), 1);
  contest.start(1);
  unsetenv("TESSOR_CONTEST_PAUSE");
  Visitor bob(contest.port()), org(contest.port());
  bob.logIn("bob", contest.password("bob"));
  org.logIn("org", contest.password("org"));
  const long starved = bob.submit("python", player);
  ASSERT_GT(starved, 0);
  ASSERT_TRUE(testing_support::eventually([&] { return fs::exists(paused); }, 60s));
  disk.fill();
  fs::remove(paused);
  // Not even the failure can be stored yet; the worker waits for room, the pages are served.
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        return readFile(contest.folder() / "logs/worker-1.txt").find("nelze zapsat, ze selhala") !=
               std::string::npos;
      },
      60s))
      << readFile(contest.folder() / "logs/worker-1.txt");
  EXPECT_EQ(bob.get("/reseni/" + std::to_string(starved)).status, 200);
  disk.free();
  waitUntilJudged(contest, {starved});
  EXPECT_EQ(jobState(contest, starved), "failed");
  const Page failed = bob.get("/reseni/" + std::to_string(starved));
  EXPECT_NE(failed.body.find("chyba hodnoceni"), std::string::npos);
  EXPECT_NE(failed.body.find("chyba serveru"), std::string::npos) << failed.body;
  org.get("/organizator");
  org.post("/organizator/znovu", {{"csrf", org.csrf()}, {"submission", std::to_string(starved)}});
  // The worker stops at every claim: this one goes on at once.
  ASSERT_TRUE(testing_support::eventually([&] { return fs::exists(paused); }, 60s));
  fs::remove(paused);
  waitUntilJudged(contest, {starved});
  EXPECT_EQ(jobState(contest, starved), "done");
  contest.stop();
}

int connectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Clients that send their request a byte at a time hold none of the server's threads: with twice
// as many of them connected as it has threads, a visitor's page still comes, and each of them is
// cut off once its time for the request's head is up.
TEST_F(ContestServer, ClientsSendingByteByByteHoldNoThreadOfTheServer) {
  Contest contest;
  contest.start(1);
  constexpr int kSlowClients = 2 * 8;  // the server has 8 threads for requests
  std::vector<int> slow;
  for (int i = 0; i < kSlowClients; ++i) {
    slow.push_back(connectTo(contest.port()));
    ASSERT_EQ(send(slow.back(), "GET /poradi HTTP/1.1\r\n", 22, MSG_NOSIGNAL), 22);
  }
  // Each sends one more byte of a header every 200 ms, well inside any read time-out, until the
  // server cuts it off (or a minute has passed).
  std::vector<bool> cut(slow.size(), false);
  std::thread dripper([&] {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end &&
           std::count(cut.begin(), cut.end(), false) > 0) {
      for (std::size_t i = 0; i < slow.size(); ++i) {
        if (!cut[i] && send(slow[i], "X", 1, MSG_NOSIGNAL) != 1) cut[i] = true;
      }
      std::this_thread::sleep_for(200ms);
    }
  });
  std::this_thread::sleep_for(1s);  // every slow one accepted and dripping
  httplib::Client visitor("127.0.0.1", contest.port());
  visitor.set_connection_timeout(10, 0);
  visitor.set_read_timeout(10, 0);
  const httplib::Result page = visitor.Get("/poradi");
  EXPECT_TRUE(page) << "no answer within 10 s while " << kSlowClients
                    << " slow clients are connected";
  if (page) {
    EXPECT_EQ(page->status, 200);
  }
  dripper.join();
  EXPECT_EQ(std::count(cut.begin(), cut.end(), true), kSlowClients)
      << "slow clients still connected after a minute";
  for (const int fd : slow) close(fd);
  contest.stop();
}

INSTANTIATE_TEST_SUITE_P(
    WhileBuildingAndPlaying, ContestServerStop,
    ::testing::Values(ServerStop{"KilledWhilePlaying", SIGKILL, "playing"},
                      ServerStop{"TerminatedWhilePlaying", SIGTERM, "playing"},
                      ServerStop{"KilledWhileBuilding", SIGKILL, "building"},
                      ServerStop{"TerminatedWhileBuilding", SIGTERM, "building"}),
    [](const ::testing::TestParamInfo<ServerStop>& info) { return info.param.name; });

// The contest file's limits of the sandbox reach every turn and every build: a player sees its
// own limits (and forks until the process limit stops it), and a build whose binary outgrows the
// file size fails.
TEST_F(ContestServer, TheContestsSandboxLimitsBindEveryTurnAndBuild) {
  Contest contest("processes = 6\ncpus = 1\nfile_size = 48K\nfolder_size = 96K\nopen_files = 40\n");
  contest.start(1);
  Visitor alice(contest.port());
  alice.logIn("alice", contest.password("alice"));
  const std::string probe =
      "import os, resource, sys, time\n"
      "children = 0\n"
      "for _ in range(12):\n"
      "    try:\n"
      "        pid = os.fork()\n"
      "    except OSError:\n"
      "        break\n"
      "    if pid == 0:\n"
      "        time.sleep(2)\n"
      "        os._exit(0)\n"
      "    children += 1\n"
      "try:\n"
      "    open('velky.bin', 'wb').write(b'x' * 100000)\n"
      "    wrote = 'ano'\n"
      "except OSError:\n"
      "    wrote = 'ne'\n"
      "sys.stderr.write('FSIZE %d NOFILE %d DETI %d ZAPSANO %s\\n' % (\n"
      "    resource.getrlimit(resource.RLIMIT_FSIZE)[0],\n"
      "    resource.getrlimit(resource.RLIMIT_NOFILE)[0], children, wrote))\n";
  const long probed = alice.submit("python",
                                   "import signal\nsignal.signal(signal.SIGXFSZ, "
                                   "signal.SIG_IGN)\n" +
                                       probe);
  const long cpp = alice.submit("cpp", readFile(kSourceDir / "examples/cpp_player/player.cpp"));
  ASSERT_GT(probed, 0);
  ASSERT_GT(cpp, 0);
  waitUntilJudged(contest, {probed, cpp});

  EXPECT_EQ(jobState(contest, probed), "refused");
  const std::string output = alice.get("/reseni/" + std::to_string(probed)).body;
  std::smatch seen;
  ASSERT_TRUE(std::regex_search(
      output, seen, std::regex("FSIZE (\\d+) NOFILE (\\d+) DETI (\\d+) ZAPSANO (\\w+)")))
      << output;
  EXPECT_EQ(seen[1], std::to_string(48 * 1024));
  EXPECT_EQ(seen[2], "40");
  // The player itself and its children: no more than six at once.
  EXPECT_LE(std::stoi(seen[3]), 5);
  EXPECT_GE(std::stoi(seen[3]), 1);
  EXPECT_EQ(seen[4], "ne");
  // Every turn's command line names them all, for the sandbox's own measures.
  const std::vector<std::string> job =
      contest.db("SELECT id, attempt FROM jobs WHERE submission_id = " + std::to_string(probed));
  ASSERT_EQ(job.size(), 1u);
  const std::string plan = readFile(
      contest.folder() / "jobs" /
      ("job-" + job[0].substr(0, job[0].find('|')) + "-" + job[0].substr(job[0].find('|') + 1)) /
      "preflight/tournament.txt");
  for (const char* option : {"'--processes' '6'", "'--cpus' '1'", "'--file-size' '48K'",
                             "'--folder-size' '96K'", "'--open-files' '40'"}) {
    EXPECT_NE(plan.find(option), std::string::npos) << option << " in " << plan;
  }

  // The example C++ player's binary is larger than 48K: its build cannot write it.
  EXPECT_EQ(jobState(contest, cpp), "build_error");
  contest.stop();
}

// A contestant downloads the guide and the kit, unpacks the kit anywhere and builds the example
// player against it with CMake's find_package, as against an installed prefix; the Python module
// of the archive imports. Neither is there for a visitor who has not logged in.
TEST_F(ContestServer, AContestantDownloadsTheGuideAndAKitToBuildWith) {
  Contest contest;
  contest.start(1);
  Visitor stranger(contest.port()), alice(contest.port());
  EXPECT_EQ(stranger.get("/sada/tessor-kit.tar.gz").status, 303);
  EXPECT_EQ(stranger.get("/navod").status, 303);
  alice.logIn("alice", contest.password("alice"));
  EXPECT_NE(alice.get("/reseni").body.find("href=\"/sada/tessor-kit.tar.gz\""), std::string::npos);

  const Page guide = alice.get("/navod");
  EXPECT_EQ(guide.status, 200);
  EXPECT_EQ(guide.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(guide.body, readFile(kSourceDir / "docs/writing-a-player.md"));

  const Page kit = alice.get("/sada/tessor-kit.tar.gz");
  ASSERT_EQ(kit.status, 200);
  EXPECT_EQ(kit.header("Content-Type"), "application/gzip");
  EXPECT_NE(kit.header("Content-Disposition").find("tessor-kit.tar.gz"), std::string::npos);
  TempDir home{"tessor-kit-user"};
  writeFile(home / "kit.tar.gz", kit.body);
  ASSERT_EQ(runProgram({"/bin/sh", "-c", "exec tar -xzf kit.tar.gz"}, home.path()).exitStatus, 0);
  const fs::path prefix = home / "tessor-kit";
  for (const char* file :
       {"include/tessor/rules/search.h", "include/tessor/files/ai_input.h",
        "include/tessor/common/constants.h", "lib/libtessor_core.a",
        "lib/cmake/tessor/tessorConfig.cmake", "lib/cmake/tessor/tessorConfigVersion.cmake",
        "lib/pkgconfig/tessor.pc", "writing-a-player.md"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  }
  // Moved elsewhere, the kit still builds: nothing in it names the server's folders.
  fs::rename(prefix, home / "moved");
  const fs::path player = home / "my_player";
  fs::create_directories(player);
  fs::copy_file(kSourceDir / "examples/cpp_player/player.cpp", player / "player.cpp");
  writeFile(player / "CMakeLists.txt",
            "cmake_minimum_required(VERSION 3.25)\nproject(my_player CXX)\n"
            "find_package(tessor REQUIRED)\nadd_executable(my_player player.cpp)\n"
            "target_link_libraries(my_player PRIVATE tessor::core)\n");
  // The compiler (and the sanitizers) the kit's library was built with, as the server builds.
  std::string compiler = readFile(contest.folder() / "kit/compiler.txt");
  compiler = compiler.substr(0, compiler.find('\n'));
  const std::string flags =
      compiler.find(' ') == std::string::npos ? "" : compiler.substr(compiler.find(' ') + 1);
  compiler = compiler.substr(0, compiler.find(' '));
  const RunResult configured =
      runProgram({TESSOR_CMAKE_COMMAND, "-S", ".", "-B", "build", "-G", "Ninja",
                  "-DCMAKE_PREFIX_PATH=" + (home / "moved").string(),
                  "-DCMAKE_CXX_COMPILER=" + compiler, "-DCMAKE_CXX_FLAGS=" + flags},
                 player);
  ASSERT_EQ(configured.exitStatus, 0) << configured.out << configured.err;
  const RunResult built = runProgram({TESSOR_CMAKE_COMMAND, "--build", "build"}, player);
  ASSERT_EQ(built.exitStatus, 0) << built.out << built.err;
  EXPECT_TRUE(fs::is_regular_file(player / "build/my_player"));

  for (const fs::directory_entry& entry : fs::directory_iterator(contest.folder() / "kit/python")) {
    if (entry.path().extension() != ".so") continue;
    EXPECT_TRUE(fs::is_regular_file(home / "moved/python" / entry.path().filename()));
    std::string python = readFile(contest.folder() / "kit/python.txt");
    python = python.substr(0, python.find('\n'));
    const RunResult imported = runProgram(
        {"/bin/sh", "-c", "PYTHONPATH=moved/python exec '" + python + "' -c 'import tessor'"},
        home.path());
    EXPECT_EQ(imported.exitStatus, 0) << imported.err;
  }
  contest.stop();
}

}  // namespace
