#include "tools/tournament/leaderboard.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "common/constants.h"

namespace tessor::tournament {
namespace {

constexpr Ending kErrorColumns[] = {Ending::kTimeLimit, Ending::kNoAnswer, Ending::kBadAnswer,
                                    Ending::kIllegalMove, Ending::kOtherError};

// The enum value serves as an array index, both into kEndingLabels and into a standing's endings,
// so the values of Ending have to start at zero and have no gaps.
std::size_t indexOf(Ending ending) { return static_cast<std::size_t>(ending); }

// The expected number of matches is players times boards, so 4 players on 25 boards make 100. The
// count of results is taken as passed in, and any shortfall adds a sentence that the next run of
// the tournament plays the missing matches.
std::string summaryLine(const Plan& plan, std::size_t resultCount) {
  const std::size_t matchCount = plan.players.size() * plan.boards.size();
  std::string line = "Hracu: " + std::to_string(plan.players.size()) +
                     ", ploch: " + std::to_string(plan.boards.size()) +
                     ", tahu na zapas: " + std::to_string(plan.moves) + "; vysledky " +
                     std::to_string(resultCount) + " z " + std::to_string(matchCount) + " zapasu.";
  if (resultCount < matchCount) {
    line += " Neuplne: chybejici zapasy odehraje dalsi spusteni turnaje.";
  }
  return line;
}

// Works for element text and for attributes in double quotes. A single quote passes unchanged, so
// attributes that take such text must keep to double quotes. Each character is replaced once, so
// the & of a new "&lt;" is not escaped again; calling this twice on the same text would do that.
std::string htmlEscaped(std::string_view text) {
  std::string escaped;
  for (const char ch : text) {
    switch (ch) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += ch;
    }
  }
  return escaped;
}

const MatchResult* findResult(const std::vector<MatchResult>& results, const std::string& player,
                              const std::string& board) {
  for (const MatchResult& result : results) {
    if (result.player == player && result.board == board) return &result;
  }
  return nullptr;
}

constexpr char kPageStyle[] =
    "body{font-family:sans-serif;margin:2em;color:#222}"
    "table{border-collapse:collapse;margin:1em 0}"
    "th,td{border:1px solid #bbb;padding:.3em .6em;text-align:right}"
    "th{background:#eee}td.name{text-align:left}"
    "td.error{background:#fdd}td.missing{color:#999}"
    "a{color:inherit}";

}  // namespace

std::vector<Standing> rankPlayers(const Plan& plan, const std::vector<MatchResult>& results) {
  std::vector<Standing> standings;
  for (const Player& player : plan.players) {
    Standing standing;
    standing.player = player.name;
    for (const MatchResult& result : results) {
      if (result.player != player.name) continue;
      standing.matches += 1;
      standing.totalPoints += result.report.points;
      standing.endings[indexOf(result.ending)] += 1;
    }
    standings.push_back(standing);
  }
  std::sort(standings.begin(), standings.end(), [](const Standing& a, const Standing& b) {
    if (a.totalPoints != b.totalPoints) return a.totalPoints > b.totalPoints;
    return a.player < b.player;
  });
  for (std::size_t i = 0; i < standings.size(); ++i) {
    const bool tied = i > 0 && standings[i].totalPoints == standings[i - 1].totalPoints;
    standings[i].rank = tied ? standings[i - 1].rank : static_cast<int>(i) + 1;
  }
  return standings;
}

std::string meanPoints(const Standing& standing) {
  if (standing.matches == 0) return "-";
  std::ostringstream text;
  text << std::fixed << std::setprecision(2)
       << static_cast<double>(standing.totalPoints) / standing.matches;
  return text.str();
}

std::string formatLeaderboardMarkdown(const Plan& plan, const std::vector<Standing>& standings,
                                      std::size_t resultCount) {
  std::string text = "# Poradi turnaje\n\n" + summaryLine(plan, resultCount) + "\n\n";
  text += "| Poradi | Hrac | Zapasy | Body celkem | Prumer bodu |";
  std::string rule = "|---:|---|---:|---:|---:|";
  for (const Ending ending : kErrorColumns) {
    text += " " + std::string(endingCode(ending)) + " |";
    rule += "---:|";
  }
  text += "\n" + rule + "\n";
  for (const Standing& standing : standings) {
    text += "| " + std::to_string(standing.rank) + " | " + standing.player + " | " +
            std::to_string(standing.matches) + " | " + std::to_string(standing.totalPoints) +
            " | " + meanPoints(standing) + " |";
    for (const Ending ending : kErrorColumns) {
      text += " " + std::to_string(standing.endings[indexOf(ending)]) + " |";
    }
    text += "\n";
  }
  return text;
}

std::string formatLeaderboardHtml(const Plan& plan, const std::vector<Standing>& standings,
                                  const std::vector<MatchResult>& results) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"cs\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Poradi turnaje</title>\n<style>";
  html += kPageStyle;
  html += "</style>\n</head>\n<body>\n<h1>Poradi turnaje</h1>\n<p>" +
          htmlEscaped(summaryLine(plan, results.size())) + "</p>\n";

  html +=
      "<table id=\"ranking\">\n<tr><th>Poradi</th><th>Hrac</th><th>Zapasy</th>"
      "<th>Body celkem</th><th>Prumer bodu</th>";
  for (const Ending ending : kErrorColumns) {
    html += "<th>" + std::string(endingCode(ending)) + "</th>";
  }
  html += "</tr>\n";
  for (const Standing& standing : standings) {
    html += "<tr><td>" + std::to_string(standing.rank) + "</td><td class=\"name\">" +
            htmlEscaped(standing.player) + "</td><td>" + std::to_string(standing.matches) +
            "</td><td>" + std::to_string(standing.totalPoints) + "</td><td>" +
            meanPoints(standing) + "</td>";
    for (const Ending ending : kErrorColumns) {
      html += "<td>" + std::to_string(standing.endings[indexOf(ending)]) + "</td>";
    }
    html += "</tr>\n";
  }
  html += "</table>\n";

  // The points of every match; a cell links to the match's record, from which tessor_replay
  // makes a replay page, and its tooltip holds the judge's end message.
  html += "<h2>Body v jednotlivych zapasech</h2>\n<table id=\"matches\">\n<tr><th>Hrac</th>";
  for (const Board& board : plan.boards) html += "<th>" + htmlEscaped(board.name) + "</th>";
  html += "</tr>\n";
  for (const Standing& standing : standings) {
    html += "<tr><td class=\"name\">" + htmlEscaped(standing.player) + "</td>";
    for (const Board& board : plan.boards) {
      const MatchResult* result = findResult(results, standing.player, board.name);
      if (result == nullptr) {
        html += "<td class=\"missing\">-</td>";
        continue;
      }
      const std::string record =
          "matches/" + standing.player + "/" + board.name + "/" + kRecordFileName;
      html += std::string("<td") + (isError(result->ending) ? " class=\"error\"" : "") +
              " title=\"" + htmlEscaped(result->report.endMessage) + "\"><a href=\"" +
              htmlEscaped(record) + "\">" + std::to_string(result->report.points) + "</a></td>";
    }
    html += "</tr>\n";
  }
  html += "</table>\n</body>\n</html>\n";
  return html;
}

}  // namespace tessor::tournament
