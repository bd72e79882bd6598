#include "tools/contest/html.h"

namespace tessor::contest {
namespace {

// The leaderboard's and the replay page's look: the same fonts, widths and table rules.
constexpr char kStyle[] =
    "*{box-sizing:border-box}"
    "body{font-family:system-ui,'DejaVu Sans',sans-serif;margin:1em 1.5em;color:#222;"
    "max-width:1240px;line-height:1.35}"
    "h1{font-size:1.5em;margin:.2em 0}h2{font-size:1.15em;margin:1.2em 0 .4em}"
    "nav{display:flex;flex-wrap:wrap;gap:.3em 1em;align-items:center;border-bottom:1px solid "
    "#ddd;padding-bottom:.4em;margin-bottom:.8em}"
    "nav form{display:inline;margin:0}"
    "p.note{color:#555;font-size:.85em;max-width:60em}"
    "p.error{color:#b00;font-weight:bold}p.ok{color:#0b5;font-weight:bold}"
    "table{border-collapse:collapse;font-size:.92em}"
    "th,td{padding:.25em .5em;text-align:right;white-space:nowrap;border-bottom:1px solid #ddd}"
    "th{background:#eee}td.name,th.name{text-align:left}"
    "pre{background:#f7f7f7;border:1px solid #ddd;padding:.5em;max-height:30em;overflow:auto;"
    "white-space:pre-wrap}"
    "textarea{width:100%;font-family:monospace}"
    "label{display:block;margin:.4em 0}"
    ".scroll{max-width:100%;overflow-x:auto}td.endings{white-space:normal;min-width:12em}"
    ".state-done{color:#0b5}.state-build_error,.state-refused,.state-failed{color:#b00}";

}  // namespace

std::string csrfField(std::string_view token) {
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + escapeHtml(token) + "\">";
}

std::string framedPage(const PageFrame& frame, const std::string& body) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"cs\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
  if (frame.refreshSeconds > 0) {
    html += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(frame.refreshSeconds) +
            (frame.refreshTo.empty() ? "" : "; url=" + escapeHtml(frame.refreshTo)) + "\">\n";
  }
  html += "<title>" + escapeHtml(frame.title) + "</title>\n<style>" + kStyle +
          "</style>\n</head>\n<body>\n<nav>";
  if (frame.session) {
    const Account& account = frame.session->account;
    if (!account.isOrganiser()) {
      html += "<a href=\"/odevzdat\">Odevzdat</a><a href=\"/reseni\">Moje reseni</a>";
    } else {
      html += "<a href=\"/organizator\">Organizator</a>";
    }
    html +=
        "<a href=\"/poradi\">Poradi</a><a href=\"/vysledky\">Vysledky</a>"
        "<a href=\"/navod\">Navod</a><a href=\"/sada/tessor-kit.tar.gz\">Sada</a>"
        "<a href=\"/token\">Token API</a><a href=\"/heslo\">Heslo</a>"
        "<span>" +
        escapeHtml(account.name) + " (" + escapeHtml(account.login) +
        ")</span><form method=\"post\" action=\"/odhlaseni\">" +
        csrfField(frame.session->csrfToken) + "<button>Odhlasit</button></form>";
  } else {
    html +=
        "<a href=\"/prihlaseni\">Prihlaseni</a><a href=\"/poradi\">Poradi</a>"
        "<a href=\"/vysledky\">Vysledky</a>";
  }
  html += "</nav>\n<h1>" + escapeHtml(frame.title) + "</h1>\n" + body + "\n</body>\n</html>\n";
  return html;
}

}  // namespace tessor::contest
