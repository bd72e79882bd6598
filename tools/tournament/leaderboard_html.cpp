#include "tools/tournament/leaderboard_html.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "common/constants.h"
#include "common/match_endings.h"
#include "tools/common/html_text.h"
#include "tools/tournament/folder_layout.h"
#include "tools/tournament/leaderboard_text.h"
#include "tools/tournament/result_table.h"

namespace tessor::tournament {
namespace {

// Viridis, sampled at ten points: ordered from dark to light, readable by every kind of colour
// vision and in grey.
constexpr std::array<std::array<int, 3>, 10> kViridis = {{{0x44, 0x01, 0x54},
                                                          {0x48, 0x28, 0x78},
                                                          {0x3e, 0x49, 0x89},
                                                          {0x31, 0x68, 0x8e},
                                                          {0x26, 0x82, 0x8e},
                                                          {0x1f, 0x9e, 0x89},
                                                          {0x35, 0xb7, 0x79},
                                                          {0x6e, 0xce, 0x58},
                                                          {0xb5, 0xde, 0x2b},
                                                          {0xfd, 0xe7, 0x25}}};

std::string heatStyle(double t) {
  t = std::clamp(t, 0.0, 1.0);
  const double at = t * static_cast<double>(kViridis.size() - 1);
  const auto low = static_cast<std::size_t>(std::floor(at));
  const std::size_t high = std::min(low + 1, kViridis.size() - 1);
  const double part = at - static_cast<double>(low);
  char colour[8];
  int rgb[3];
  for (int i = 0; i < 3; ++i) {
    rgb[i] = static_cast<int>(std::lround(kViridis[low][static_cast<std::size_t>(i)] * (1 - part) +
                                          kViridis[high][static_cast<std::size_t>(i)] * part));
  }
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  // The lighter half of the scale takes dark digits, the darker half light ones.
  return std::string("background:") + colour + ";color:" + (t > 0.55 ? "#000" : "#fff");
}

struct PointScale {
  std::int32_t low = 0;
  std::int32_t high = 0;
  double of(std::int32_t points) const {
    if (high == low) return 0.5;
    return static_cast<double>(points - low) / static_cast<double>(high - low);
  }
};

PointScale scaleOf(const std::vector<MatchResult>& results) {
  PointScale scale;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const std::int32_t points = results[i].report.points;
    scale.low = i == 0 ? points : std::min(scale.low, points);
    scale.high = i == 0 ? points : std::max(scale.high, points);
  }
  return scale;
}

// Board names without the part that all of them share ("seed-"), so that the rows stay narrow;
// the full name stays in the row's tooltip.
std::vector<std::string> shortBoardLabels(const Plan& plan) {
  std::string prefix = plan.boards.empty() ? "" : plan.boards[0].name;
  for (const Board& board : plan.boards) {
    std::size_t same = 0;
    while (same < prefix.size() && same < board.name.size() && prefix[same] == board.name[same]) {
      ++same;
    }
    prefix.resize(same);
  }
  // Only a prefix that ends a word: "seed-" yes, the "1" of seed-1 and seed-10 no.
  const std::size_t cut = prefix.find_last_of("-_.");
  prefix = cut == std::string::npos ? "" : prefix.substr(0, cut + 1);
  std::vector<std::string> labels;
  for (const Board& board : plan.boards) {
    std::string label = board.name.substr(prefix.size());
    labels.push_back(label.empty() || plan.boards.size() == 1 ? board.name : label);
  }
  return labels;
}

constexpr char kPageStyle[] =
    "*{box-sizing:border-box}"
    "body{font-family:system-ui,'DejaVu Sans',sans-serif;margin:1em 1.5em;color:#222;"
    "max-width:1240px;line-height:1.35}"
    "h1{font-size:1.5em;margin:.2em 0}h2{font-size:1.15em;margin:1.2em 0 .4em}"
    "p.note{color:#555;font-size:.85em;max-width:60em}"
    "table{border-collapse:collapse}"
    "th,td{padding:.25em .5em;text-align:right;white-space:nowrap}"
    "td.name,th.name{text-align:left}"
    "#ranking{font-size:.92em}"
    "#ranking th{background:#eee;position:sticky;top:0}"
    "#ranking td,#ranking th{border-bottom:1px solid #ddd}"
    "#ranking tr.tied td.rank{color:#777}"
    // The ranking fits a 1280 px screen with every column the sandbox adds: its headers, the
    // paired test, the other endings and a long player name wrap rather than widen the page.
    "#ranking th,#ranking td{padding:.25em .35em}"
    "#ranking th{white-space:normal;vertical-align:bottom}"
    "#ranking td.name,#ranking td.tonext{white-space:normal}"
    "#ranking td.player{overflow-wrap:anywhere;min-width:8em}"
    "#ranking td.tonext span{white-space:nowrap}"
    "td.tonext{text-align:left;color:#444;font-size:.9em}"
    "td.tonext.sig{color:#0b5}"
    ".mark{display:inline-block;min-width:1.2em;margin-left:.25em;padding:0 .15em;"
    "border-radius:.2em;background:#fff;color:#000;border:1px solid #000;font-weight:bold;"
    "font-size:.75em;text-align:center;line-height:1.3}"
    ".heat{max-height:80vh;overflow:auto;border:1px solid #ccc;display:inline-block;"
    "max-width:100%}"
    ".heat table{border-collapse:separate;border-spacing:0}"
    ".heat th{background:#f2f2f2;font-size:.85em;font-weight:600}"
    ".heat thead th{position:sticky;top:0;z-index:2;max-width:9em;overflow:hidden;"
    "text-overflow:ellipsis;vertical-align:bottom}"
    ".heat .rk{font-weight:normal;color:#555}"
    ".heat th.board{position:sticky;left:0;z-index:1;text-align:left}"
    ".heat thead th.board{z-index:3}"
    ".heat td{min-width:4.2em;font-variant-numeric:tabular-nums;border:1px solid #fff;"
    "padding:.15em .4em}"
    ".heat td a{color:inherit;text-decoration:none}.heat td a:hover{text-decoration:underline}"
    "td.missing{color:#999;background:#f7f7f7}"
    "#legend{display:flex;flex-wrap:wrap;gap:.3em 1.2em;padding:0;list-style:none;"
    "font-size:.85em}"
    ".scale{display:inline-block;width:9em;height:.8em;vertical-align:middle;"
    "background:linear-gradient(to right,#440154,#3e4989,#26828e,#35b779,#b5de2b,#fde725)}"
    ".bar{position:relative;width:260px;height:1em;background:#eee;border-right:2px solid #c00}"
    ".bar .slow{position:absolute;top:0;height:100%;background:#9ecae1}"
    ".bar .median{position:absolute;top:-.1em;width:3px;height:1.2em;background:#08306b}"
    "#times td.bar-cell{padding:.25em 1em}"
    ".axis{position:relative;width:260px;height:1.2em;font-size:.7em;color:#666}"
    ".axis span{position:absolute;transform:translateX(-50%)}"
    "a{color:#0645ad}";

// A move time's place on the bar, on a log scale from 1 ms to the 5000 ms limit.
double barPercent(std::int64_t ms) {
  const double limit = std::log10(static_cast<double>(kTimeLimitMs));
  const double at = std::log10(static_cast<double>(std::max<std::int64_t>(ms, 1)));
  return std::clamp(at / limit * 100.0, 0.0, 100.0);
}

std::string matchPath(const MatchResult& result, const std::string& file) {
  return std::string(folder::kMatchesFolder) + "/" + result.player + "/" + result.board + "/" +
         file;
}

std::string cellHtml(const MatchResult* result, const PointScale& scale,
                     const std::string& linkPrefix) {
  if (result == nullptr) return "<td class=\"missing\" title=\"zatim bez vysledku\">-</td>";
  const EndingClassEntry& label = endingClassEntry(result->ending);
  const std::string link =
      linkPrefix + matchPath(*result, result->hasReplay ? folder::kReplayFile : kRecordFileName);
  std::string html =
      "<td class=\"m\" data-player=\"" + escapeHtml(result->player) + "\" data-board=\"" +
      escapeHtml(result->board) + "\" data-ending=\"" + std::string(csvCodeOf(result->ending)) +
      "\" style=\"" + heatStyle(scale.of(result->report.points)) + "\" title=\"" +
      escapeHtml(result->player + " na " + result->board + ": tahy " +
                 std::to_string(result->report.movesPlayed) + ". " + result->report.endMessage) +
      "\"><a href=\"" + escapeHtml(link) + "\">" + std::to_string(result->report.points) + "</a>";
  if (!label.mark.empty()) html += "<span class=\"mark\">" + std::string(label.mark) + "</span>";
  return html + "</td>";
}

std::string legendHtml(const PointScale& scale) {
  std::string html = "<ul id=\"legend\"><li>Body: <span class=\"scale\"></span> " +
                     std::to_string(scale.low) + " az " + std::to_string(scale.high) + "</li>";
  for (const EndingClassEntry& label : endingClasses()) {
    if (label.mark.empty()) continue;
    html += "<li><span class=\"mark\">" + std::string(label.mark) + "</span> " +
            std::string(label.legend) + "</li>";
  }
  return html +
         "<li>bez znacky: " + std::string(endingClassEntry(EndingClass::kMovesUsedUp).legend) +
         "</li></ul>\n";
}

std::string endingsHtml(const Standing& standing) {
  std::string html;
  for (const EndingClassEntry& label : endingClasses()) {
    const int count = endingsOf(standing, label.endingClass);
    if (label.mark.empty() || count == 0) continue;
    html += "<span class=\"mark\" title=\"" + std::string(label.legend) + "\">" +
            std::string(label.mark) + "</span>&nbsp;" + std::to_string(count) + " ";
  }
  return html.empty() ? "-" : html;
}

// The paired test's verdict may go on a line of its own, its p-value stays whole.
std::string toNextHtml(const Standing& standing) {
  const std::string text = toNextText(standing);
  const std::size_t comma = text.find(", ");
  if (comma == std::string::npos) return escapeHtml(text);
  return escapeHtml(text.substr(0, comma + 2)) + "<span>" + escapeHtml(text.substr(comma + 2)) +
         "</span>";
}

std::string rankingHtml(const Plan& plan, const std::vector<Standing>& standings,
                        const std::string& playerLinkPrefix) {
  const bool sandbox = anySandbox(standings);
  std::string html =
      "<table id=\"ranking\">\n<thead><tr><th>Poradi</th><th class=\"name\">Hrac</th>"
      "<th>Zapasy</th><th>Body celkem</th><th>Prumer</th><th>95% interval</th>"
      "<th class=\"name\" title=\"parovy test na stejnych plochach\">Proti dalsimu</th>"
      "<th class=\"name\" title=\"zapasy, ktere neskoncily vycerpanim tahu\">Jine konce</th>"
      "<th>Median tahu</th><th>Nejdelsi tah</th>";
  if (sandbox) {
    html += std::string("<th title=\"") + escapeHtml(kMemoryColumnNote) + "\">" +
            kMemoryColumnName + "</th><th>" + kCpuColumnName + "</th>";
  }
  html += "</tr></thead>\n<tbody>\n";
  for (std::size_t i = 0; i < standings.size(); ++i) {
    const Standing& s = standings[i];
    const bool tied = i > 0 && standings[i - 1].rank == s.rank;
    std::string name = escapeHtml(s.player);
    if (usesPlayerPages(plan)) {
      name = "<a href=\"" + playerLinkPrefix + folder::kPlayerPagesFolder + "/" + name +
             ".html\">" + name + "</a>";
    }
    const bool significant =
        s.pValueToNext && s.boardsInCommonWithNext > 0 && *s.pValueToNext < kSignificanceLevel;
    html += std::string("<tr") + (tied ? " class=\"tied\"" : "") + " data-player=\"" +
            escapeHtml(s.player) + "\"><td class=\"rank\">" + std::to_string(s.rank) +
            ".</td><td class=\"name player\">" + name + "</td><td>" + std::to_string(s.matches) +
            "</td><td>" + std::to_string(s.totalPoints) + "</td><td>" + czechNumber(meanPoints(s)) +
            "</td><td class=\"interval\">" + intervalText(s) + "</td><td class=\"tonext" +
            (significant ? " sig" : "") + "\">" + toNextHtml(s) + "</td><td class=\"name\">" +
            endingsHtml(s) + "</td><td>" + msText(moveTimePercentile(s.moveTimes, 0.5)) +
            "</td><td>" + msText(moveTimePercentile(s.moveTimes, 1.0)) + "</td>";
    if (sandbox) {
      html += "<td>" + (s.sandbox ? memoryText(s.sandbox->peakMemoryKib) : "-") + "</td><td>" +
              (s.sandbox ? cpuText(s.sandbox->cpuMs) : "-") + "</td>";
    }
    html += "</tr>\n";
  }
  return html + "</tbody></table>\n";
}

std::string timesHtml(const std::vector<Standing>& standings) {
  std::string html =
      "<h2>Cas tahu</h2>\n<p class=\"note\">Kazdy tah meri rozhodci od spusteni prikazu do jeho "
      "konce, i se startem shellu a interpretu. Tmava carka je median, svetly pruh saha k "
      "nejdelsimu tahu, cervena hrana je limit 5000 ms (logaritmicka osa).</p>\n"
      "<table id=\"times\">\n<thead><tr><th class=\"name\">Hrac</th><th>Tahu</th><th>Median</th>"
      "<th>90 % tahu do</th><th>Nejdelsi</th><th title=\"tahy, ktere limit prekrocily (rozhodci "
      "je nemeri)\">Nad limitem</th><th class=\"name\">1 ms az 5000 ms</th></tr>"
      "</thead>\n<tbody>\n";
  for (const Standing& s : standings) {
    const auto median = moveTimePercentile(s.moveTimes, 0.5);
    const auto slowest = moveTimePercentile(s.moveTimes, 1.0);
    html += "<tr><td class=\"name\">" + escapeHtml(s.player) + "</td><td>" +
            std::to_string(timedMoves(s.moveTimes)) + "</td><td>" + msText(median) + "</td><td>" +
            msText(moveTimePercentile(s.moveTimes, 0.9)) + "</td><td>" + msText(slowest) +
            "</td><td>" + std::to_string(endingsOf(s, EndingClass::kTimeLimit)) +
            "</td><td class=\"bar-cell\"><div class=\"bar\">";
    if (slowest) {
      html += "<div class=\"slow\" style=\"width:" + fixed(barPercent(*slowest), 1) +
              "%\"></div><div class=\"median\" style=\"left:" + fixed(barPercent(*median), 1) +
              "%\"></div>";
    }
    html += "</div></td></tr>\n";
  }
  return html +
         "<tr><td></td><td></td><td></td><td></td><td></td><td></td><td class=\"bar-cell\"><div "
         "class=\"axis\">" +
         [] {
           std::string ticks;
           for (const std::int64_t ms : {1, 10, 100, 1000, 5000}) {
             ticks += "<span style=\"left:" + fixed(barPercent(ms), 1) + "%\">" +
                      std::to_string(ms) + "</span>";
           }
           return ticks;
         }() +
         "</div></td></tr>\n</tbody></table>\n";
}

std::string heatMapHtml(const Plan& plan, const std::vector<Standing>& standings,
                        const ResultTable& table, const PointScale& scale) {
  const std::vector<std::string> labels = shortBoardLabels(plan);
  std::string html =
      "<h2>Body v jednotlivych zapasech</h2>\n<p class=\"note\">Radky jsou plochy, sloupce hraci v "
      "poradi. Bunka odkazuje na prehravani zapasu.</p>\n" +
      legendHtml(scale) +
      "<div class=\"heat\"><table id=\"matches\">\n<thead><tr><th class=\"board\">Plocha</th>";
  for (const Standing& s : standings) {
    html += "<th title=\"" + escapeHtml(s.player) + "\"><span class=\"rk\">" +
            std::to_string(s.rank) + ".</span><br>" + escapeHtml(s.player) + "</th>";
  }
  html += "</tr></thead>\n<tbody>\n";
  for (std::size_t b = 0; b < plan.boards.size(); ++b) {
    const std::string& name = plan.boards[b].name;
    html += "<tr><th class=\"board\" title=\"" + escapeHtml(name) + "\"><a href=\"boards/" +
            escapeHtml(name) + ".txt\">" + escapeHtml(labels[b]) + "</a></th>";
    for (const Standing& s : standings) html += cellHtml(table.at(s.player, b), scale, "");
    html += "</tr>\n";
  }
  return html + "</tbody></table></div>\n";
}

std::string pageStart(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"cs\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         escapeHtml(title) + "</title>\n<style>" + kPageStyle + "</style>\n</head>\n<body>\n";
}

std::string leftOutHtml(const Plan& plan) {
  if (plan.leftOut.empty()) return "";
  std::string html = std::string("<h2>") + kLeftOutHeading + "</h2>\n<p class=\"note\">" +
                     kLeftOutNote + "</p>\n<ul id=\"left-out\">";
  for (const LeftOutPlayer& player : plan.leftOut) {
    html += "<li><b>" + escapeHtml(player.name) + "</b>: " + escapeHtml(player.reason) + "</li>";
  }
  return html + "</ul>\n";
}

}  // namespace

std::string formatLeaderboardHtml(const Plan& plan, const std::vector<Standing>& standings,
                                  const std::vector<MatchResult>& results) {
  std::string html = pageStart("Poradi turnaje") + "<h1>Poradi turnaje</h1>\n<p id=\"summary\">" +
                     escapeHtml(summaryLine(plan, results.size())) + "</p>\n";
  html += rankingHtml(plan, standings, "");
  html += std::string("<p class=\"note\">") + kMethodNote;
  if (anySandbox(standings)) html += std::string(" ") + escapeHtml(kMemoryColumnNote);
  html += "</p>\n";
  html += leftOutHtml(plan);
  const PointScale scale = scaleOf(results);
  if (usesPlayerPages(plan)) {
    html += "<h2>Zapasy jednotlivych hracu</h2>\n<p>Ploch je " +
            std::to_string(plan.boards.size()) +
            ": body kazdeho zapasu s odkazy na prehravani jsou na strance hrace.</p>\n<ul "
            "id=\"player-pages\">";
    for (const Standing& s : standings) {
      html += "<li><a href=\"" + std::string(folder::kPlayerPagesFolder) + "/" +
              escapeHtml(s.player) + ".html\">" + escapeHtml(s.player) + "</a></li>";
    }
    html += "</ul>\n";
  } else {
    html += heatMapHtml(plan, standings, ResultTable(plan, results), scale);
  }
  html += timesHtml(standings);
  return html + "</body>\n</html>\n";
}

std::string formatPlayerPageHtml(const Plan& plan, const std::vector<Standing>& standings,
                                 std::size_t standingIndex,
                                 const std::vector<MatchResult>& results) {
  const Standing& s = standings[standingIndex];
  const ResultTable table(plan, results);
  const PointScale scale = scaleOf(results);
  std::string html = pageStart("Hrac " + s.player) + "<p><a href=\"../" + folder::kHtmlFile +
                     "\">Poradi turnaje</a></p>\n<h1>Hrac " + escapeHtml(s.player) + "</h1>\n";
  html += rankingHtml(plan, {s}, "../");
  html += legendHtml(scale);
  html +=
      "<div class=\"heat\"><table id=\"matches\">\n<thead><tr><th class=\"board\">Plocha</th>"
      "<th>Body</th><th>Tahy</th><th class=\"name\">Konec</th></tr></thead>\n<tbody>\n";
  for (std::size_t b = 0; b < plan.boards.size(); ++b) {
    const MatchResult* result = table.at(s.player, b);
    const std::string& name = plan.boards[b].name;
    html += "<tr><th class=\"board\"><a href=\"../boards/" + escapeHtml(name) + ".txt\">" +
            escapeHtml(name) + "</a></th>" + cellHtml(result, scale, "../");
    if (result == nullptr) {
      html += "<td></td><td></td></tr>\n";
      continue;
    }
    html += "<td>" + std::to_string(result->report.movesPlayed) + "</td><td class=\"name\">" +
            escapeHtml(result->report.endMessage) + "</td></tr>\n";
  }
  return html + "</tbody></table></div>\n</body>\n</html>\n";
}

}  // namespace tessor::tournament
