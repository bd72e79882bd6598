#include "tools/contest/pages.h"

#include <cstdio>

#include "common/match_endings.h"

namespace tessor::contest {
namespace {

std::string paragraph(std::string_view text, bool ok = false) {
  if (text.empty()) return "";
  return std::string("<p class=\"") + (ok ? "ok" : "error") + "\">" + escapeHtml(text) + "</p>\n";
}

std::string cell(std::string_view text, bool name = false) {
  return std::string(name ? "<td class=\"name\">" : "<td>") + escapeHtml(text) + "</td>";
}

std::string optionalNumber(const std::optional<std::int64_t>& value, std::string_view unit = "") {
  return value ? std::to_string(*value) + std::string(unit) : "-";
}

std::string memoryText(const std::optional<std::int64_t>& kib) {
  if (!kib) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(*kib) / 1024.0);
  return text;
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string stateCell(const JobView& job) {
  return "<td class=\"name state-" + escapeHtml(job.state) + "\">" +
         escapeHtml(stateLabel(job.state, job.matchesDone, job.matchesTotal)) + "</td>";
}

std::string languageName(std::string_view language) { return language == "cpp" ? "C++" : "Python"; }

std::string resultsTable(const std::vector<BoardResult>& results, std::int64_t submissionId,
                         bool links) {
  std::string html =
      "<table><tr><th class=\"name\">Plocha</th><th>Body</th><th>Tahy</th>"
      "<th class=\"name\">Konec</th><th>Median tahu</th><th>Nejdelsi tah</th><th>Pamet</th>"
      "<th>Cas CPU</th></tr>\n";
  for (const BoardResult& result : results) {
    std::string board = escapeHtml(result.board);
    if (links && !result.replayFile.empty()) {
      board = "<a href=\"/reseni/" + std::to_string(submissionId) + "/zapas/" + board + "\">" +
              board + "</a>";
    }
    html += "<tr><td class=\"name\">" + board + "</td>" + cell(std::to_string(result.points)) +
            cell(std::to_string(result.moves)) + cell(result.endMessage, true) +
            cell(optionalNumber(result.medianMs, " ms")) +
            cell(optionalNumber(result.slowestMs, " ms")) + cell(memoryText(result.peakMemoryKib)) +
            cell(optionalNumber(result.cpuMs, " ms")) + "</tr>\n";
  }
  return html + "</table>\n";
}

// The points of every contestant on every board, a row a contestant, in the ranking's order.
std::string boardsTable(const Leaderboard& leaderboard) {
  std::string html =
      "<h2>Body na plochach</h2>\n<div class=\"scroll\"><table id=\"boards\"><tr>"
      "<th class=\"name\">Soutezici</th>";
  for (const std::string& board : leaderboard.boards) html += "<th>" + escapeHtml(board) + "</th>";
  html += "</tr>\n";
  for (const LeaderboardRow& row : leaderboard.rows) {
    html += "<tr>" + cell(row.standing.player, true);
    for (const std::optional<BoardResult>& result : row.boards) {
      html += cell(result ? std::to_string(result->points) : "-");
    }
    html += "</tr>\n";
  }
  return html + "</table></div>\n";
}

}  // namespace

std::string loginPage(const ContestConfig& config, std::string_view csrfToken,
                      std::string_view error) {
  PageFrame frame{"Prihlaseni: " + config.name, std::nullopt, 0, ""};
  return framedPage(frame, paragraph(error) + "<form method=\"post\" action=\"/prihlaseni\">" +
                               csrfField(csrfToken) +
                               "<label>Login <input name=\"login\" autocomplete=\"username\" "
                               "required></label>"
                               "<label>Heslo <input type=\"password\" name=\"password\" "
                               "autocomplete=\"current-password\" required></label>"
                               "<button>Prihlasit</button></form>");
}

std::string passwordPage(const PageFrame& frame, std::string_view message, bool ok) {
  return framedPage(frame, paragraph(message, ok) + "<form method=\"post\" action=\"/heslo\">" +
                               csrfField(frame.session->csrfToken) +
                               "<label>Stare heslo <input type=\"password\" name=\"old\" "
                               "autocomplete=\"current-password\" required></label>"
                               "<label>Nove heslo (aspon 10 znaku) <input type=\"password\" "
                               "name=\"new\" autocomplete=\"new-password\" minlength=\"10\" "
                               "required></label>"
                               "<button>Zmenit heslo</button></form>");
}

std::string submitPage(const PageFrame& frame, const ContestConfig& config,
                       std::string_view message) {
  std::string languages;
  for (const std::string& language : config.languages) {
    languages += "<label><input type=\"radio\" name=\"language\" value=\"" + escapeHtml(language) +
                 "\"" + (languages.empty() ? " checked" : "") + "> " +
                 escapeHtml(languageName(language)) + "</label>";
  }
  const std::string body =
      paragraph(message) + "<p class=\"note\">Jeden zdrojovy soubor, nejvyse " +
      std::to_string(config.sourceLimitBytes) +
      " bajtu. C++ se preklada prikazem g++ -O2 -std=c++20 proti knihovne tessor_core "
      "(hlavicky rules/, files/, common/); Python se zkontroluje prekladem a hraje s modulem "
      "tessor. Kazde reseni odehraje " +
      std::to_string(config.moves) +
      " tahu na kazde verejne plose. Mezi dvema odevzdanimi musi uplynout aspon " +
      std::to_string(config.submitIntervalSeconds) + " s.</p>\n" +
      "<form method=\"post\" action=\"/odevzdat\" enctype=\"multipart/form-data\">" +
      csrfField(frame.session->csrfToken) + "<fieldset><legend>Jazyk</legend>" + languages +
      "</fieldset><label>Soubor <input type=\"file\" name=\"file\"></label>"
      "<label>nebo vlozeny text<textarea name=\"source\" rows=\"16\"></textarea></label>"
      "<button>Odevzdat</button></form>";
  return framedPage(frame, body);
}

std::string submissionsPage(const PageFrame& frame, const std::vector<SubmissionView>& submissions,
                            bool organiserView) {
  std::string html = "<table><tr><th>Reseni</th>";
  if (organiserView) html += "<th class=\"name\">Soutezici</th>";
  html +=
      "<th class=\"name\">Odevzdano (UTC)</th><th class=\"name\">Jazyk</th>"
      "<th class=\"name\">Stav</th><th>Body</th></tr>\n";
  for (const SubmissionView& submission : submissions) {
    const std::string id = std::to_string(submission.id);
    html += "<tr><td><a href=\"/reseni/" + id + "\">" + id + "</a></td>";
    if (organiserView) html += cell(submission.login, true);
    html += cell(formatUtcTime(submission.submittedAt), true) +
            cell(languageName(submission.language), true) + stateCell(submission.job) +
            cell(optionalNumber(submission.job.totalPoints)) + "</tr>\n";
  }
  html += "</table>\n";
  if (submissions.empty()) html = "<p>Zatim zadne reseni.</p>\n";
  if (frame.refreshSeconds > 0) {
    html += "<p class=\"note\">Stranka se obnovuje sama, dokud se nektere reseni hodnoti.</p>\n";
  }
  return framedPage(frame, html);
}

std::string submissionPage(const PageFrame& frame, const SubmissionDetail& detail) {
  const SubmissionView& submission = detail.submission;
  const JobView& job = submission.job;
  std::string html =
      "<table><tr><th class=\"name\">Soutezici</th>" + cell(submission.login, true) +
      "</tr><tr><th class=\"name\">Odevzdano (UTC)</th>" +
      cell(formatUtcTime(submission.submittedAt), true) + "</tr><tr><th class=\"name\">Jazyk</th>" +
      cell(languageName(submission.language), true) + "</tr><tr><th class=\"name\">Velikost</th>" +
      cell(std::to_string(submission.sourceBytes) + " B", true) +
      "</tr><tr><th class=\"name\">Stav</th>" + stateCell(job) +
      "</tr><tr><th class=\"name\">Body na verejnych plochach</th>" +
      cell(optionalNumber(job.totalPoints), true) + "</tr></table>\n";
  html += "<p><a href=\"/reseni/" + std::to_string(submission.id) +
          "/zdroj\">Zdrojovy soubor</a></p>\n";
  if (!job.message.empty()) html += paragraph(job.message);
  if (!detail.log.empty()) {
    html += std::string("<h2>") +
            (job.state == state::kRefused ? "Vystup hrace ve zkusebnim tahu" : "Vystup prekladu") +
            "</h2>\n<pre>" + escapeHtml(detail.log) + "</pre>\n";
  }
  if (!detail.results.empty()) {
    html += "<h2>Verejne plochy</h2>\n" + resultsTable(detail.results, submission.id, true);
  }
  if (detail.finalJob) {
    html += "<h2>Zaverecny beh</h2>\n<p>" +
            escapeHtml(stateLabel(detail.finalJob->state, detail.finalJob->matchesDone,
                                  detail.finalJob->matchesTotal)) +
            ", body: " + escapeHtml(optionalNumber(detail.finalJob->totalPoints)) + "</p>\n";
    if (!detail.finalResults.empty()) {
      html += resultsTable(detail.finalResults, submission.id, false);
    }
  }
  return framedPage(frame, html);
}

std::string leaderboardPage(const PageFrame& frame, const Leaderboard& leaderboard,
                            std::string_view note, bool linkSubmissions, bool showBoards) {
  std::string html = note.empty() ? "" : "<p class=\"note\">" + escapeHtml(note) + "</p>\n";
  if (leaderboard.rows.empty()) return framedPage(frame, html + "<p>Zatim zadny vysledek.</p>\n");
  // Wide tables (many boards) scroll in their box, the page keeps the screen's width.
  html +=
      "<div class=\"scroll\"><table id=\"ranking\"><tr><th>Poradi</th>"
      "<th class=\"name\">Soutezici</th><th>Reseni</th><th>Body</th><th>Zapasu</th>"
      "<th>Prumer</th><th>95% interval</th><th class=\"name\">Proti dalsimu</th>"
      "<th class=\"name\">Konce zapasu</th><th>Nejdelsi tah</th><th>Pamet</th>";
  html += "</tr>\n";
  for (const LeaderboardRow& row : leaderboard.rows) {
    const tournament::Standing& standing = row.standing;
    const std::string id = std::to_string(row.submissionId);
    html +=
        "<tr>" + cell(std::to_string(standing.rank)) +
        cell(row.name + " (" + standing.player + ")", true) +
        (linkSubmissions ? "<td><a href=\"/reseni/" + id + "\">" + id + "</a></td>" : cell(id)) +
        cell(std::to_string(standing.totalPoints)) + cell(std::to_string(standing.matches));
    if (standing.matches > 0) {
      html += cell(fixed(static_cast<double>(standing.totalPoints) / standing.matches, 1));
    } else {
      html += cell("-");
    }
    html += cell(standing.meanInterval ? fixed(standing.meanInterval->low, 1) + " az " +
                                             fixed(standing.meanInterval->high, 1)
                                       : "-");
    std::string toNext = "-";
    if (standing.pValueToNext) {
      toNext = "p = " + fixed(*standing.pValueToNext, 3) + " (" +
               std::to_string(standing.boardsInCommonWithNext) + " ploch)" +
               (*standing.pValueToNext < tournament::kSignificanceLevel ? ", vyznamne" : "");
    }
    html += cell(toNext, true);
    // Only the classes that occurred, "2x Vycerpane tahy": seven columns of mostly zeros would
    // not fit beside the boards.
    std::string endings;
    for (const EndingClassEntry& entry : endingClasses()) {
      const int count = standing.endings[static_cast<std::size_t>(entry.endingClass)];
      if (count == 0) continue;
      endings += (endings.empty() ? "" : ", ") + std::to_string(count) + "x " +
                 std::string(entry.columnName);
    }
    html += "<td class=\"name endings\">" + escapeHtml(endings.empty() ? "-" : endings) + "</td>";
    html += cell(optionalNumber(row.slowestMs, " ms")) +
            cell(memoryText(standing.sandbox
                                ? std::optional<std::int64_t>(standing.sandbox->peakMemoryKib)
                                : std::nullopt));
    html += "</tr>\n";
  }
  html +=
      "</table></div>\n<p class=\"note\">Poradi je spolecne, kdyz parovy test proti dalsimu na "
      "spolecnych plochach nenajde vyznamny rozdil (p &ge; 0.05); interval je 95% bootstrap "
      "prumeru bodu na zapas.</p>\n";
  if (showBoards) html += boardsTable(leaderboard);
  return framedPage(frame, html);
}

std::string tokenPage(const PageFrame& frame, std::string_view newToken) {
  std::string html =
      "<p class=\"note\">Token API dovoli skriptu odevzdavat a cist stav za vas: hlavicka "
      "<code>Authorization: Bearer TOKEN</code>. Novy token zrusi predchozi; ukaze se jen "
      "jednou.</p>\n";
  if (!newToken.empty()) {
    html += "<p>Vas novy token:</p><pre>" + escapeHtml(newToken) + "</pre>\n";
  }
  html += "<form method=\"post\" action=\"/token\">" + csrfField(frame.session->csrfToken) +
          "<button>Vytvorit novy token</button></form>";
  return framedPage(frame, html);
}

namespace {

std::string clusterRunLabel(const std::string& runState) {
  if (runState == cluster_state::kPrepared) return "pripravuje se";
  if (runState == cluster_state::kSubmitting) return "predava se sbatch";
  if (runState == cluster_state::kRunning) return "bezi";
  if (runState == cluster_state::kDone) return "hotovo";
  return "selhal";
}

}  // namespace

std::string organiserPage(const PageFrame& frame, const OrganiserView& view) {
  const std::string csrf = csrfField(frame.session->csrfToken);
  const auto button = [&](const std::string& action, const std::string& label,
                          const std::string& fields = "") {
    return "<form method=\"post\" action=\"" + action + "\">" + csrf + fields + "<button>" +
           escapeHtml(label) + "</button></form>";
  };
  std::string html = paragraph(view.message, true);
  html += "<p>Uloh ve fronte nebo v behu: " + std::to_string(view.pendingJobs) + ".</p>\n";
  html += "<h2>Soutez</h2>\n";
  if (view.contest.frozenAt == 0) {
    html += button("/organizator/zmrazit", "Zmrazit verejne poradi",
                   "<input type=\"hidden\" "
                   "name=\"frozen\" value=\"1\">");
  } else {
    html += "<p>Verejne poradi je zmrazene od " + escapeHtml(formatUtcTime(view.contest.frozenAt)) +
            " UTC.</p>" +
            button("/organizator/zmrazit", "Rozmrazit verejne poradi",
                   "<input type=\"hidden\" name=\"frozen\" value=\"0\">");
  }
  const bool clusterBusy = view.clusterRun && !isClusterRunOver(view.clusterRun->state);
  if (view.hasSecretBoards && !clusterBusy) {
    const std::string where = view.finalOnSlurm ? " (na clusteru Slurm)" : "";
    html += button("/organizator/zaverecny-beh",
                   (view.contest.finalStarted ? "Spustit zaverecny beh znovu"
                                              : "Spustit zaverecny beh na tajnych plochach") +
                       where);
  } else if (!view.hasSecretBoards) {
    html += "<p class=\"note\">Soutez nema tajne plochy (secret_board), zaverecny beh nejde.</p>";
  }
  if (view.clusterRun) {
    const ClusterRun& run = *view.clusterRun;
    html += "<p id=\"cluster-run\">Zaverecny beh na clusteru Slurm: " +
            escapeHtml(clusterRunLabel(run.state)) + ", kolo " + std::to_string(run.round) +
            (run.slurmJob.empty() ? "" : ", uloha Slurm " + escapeHtml(run.slurmJob)) +
            ", slozka " + escapeHtml(run.folder) +
            (run.message.empty() ? "" : ": " + escapeHtml(run.message)) + ".</p>\n";
  }
  if (view.contest.finalStarted) {
    html += button("/organizator/zverejnit",
                   view.contest.finalPublished ? "Skryt vysledky zaverecneho behu"
                                               : "Zverejnit vysledky zaverecneho behu",
                   std::string("<input type=\"hidden\" name=\"published\" value=\"") +
                       (view.contest.finalPublished ? "0" : "1") + "\">");
  }
  html +=
      "<p><a href=\"/organizator/vysledky.csv\">Vysledky jako CSV</a> &middot; "
      "<a href=\"/vysledky\">Zaverecne poradi</a></p>\n";
  html += button("/organizator/znovu", "Hodnotit vse znovu");
  html +=
      "<h2>Ucty</h2>\n<table><tr><th class=\"name\">Login</th><th class=\"name\">Jmeno</th>"
      "<th class=\"name\">Role</th><th class=\"name\">Stav</th><th></th></tr>\n";
  for (const Account& account : view.accounts) {
    html += "<tr>" + cell(account.login, true) + cell(account.name, true) +
            cell(account.isOrganiser() ? "organizator" : "soutezici", true) +
            cell(account.disabled ? "vyrazen" : "aktivni", true) + "<td>";
    if (!account.isOrganiser()) {
      html += button("/organizator/ucet", account.disabled ? "Povolit" : "Vyradit",
                     "<input type=\"hidden\" name=\"user\" value=\"" + std::to_string(account.id) +
                         "\"><input type=\"hidden\" name=\"disabled\" value=\"" +
                         (account.disabled ? "0" : "1") + "\">");
    }
    html += "</td></tr>\n";
  }
  html +=
      "</table>\n<h2>Vsechna reseni</h2>\n<table><tr><th>Reseni</th><th class=\"name\">"
      "Soutezici</th><th class=\"name\">Odevzdano (UTC)</th><th class=\"name\">Stav</th>"
      "<th>Body</th><th></th></tr>\n";
  for (const SubmissionView& submission : view.submissions) {
    const std::string id = std::to_string(submission.id);
    html += "<tr><td><a href=\"/reseni/" + id + "\">" + id + "</a></td>" +
            cell(submission.login, true) + cell(formatUtcTime(submission.submittedAt), true) +
            stateCell(submission.job) + cell(optionalNumber(submission.job.totalPoints)) + "<td>" +
            button("/organizator/znovu", "Znovu",
                   "<input type=\"hidden\" name=\"submission\" value=\"" + id + "\">") +
            "</td></tr>\n";
  }
  html += "</table>\n";
  return framedPage(frame, html);
}

std::string messagePage(const PageFrame& frame, std::string_view text) {
  return framedPage(frame, "<p>" + escapeHtml(text) + "</p>\n");
}

}  // namespace tessor::contest
