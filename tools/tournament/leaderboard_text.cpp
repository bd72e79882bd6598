#include "tools/tournament/leaderboard_text.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace tessor::tournament {
std::string fixed(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

namespace {

std::string pValueText(double p) { return p < 0.001 ? "p < 0,001" : "p = " + fixed(p, 3); }

}  // namespace

std::string czechNumber(std::string text) {
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::string intervalText(const Standing& standing) {
  if (!standing.meanInterval) return "-";
  return czechNumber(fixed(standing.meanInterval->low, 1)) + " az " +
         czechNumber(fixed(standing.meanInterval->high, 1));
}

std::string toNextText(const Standing& standing) {
  if (!standing.pValueToNext) return "";
  if (standing.boardsInCommonWithNext == 0) return "bez spolecne plochy";
  const bool significant = *standing.pValueToNext < kSignificanceLevel;
  return std::string(significant ? "lepsi" : "neprukazne") + ", " +
         czechNumber(pValueText(*standing.pValueToNext));
}

std::string msText(const std::optional<std::int64_t>& ms) {
  return ms ? std::to_string(*ms) + " ms" : "-";
}

std::string memoryText(std::int64_t kib) {
  return czechNumber(fixed(static_cast<double>(kib) / 1024.0, 1)) + " MiB";
}

std::string cpuText(std::int64_t ms) {
  return czechNumber(fixed(static_cast<double>(ms) / 1000.0, 2)) + " s";
}

bool anySandbox(const std::vector<Standing>& standings) {
  return std::any_of(standings.begin(), standings.end(),
                     [](const Standing& s) { return s.sandbox.has_value(); });
}

std::string summaryLine(const Plan& plan, std::size_t resultCount) {
  const std::size_t matchCount = plan.players.size() * plan.boards.size();
  std::string line = "Hracu: " + std::to_string(plan.players.size()) +
                     ", ploch: " + std::to_string(plan.boards.size()) +
                     ", tahu na zapas: " + std::to_string(plan.moves) + "; vysledky " +
                     std::to_string(resultCount) + " z " + std::to_string(matchCount) + " zapasu.";
  if (resultCount < matchCount) {
    line += " Neuplne: chybejici zapasy odehraje dalsi spusteni turnaje.";
  }
  if (!plan.leftOut.empty()) {
    line += " Vynechanych hracu: " + std::to_string(plan.leftOut.size()) + ".";
  }
  return line;
}

const char kLeftOutHeading[] = "Vynechani hraci";
const char kLeftOutNote[] =
    "Tito hraci neodpovedeli ve zkusebnim tahu pred prvnim zapasem a turnaj je vynechal (volba "
    "--drop-failing): jejich zapasy se nehraly a v poradi nejsou. Po oprave prikazu je dohraje "
    "dalsi spusteni turnaje.";

extern const char kMethodNote[];
const char kMethodNote[] =
    "Poradi podle souctu bodu. Interval je 95% interval spolehlivosti prumeru bodu na zapas "
    "(bootstrap pres plochy, 2000 opakovani, pevne seminko, takze vychazi pokazde stejne). "
    "Sloupec Proti dalsimu porovnava hrace s dalsim v poradi na stejnych plochach parovym "
    "permutacnim testem (prohazovani znamenek rozdilu). Poradi sdili hrac s prvnim hracem "
    "skupiny nad sebou, neni-li rozdil mezi nimi tymz testem vyznamny (p >= 0,05); porovnava se "
    "s prvnim skupiny, ne se sousedem, takze se shody sousedu neretezi: od prvniho hrace "
    "skupiny se zadny hrac jejiho poradi vyznamne nelisi.";

const char kMemoryColumnName[] = "Pamet skupiny (max)";
const char kMemoryColumnNote[] =
    "Pamet skupiny (max) je nejvyssi pamet, kterou jadro v kteremkoli tahu hrace uctovalo "
    "kontrolni skupine sandboxu (memory.peak: stranky, kterych se program dotkl, i mezipamet "
    "jeho souboru), ne rezidentni velikost programu; kde sandbox kontrolni skupinu nemel, je to "
    "nejvetsi rezidentni velikost.";
const char kCpuColumnName[] = "Cas CPU";

std::string meanPoints(const Standing& standing) {
  if (standing.matches == 0) return "-";
  return fixed(static_cast<double>(standing.totalPoints) / standing.matches, 2);
}

bool usesPlayerPages(const Plan& plan) { return plan.boards.size() > kMostBoardsOnOnePage; }

}  // namespace tessor::tournament
