#include "tools/contest/routes.h"

#include <chrono>
#include <ctime>
#include <iostream>
#include <optional>
#include <string_view>

#include "common/runtime_exception.h"
#include "tools/common/whole_file.h"
#include "tools/contest/accounts.h"
#include "tools/contest/clock.h"
#include "tools/contest/cluster_run.h"
#include "tools/contest/html.h"
#include "tools/contest/job_queue.h"
#include "tools/contest/json_api.h"
#include "tools/contest/leaderboard_cache.h"
#include "tools/contest/login_throttle.h"
#include "tools/contest/pages.h"
#include "tools/contest/player_kit.h"
#include "tools/contest/schema.h"
#include "tools/contest/standings_view.h"
#include "tools/tournament/names.h"

namespace tessor::contest {
namespace fs = std::filesystem;

namespace {

constexpr char kSessionCookie[] = "sessao";
constexpr char kLoginCookie[] = "prihlaseni";  // the log-in form's CSRF token, before a session
// Our pages have no script at all and only their own inline style.
constexpr char kPagePolicy[] =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'; "
    "frame-ancestors 'none'";
// tessor_replay's page runs its own inline script on the record's data, which the page holds as
// escaped JSON; it loads nothing.
constexpr char kReplayPolicy[] =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
constexpr std::size_t kShownLogBytes = 64 * 1024;
constexpr int kStatusRefreshSeconds = 3;

}  // namespace

void secureHeaders(httplib::Response& res) {
  if (!res.has_header("Content-Security-Policy")) {
    res.set_header("Content-Security-Policy", kPagePolicy);
  }
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer");
  if (!res.has_header("Cache-Control")) res.set_header("Cache-Control", "no-store");
}

namespace {

std::string cookieOf(const httplib::Request& req, std::string_view name) {
  const std::string header = req.get_header_value("Cookie");
  std::size_t at = 0;
  while (at < header.size()) {
    const std::size_t end = std::min(header.find(';', at), header.size());
    std::string_view pair = std::string_view(header).substr(at, end - at);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      return std::string(pair.substr(equals + 1));
    }
    at = end + 1;
  }
  return "";
}

// HttpOnly: no script reads it; SameSite=Strict: no other site's page sends it along. Secure
// (--secure-cookies) behind a TLS proxy, where the browser sees HTTPS.
std::string cookie(std::string_view name, std::string_view value, std::string_view path,
                   bool secure, bool clear = false) {
  return std::string(name) + "=" + std::string(value) + "; Path=" + std::string(path) +
         "; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "") + (clear ? "; Max-Age=0" : "");
}

// The visitor's address, for the log-in throttle: the peer's, or behind a reverse proxy on this
// machine the address the proxy names last in X-Forwarded-For (what a client wrote there itself
// comes before it). A remote peer's header is its own word, and is not taken.
std::string visitorAddress(const httplib::Request& req) {
  const std::string& peer = req.remote_addr;
  const bool local = peer.starts_with("127.") || peer == "::1" || peer.starts_with("::ffff:127.");
  const std::string forwarded = req.get_header_value("X-Forwarded-For");
  if (!local || forwarded.empty()) return peer;
  const std::size_t comma = forwarded.rfind(',');
  std::string last = forwarded.substr(comma == std::string::npos ? 0 : comma + 1);
  last.erase(0, last.find_first_not_of(" \t"));
  last.erase(last.find_last_not_of(" \t") + 1);
  return last.empty() || last.size() > 64 ? peer : last;
}

// A form's field, from a urlencoded body or a multipart one.
std::string field(const httplib::Request& req, const std::string& name) {
  if (req.has_param(name)) return req.get_param_value(name);
  if (req.has_file(name)) return req.get_file_value(name).content;
  return "";
}

// 503 when the server could not store a submission (the organiser's log says why), else 400.
int refusalStatus(const SubmitOutcome& outcome) {
  if (outcome.serverFault.empty()) return 400;
  std::cerr << "Odevzdani nelze ulozit: " << outcome.serverFault << std::endl;
  return 503;
}

void sendHtml(httplib::Response& res, const std::string& html, int status = 200) {
  res.status = status;
  res.set_content(html, "text/html; charset=utf-8");
}

void redirect(httplib::Response& res, const std::string& to) {
  res.status = 303;
  res.set_header("Location", to);
}

void sendJson(httplib::Response& res, const std::string& json, int status = 200) {
  res.status = status;
  res.set_content(json, "application/json");
}

}  // namespace

class ContestRoutes {
 public:
  explicit ContestRoutes(const Contest& contest) : contest_(contest) {}

  void install(httplib::Server& server) {
    server.Get("/", [this](const auto& req, auto& res) { home(req, res); });
    server.Get("/prihlaseni", [this](const auto& req, auto& res) { loginForm(req, res, ""); });
    server.Post("/prihlaseni", [this](const auto& req, auto& res) { logIn(req, res); });
    server.Post("/odhlaseni", [this](const auto& req, auto& res) { logOut(req, res); });
    server.Get("/heslo", [this](const auto& req, auto& res) { passwordForm(req, res); });
    server.Post("/heslo", [this](const auto& req, auto& res) { password(req, res); });
    server.Get("/odevzdat", [this](const auto& req, auto& res) { submitForm(req, res); });
    server.Post("/odevzdat", [this](const auto& req, auto& res) { submit(req, res); });
    server.Get("/reseni", [this](const auto& req, auto& res) { mySubmissions(req, res); });
    server.Get(R"(/reseni/(\d{1,15}))",
               [this](const auto& req, auto& res) { submission(req, res); });
    server.Get(R"(/reseni/(\d{1,15})/zdroj)",
               [this](const auto& req, auto& res) { source(req, res); });
    server.Get(R"(/reseni/(\d{1,15})/zapas/([A-Za-z0-9_.-]{1,64}))",
               [this](const auto& req, auto& res) { replay(req, res); });
    server.Get("/poradi", [this](const auto& req, auto& res) { leaderboard(req, res); });
    server.Get("/vysledky", [this](const auto& req, auto& res) { finalResults(req, res); });
    server.Get("/navod", [this](const auto& req, auto& res) { guide(req, res); });
    server.Get(std::string("/sada/") + kKitArchive,
               [this](const auto& req, auto& res) { kit(req, res); });
    server.Get("/token", [this](const auto& req, auto& res) { tokenForm(req, res); });
    server.Post("/token", [this](const auto& req, auto& res) { token(req, res); });
    server.Get("/organizator", [this](const auto& req, auto& res) { organiser(req, res, ""); });
    server.Post("/organizator/znovu", [this](const auto& req, auto& res) { rejudge(req, res); });
    server.Post("/organizator/ucet", [this](const auto& req, auto& res) { disable(req, res); });
    server.Post("/organizator/zmrazit", [this](const auto& req, auto& res) { freeze(req, res); });
    server.Post("/organizator/zaverecny-beh",
                [this](const auto& req, auto& res) { startFinal(req, res); });
    server.Post("/organizator/zverejnit",
                [this](const auto& req, auto& res) { publish(req, res); });
    server.Get("/organizator/vysledky.csv",
               [this](const auto& req, auto& res) { exportCsv(req, res); });
    server.Post("/api/submit", [this](const auto& req, auto& res) { apiSubmit(req, res); });
    server.Get("/api/submissions",
               [this](const auto& req, auto& res) { apiSubmissions(req, res); });
    server.Get(R"(/api/submissions/(\d{1,15}))",
               [this](const auto& req, auto& res) { apiSubmission(req, res); });
    server.Get("/api/leaderboard",
               [this](const auto& req, auto& res) { apiLeaderboard(req, res); });
  }

 private:
  using Req = httplib::Request;
  using Res = httplib::Response;

  Database& db() const { return contest_.db(); }

  std::optional<Session> session(const Req& req) const {
    return sessionOf(db(), cookieOf(req, kSessionCookie), secondsNow());
  }

  PageFrame frame(const std::string& title, const std::optional<Session>& session,
                  int refresh = 0) const {
    return {title, session, refresh, ""};
  }

  void notFound(const std::optional<Session>& who, Res& res) const {
    sendHtml(res, messagePage(frame("Nenalezeno", who), "Tato stranka neexistuje."), 404);
  }

  // The session of a page that needs one; otherwise the visitor goes to the log-in form.
  std::optional<Session> requireSession(const Req& req, Res& res) const {
    std::optional<Session> who = session(req);
    if (!who) redirect(res, "/prihlaseni");
    return who;
  }

  // A form's post: the session, and the form's CSRF token must be the session's.
  std::optional<Session> requirePost(const Req& req, Res& res) const {
    std::optional<Session> who = session(req);
    if (!who) {
      sendHtml(res, messagePage(frame("Neprihlasen", std::nullopt), "Prihlaste se znovu."), 403);
      return std::nullopt;
    }
    if (!sameSecret(field(req, "csrf"), who->csrfToken)) {
      sendHtml(res,
               messagePage(frame("Odmitnuto", who),
                           "Formular nema platny kontrolni kod; nactete stranku znovu."),
               403);
      return std::nullopt;
    }
    return who;
  }

  std::optional<Session> requireOrganiser(const Req& req, Res& res, bool post) const {
    std::optional<Session> who = post ? requirePost(req, res) : requireSession(req, res);
    if (!who) return std::nullopt;
    if (!who->account.isOrganiser()) {
      notFound(who, res);
      return std::nullopt;
    }
    return who;
  }

  void home(const Req& req, Res& res) const {
    const std::optional<Session> who = session(req);
    if (!who) return redirect(res, "/prihlaseni");
    redirect(res, who->account.isOrganiser() ? "/organizator" : "/reseni");
  }

  void loginForm(const Req& req, Res& res, std::string_view error) const {
    std::string token = cookieOf(req, kLoginCookie);
    if (token.size() != 64) {
      token = randomToken();
      res.set_header("Set-Cookie",
                     cookie(kLoginCookie, token, "/prihlaseni", contest_.secureCookies));
    }
    sendHtml(res, loginPage(contest_.config, token, error), error.empty() ? 200 : 403);
  }

  void logIn(const Req& req, Res& res) const {
    if (!sameSecret(field(req, "csrf"), cookieOf(req, kLoginCookie))) {
      return loginForm(req, res, "Formular nema platny kontrolni kod; zkuste to znovu.");
    }
    const std::string login = field(req, "login");
    const std::string address = visitorAddress(req);
    if (!throttle_.allows(login, address, secondsNow())) {
      return loginForm(req, res, "Prilis mnoho spatnych pokusu o prihlaseni; zkuste to za minutu.");
    }
    const std::optional<Account> account = contest::logIn(db(), login, field(req, "password"));
    if (!account) {
      throttle_.noteFailure(login, address, secondsNow());
      return loginForm(req, res, "Spatny login nebo heslo.");
    }
    throttle_.noteSuccess(login, address);
    const NewSession started = startSession(db(), account->id, secondsNow());
    res.set_header("Set-Cookie",
                   cookie(kSessionCookie, started.token, "/", contest_.secureCookies));
    redirect(res, "/");
  }

  void logOut(const Req& req, Res& res) const {
    if (!requirePost(req, res)) return;
    endSession(db(), cookieOf(req, kSessionCookie));
    res.set_header("Set-Cookie", cookie(kSessionCookie, "", "/", contest_.secureCookies, true));
    redirect(res, "/prihlaseni");
  }

  void passwordForm(const Req& req, Res& res) const {
    const std::optional<Session> who = requireSession(req, res);
    if (who) sendHtml(res, passwordPage(frame("Zmena hesla", who), "", false));
  }

  void password(const Req& req, Res& res) const {
    const std::optional<Session> who = requirePost(req, res);
    if (!who) return;
    const std::string fresh = field(req, "new");
    if (fresh.size() < 10 || fresh.size() > 200) {
      return sendHtml(
          res,
          passwordPage(frame("Zmena hesla", who), "Nove heslo musi mit 10 az 200 znaku.", false),
          400);
    }
    if (!changePassword(db(), who->account.id, field(req, "old"), fresh,
                        cookieOf(req, kSessionCookie))) {
      return sendHtml(
          res, passwordPage(frame("Zmena hesla", who), "Stare heslo nesouhlasi.", false), 403);
    }
    sendHtml(res, passwordPage(frame("Zmena hesla", who), "Heslo zmeneno.", true));
  }

  void submitForm(const Req& req, Res& res) const {
    const std::optional<Session> who = requireSession(req, res);
    if (who) sendHtml(res, submitPage(frame("Odevzdat reseni", who), contest_.config, ""));
  }

  // The uploaded file when there is one, else the pasted text.
  static std::string sourceOf(const Req& req) {
    if (req.has_file("file") && !req.get_file_value("file").content.empty()) {
      return req.get_file_value("file").content;
    }
    return field(req, "source");
  }

  void submit(const Req& req, Res& res) const {
    const std::optional<Session> who = requirePost(req, res);
    if (!who) return;
    const SubmitOutcome outcome = submitSource(db(), contest_.folder, contest_.config, who->account,
                                               field(req, "language"), sourceOf(req), secondsNow());
    if (outcome.submissionId == 0) {
      return sendHtml(res,
                      submitPage(frame("Odevzdat reseni", who), contest_.config, outcome.refusal),
                      refusalStatus(outcome));
    }
    redirect(res, "/reseni/" + std::to_string(outcome.submissionId));
  }

  void mySubmissions(const Req& req, Res& res) const {
    const std::optional<Session> who = requireSession(req, res);
    if (!who) return;
    const std::vector<SubmissionView> submissions = listSubmissions(db(), who->account.id);
    bool pending = false;
    for (const SubmissionView& submission : submissions) {
      pending = pending || !isFinalState(submission.job.state);
    }
    sendHtml(res, submissionsPage(frame("Moje reseni", who, pending ? kStatusRefreshSeconds : 0),
                                  submissions, false));
  }

  // The submission of the address when the visitor may see it: its owner's, or any for the
  // organiser. Another's is "not found", as one that does not exist.
  std::optional<SubmissionView> visibleSubmission(const Req& req, const Session& who) const {
    const std::int64_t id = std::stoll(req.matches[1].str());
    std::optional<SubmissionView> found = findSubmission(db(), id);
    if (!found) return std::nullopt;
    if (found->userId != who.account.id && !who.account.isOrganiser()) return std::nullopt;
    return found;
  }

  void submission(const Req& req, Res& res) const {
    const std::optional<Session> who = requireSession(req, res);
    if (!who) return;
    const std::optional<SubmissionView> found = visibleSubmission(req, *who);
    if (!found) return notFound(who, res);
    SubmissionDetail detail;
    detail.submission = *found;
    detail.results = resultsOf(db(), found->job.id);
    if (!found->job.logFile.empty()) {
      const std::optional<std::string> log =
          readWholeFile(contest_.folder / found->job.logFile, FileKind::kRegularNotLink);
      if (log) detail.log = log->substr(0, kShownLogBytes);
    }
    if (who->account.isOrganiser()) {
      detail.finalJob = finalJobOf(db(), found->id);
      if (detail.finalJob) detail.finalResults = resultsOf(db(), detail.finalJob->id);
    }
    const int refresh = isFinalState(found->job.state) ? 0 : kStatusRefreshSeconds;
    sendHtml(res,
             submissionPage(frame("Reseni " + std::to_string(found->id), who, refresh), detail));
  }

  void source(const Req& req, Res& res) const {
    const std::optional<Session> who = requireSession(req, res);
    if (!who) return;
    const std::optional<SubmissionView> found = visibleSubmission(req, *who);
    if (!found) return notFound(who, res);
    const std::optional<std::string> text =
        readWholeFile(contest_.folder / found->sourceFile, FileKind::kRegularNotLink);
    if (!text) return notFound(who, res);
    res.set_content(*text, "text/plain; charset=utf-8");
  }

  void replay(const Req& req, Res& res) const {
    const std::optional<Session> who = requireSession(req, res);
    if (!who) return;
    const std::optional<SubmissionView> found = visibleSubmission(req, *who);
    if (!found) return notFound(who, res);
    const std::string board = req.matches[2].str();
    for (const BoardResult& result : resultsOf(db(), found->job.id)) {
      if (result.board != board || result.replayFile.empty()) continue;
      const std::optional<std::string> page =
          readWholeFile(contest_.folder / result.replayFile, FileKind::kRegularNotLink);
      if (!page) break;
      res.set_header("Content-Security-Policy", kReplayPolicy);
      return sendHtml(res, *page);
    }
    notFound(who, res);
  }

  std::shared_ptr<const Leaderboard> currentPublicLeaderboard(bool organiser,
                                                              std::string& note) const {
    const ContestState state = contestState(db());
    const bool frozen = state.frozenAt != 0 && !organiser;
    note = frozen ? "Poradi je zmrazene od " + formatUtcTime(state.frozenAt) +
                        " UTC; dalsi vysledky se ukazou az po souteze."
                  : "Pocita se " +
                        std::string(contest_.config.counting == Counting::kBest
                                        ? "nejlepsi"
                                        : "posledni dohodnocene") +
                        " reseni kazdeho souteziciho; poradi se obnovuje, jak prichazeji "
                        "vysledky.";
    return leaderboards_.publicView(db(), contest_.config, contest_.publicBoardNames,
                                    frozen ? state.frozenAt : 0);
  }

  void leaderboard(const Req& req, Res& res) const {
    const std::optional<Session> who = session(req);
    const bool organiser = who && who->account.isOrganiser();
    std::string note;
    const std::shared_ptr<const Leaderboard> board = currentPublicLeaderboard(organiser, note);
    const int refresh = pendingJobs(db()) > 0 ? kStatusRefreshSeconds * 5 : 0;
    sendHtml(res, leaderboardPage(frame("Poradi: " + contest_.config.name, who, refresh), *board,
                                  note, organiser, true));
  }

  void finalResults(const Req& req, Res& res) const {
    const std::optional<Session> who = session(req);
    const bool organiser = who && who->account.isOrganiser();
    const ContestState state = contestState(db());
    if (!state.finalPublished && !organiser) {
      return sendHtml(res, messagePage(frame("Vysledky: " + contest_.config.name, who),
                                       "Vysledky zaverecneho behu zatim nejsou zverejnene."));
    }
    const std::string note = state.finalPublished ? "Zaverecny beh na tajnych plochach."
                                                  : "Zaverecny beh: zatim videt jen organizator.";
    sendHtml(res, leaderboardPage(frame("Vysledky: " + contest_.config.name, who),
                                  finalLeaderboard(db(), contest_.secretBoardNames), note,
                                  organiser, false));
  }

  // The contestant's guide as text (Markdown reads as plain text) and the kit's archive, for
  // logged-in accounts: both are made once, at init, and only read here.
  void guide(const Req& req, Res& res) const {
    if (!requireSession(req, res)) return;
    sendKitFile(res, kGuideFile, "text/plain; charset=utf-8", "");
  }

  void kit(const Req& req, Res& res) const {
    if (!requireSession(req, res)) return;
    sendKitFile(res, kKitArchive, "application/gzip",
                std::string("attachment; filename=\"") + kKitArchive + "\"");
  }

  void sendKitFile(Res& res, const char* name, const char* type,
                   const std::string& disposition) const {
    const std::optional<std::string> bytes =
        readWholeFile(contest_.folder / kKitFolder / name, FileKind::kRegularNotLink);
    if (!bytes) return notFound(std::nullopt, res);
    if (!disposition.empty()) res.set_header("Content-Disposition", disposition);
    res.set_content(*bytes, type);
  }

  void tokenForm(const Req& req, Res& res) const {
    const std::optional<Session> who = requireSession(req, res);
    if (who) sendHtml(res, tokenPage(frame("Token API", who), ""));
  }

  void token(const Req& req, Res& res) const {
    const std::optional<Session> who = requirePost(req, res);
    if (who) sendHtml(res, tokenPage(frame("Token API", who), newApiToken(db(), who->account.id)));
  }

  void organiser(const Req& req, Res& res, const std::string& message) const {
    const std::optional<Session> who = requireOrganiser(req, res, false);
    if (!who) return;
    showOrganiser(*who, res, message);
  }

  void showOrganiser(const Session& who, Res& res, const std::string& message) const {
    OrganiserView view;
    view.submissions = listSubmissions(db(), 0);
    view.accounts = allAccounts(db());
    view.contest = contestState(db());
    view.pendingJobs = pendingJobs(db());
    view.hasSecretBoards = !contest_.secretBoardNames.empty();
    view.finalOnSlurm = contest_.config.finalRun == PlayedOn::kSlurm;
    view.clusterRun = latestClusterRun(db());
    view.message = message;
    const int refresh = view.pendingJobs > 0 ? kStatusRefreshSeconds * 2 : 0;
    PageFrame page = frame("Organizator: " + contest_.config.name, who, refresh);
    page.refreshTo = "/organizator";
    sendHtml(res, organiserPage(page, view));
  }

  static std::optional<std::int64_t> numberField(const Req& req, const std::string& name) {
    const std::string text = field(req, name);
    if (text.empty() || text.size() > 15 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return std::stoll(text);
  }

  void rejudge(const Req& req, Res& res) const {
    const std::optional<Session> who = requireOrganiser(req, res, true);
    if (!who) return;
    const std::optional<std::int64_t> id = numberField(req, "submission");
    if (id) {
      rejudgeSubmission(db(), *id, secondsNow());
    } else {
      rejudgeAll(db(), secondsNow());
    }
    showOrganiser(*who, res,
                  id ? "Reseni " + std::to_string(*id) + " je znovu ve fronte."
                     : "Vsechna reseni jsou znovu ve fronte.");
  }

  void disable(const Req& req, Res& res) const {
    const std::optional<Session> who = requireOrganiser(req, res, true);
    if (!who) return;
    const std::optional<std::int64_t> user = numberField(req, "user");
    const std::optional<Account> account = user ? accountById(db(), *user) : std::nullopt;
    if (!account || account->isOrganiser()) return notFound(who, res);
    const bool disabled = field(req, "disabled") == "1";
    setDisabled(db(), account->id, disabled);
    showOrganiser(*who, res, "Ucet " + account->login + (disabled ? " vyrazen." : " povolen."));
  }

  void freeze(const Req& req, Res& res) const {
    const std::optional<Session> who = requireOrganiser(req, res, true);
    if (!who) return;
    const bool frozen = field(req, "frozen") == "1";
    setFrozen(db(), frozen ? secondsNow() : 0);
    showOrganiser(*who, res, frozen ? "Verejne poradi zmrazeno." : "Verejne poradi rozmrazeno.");
  }

  void startFinal(const Req& req, Res& res) const {
    const std::optional<Session> who = requireOrganiser(req, res, true);
    if (!who) return;
    if (contest_.secretBoardNames.empty()) return notFound(who, res);
    const PlayedOn on = contest_.config.finalRun;
    const std::optional<int> queued =
        startFinalRun(db(), contest_.config.counting, secondsNow(), on);
    if (!queued) {
      return showOrganiser(*who, res,
                           "Zaverecny beh na clusteru jeste bezi; pockejte na jeho konec.");
    }
    showOrganiser(*who, res,
                  "Zaverecny beh: " + std::to_string(*queued) +
                      (on == PlayedOn::kSlurm ? " reseni pro cluster Slurm; hraji se jako jedna "
                                                "uloha pole, jakmile ji hodnotitel preda."
                                              : " reseni ve fronte."));
  }

  void publish(const Req& req, Res& res) const {
    const std::optional<Session> who = requireOrganiser(req, res, true);
    if (!who) return;
    const bool published = field(req, "published") == "1";
    setFinalPublished(db(), published);
    showOrganiser(*who, res, published ? "Vysledky zverejneny." : "Vysledky skryty.");
  }

  void exportCsv(const Req& req, Res& res) const {
    const std::optional<Session> who = requireOrganiser(req, res, false);
    if (!who) return;
    const Leaderboard final = finalLeaderboard(db(), contest_.secretBoardNames);
    std::string csv;
    if (!final.rows.empty()) {
      csv = resultsCsv(final, "final");
    } else {
      csv = resultsCsv(publicLeaderboard(db(), contest_.config, contest_.publicBoardNames, 0),
                       "public");
    }
    res.set_header("Content-Disposition", "attachment; filename=\"vysledky.csv\"");
    res.set_content(csv, "text/csv; charset=utf-8");
  }

  std::optional<Account> apiAccount(const Req& req, Res& res) const {
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    std::optional<Account> account;
    if (header.starts_with(prefix)) account = accountByApiToken(db(), header.substr(prefix.size()));
    if (!account) sendJson(res, errorJson("Chybi platny token API."), 401);
    return account;
  }

  // POST /api/submit?language=cpp with the source as the body (or a multipart form with language
  // and source or file): no cookie, so no CSRF token; the token in the header is the proof.
  void apiSubmit(const Req& req, Res& res) const {
    const std::optional<Account> account = apiAccount(req, res);
    if (!account) return;
    std::string language = field(req, "language");
    // Any other body is the source itself, whatever type it claims: curl --data-binary sends a
    // file as a form, and a source may well hold "=" and "&".
    const std::string text = req.is_multipart_form_data() ? sourceOf(req) : req.body;
    const SubmitOutcome outcome = submitSource(db(), contest_.folder, contest_.config, *account,
                                               language, text, secondsNow());
    if (outcome.submissionId == 0) {
      return sendJson(res, errorJson(outcome.refusal), refusalStatus(outcome));
    }
    const std::optional<SubmissionView> created = findSubmission(db(), outcome.submissionId);
    sendJson(res, submissionJson(*created, {}), 201);
  }

  void apiSubmissions(const Req& req, Res& res) const {
    const std::optional<Account> account = apiAccount(req, res);
    if (!account) return;
    sendJson(res, submissionsJson(listSubmissions(db(), account->isOrganiser() ? 0 : account->id)));
  }

  void apiSubmission(const Req& req, Res& res) const {
    const std::optional<Account> account = apiAccount(req, res);
    if (!account) return;
    const std::optional<SubmissionView> found =
        findSubmission(db(), std::stoll(req.matches[1].str()));
    if (!found || (found->userId != account->id && !account->isOrganiser())) {
      return sendJson(res, errorJson("Nenalezeno."), 404);
    }
    sendJson(res, submissionJson(*found, resultsOf(db(), found->job.id)));
  }

  void apiLeaderboard(const Req& req, Res& res) const {
    const std::optional<Account> account = apiAccount(req, res);
    if (!account) return;
    std::string note;
    const bool organiser = account->isOrganiser();
    const std::shared_ptr<const Leaderboard> board = currentPublicLeaderboard(organiser, note);
    sendJson(res, leaderboardJson(*board, contestState(db()).frozenAt != 0 && !organiser));
  }

  const Contest& contest_;
  mutable LoginThrottle throttle_;
  mutable LeaderboardCache leaderboards_;
};

std::shared_ptr<ContestRoutes> installRoutes(httplib::Server& server, const Contest& contest) {
  auto routes = std::make_shared<ContestRoutes>(contest);
  routes->install(server);
  return routes;
}

}  // namespace tessor::contest
