#include "tools/tournament/leaderboard_markdown.h"

#include "common/match_endings.h"
#include "tools/tournament/folder_layout.h"
#include "tools/tournament/leaderboard_text.h"
#include "tools/tournament/result_table.h"

namespace tessor::tournament {
namespace {

// Markdown cells cannot hold a '|'.
std::string markdownCell(std::string text) {
  std::string cell;
  for (const char ch : text) cell += ch == '|' ? std::string("\\|") : std::string(1, ch);
  return cell;
}

// A player's output quoted in a reason stays text: no markup of Markdown or HTML in it works.
std::string markdownText(const std::string& text) {
  std::string plain;
  for (const char ch : text) {
    if (std::string_view("\\`*_[]<>|#").find(ch) != std::string_view::npos) plain += '\\';
    plain += ch;
  }
  return plain;
}

}  // namespace

std::string formatLeaderboardMarkdown(const Plan& plan, const std::vector<Standing>& standings,
                                      const std::vector<MatchResult>& results) {
  const bool sandbox = anySandbox(standings);
  std::string text =
      "# Poradi turnaje\n\n" + summaryLine(plan, results.size()) + "\n\n" + kMethodNote;
  if (sandbox) text += std::string(" ") + kMemoryColumnNote;
  text += "\n\n";
  if (!plan.leftOut.empty()) {
    text += "## " + std::string(kLeftOutHeading) + "\n\n" + kLeftOutNote + "\n\n";
    for (const LeftOutPlayer& player : plan.leftOut) {
      text += "- " + player.name + ": " + markdownText(player.reason) + "\n";
    }
    text += "\n";
  }
  text +=
      "| Poradi | Hrac | Zapasy | Body celkem | Prumer | 95% interval | Proti dalsimu | Ploch "
      "k porovnani |";
  std::string rule = "|---:|---|---:|---:|---:|---:|---|---:|";
  for (const EndingClassEntry& label : endingClasses()) {
    if (label.mark.empty()) continue;
    text += " " + std::string(label.columnName) + " (" + std::string(label.mark) + ") |";
    rule += "---:|";
  }
  text += " Median tahu | Nejdelsi tah |";
  rule += "---:|---:|";
  if (sandbox) {
    text += std::string(" ") + kMemoryColumnName + " | " + kCpuColumnName + " |";
    rule += "---:|---:|";
  }
  text += "\n" + rule + "\n";
  for (const Standing& s : standings) {
    text += "| " + std::to_string(s.rank) + ". | " + markdownCell(s.player) + " | " +
            std::to_string(s.matches) + " | " + std::to_string(s.totalPoints) + " | " +
            czechNumber(meanPoints(s)) + " | " + intervalText(s) + " | " + toNextText(s) + " | " +
            (s.pValueToNext ? std::to_string(s.boardsInCommonWithNext) : "") + " |";
    for (const EndingClassEntry& label : endingClasses()) {
      if (label.mark.empty()) continue;
      text += " " + std::to_string(endingsOf(s, label.endingClass)) + " |";
    }
    text += " " + msText(moveTimePercentile(s.moveTimes, 0.5)) + " | " +
            msText(moveTimePercentile(s.moveTimes, 1.0)) + " |";
    if (sandbox) {
      text += " " + (s.sandbox ? memoryText(s.sandbox->peakMemoryKib) : "-") + " | " +
              (s.sandbox ? cpuText(s.sandbox->cpuMs) : "-") + " |";
    }
    text += "\n";
  }

  text += "\n## Znacky koncu zapasu\n\n";
  for (const EndingClassEntry& label : endingClasses()) {
    if (label.mark.empty()) continue;
    text += "- " + std::string(label.mark) + ": " + std::string(label.legend) + "\n";
  }
  text += "- bez znacky: " + std::string(endingClassEntry(EndingClass::kMovesUsedUp).legend) + "\n";

  text +=
      "\n## Cas tahu\n\nOd spusteni prikazu do jeho konce, i se startem shellu a interpretu; "
      "limit je 5000 ms.\n\n| Hrac | Tahu | Median | 90 % tahu do | Nejdelsi | Nad limitem |\n"
      "|---|---:|---:|---:|---:|---:|\n";
  for (const Standing& s : standings) {
    text += "| " + markdownCell(s.player) + " | " + std::to_string(timedMoves(s.moveTimes)) +
            " | " + msText(moveTimePercentile(s.moveTimes, 0.5)) + " | " +
            msText(moveTimePercentile(s.moveTimes, 0.9)) + " | " +
            msText(moveTimePercentile(s.moveTimes, 1.0)) + " | " +
            std::to_string(endingsOf(s, EndingClass::kTimeLimit)) + " |\n";
  }

  text += "\n## Body v jednotlivych zapasech\n\n";
  if (usesPlayerPages(plan)) {
    return text + "Ploch je " + std::to_string(plan.boards.size()) +
           ", tabulka vsech zapasu by byla neprehledna: body kazdeho zapasu jsou v results.csv a "
           "na strankach hracu (" +
           folder::kPlayerPagesFolder + "/HRAC.html).\n";
  }
  const ResultTable table(plan, results);
  text += "| Plocha |";
  rule = "|---|";
  for (const Standing& s : standings) {
    text += " " + markdownCell(s.player) + " |";
    rule += "---:|";
  }
  text += "\n" + rule + "\n";
  for (std::size_t b = 0; b < plan.boards.size(); ++b) {
    text += "| " + markdownCell(plan.boards[b].name) + " |";
    for (const Standing& s : standings) {
      const MatchResult* result = table.at(s.player, b);
      if (result == nullptr) {
        text += " - |";
        continue;
      }
      const std::string mark(endingClassEntry(result->ending).mark);
      text += " " + std::to_string(result->report.points) + (mark.empty() ? "" : " " + mark) + " |";
    }
    text += "\n";
  }
  return text;
}

}  // namespace tessor::tournament
