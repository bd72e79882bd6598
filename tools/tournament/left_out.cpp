#include "tools/tournament/left_out.h"

#include <algorithm>

#include "common/runtime_exception.h"
#include "tools/common/text_lines.h"
#include "tools/tournament/folder_layout.h"
#include "tools/tournament/names.h"
#include "tools/tournament/tournament_folder.h"

namespace tessor::tournament {
namespace fs = std::filesystem;

namespace {

bool isNamed(const std::vector<LeftOutPlayer>& leftOut, const std::string& name) {
  return std::any_of(leftOut.begin(), leftOut.end(),
                     [&](const LeftOutPlayer& player) { return player.name == name; });
}

// A reason is one line: the pre-flight shows the player's bytes as escapes already, and a line
// end here would start another entry of the list.
std::string oneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
  return text;
}

}  // namespace

std::vector<LeftOutPlayer> leaveOutFailing(const Plan& plan,
                                           const std::vector<PreflightFailure>& failures,
                                           bool dropFailing) {
  if (failures.empty()) return {};
  if (!dropFailing) throw RuntimeException(preflightRefusal(failures.size()));
  std::vector<LeftOutPlayer> leftOut;
  for (const PreflightFailure& failure : failures) {
    const std::string& name = plan.players.at(failure.player).name;
    if (!isNamed(leftOut, name)) leftOut.push_back({name, oneLine(failure.reason)});
  }
  if (leftOut.size() >= plan.players.size()) {
    throw RuntimeException("Turnaj nezacal: ve zkusebnim tahu neodpovedel zadny z " +
                           std::to_string(plan.players.size()) +
                           " hracu, po jejich vynechani (--drop-failing) by nehral nikdo. "
                           "Opravte prikazy, nebo zkousku preskocte volbou --no-preflight.");
  }
  return leftOut;
}

Plan withoutLeftOut(const Plan& plan, const std::vector<LeftOutPlayer>& leftOut) {
  Plan kept = plan;
  kept.players.clear();
  kept.leftOut.clear();
  for (const Player& player : plan.players) {
    if (!isNamed(leftOut, player.name)) kept.players.push_back(player);
  }
  for (const LeftOutPlayer& player : leftOut) {
    const bool known = std::any_of(plan.players.begin(), plan.players.end(),
                                   [&](const Player& p) { return p.name == player.name; }) ||
                       isNamed(plan.leftOut, player.name);
    if (known && !isNamed(kept.leftOut, player.name)) kept.leftOut.push_back(player);
  }
  return kept;
}

std::string formatLeftOutText(const std::vector<LeftOutPlayer>& leftOut) {
  std::string text;
  for (const LeftOutPlayer& player : leftOut) {
    text += player.name + " " + oneLine(player.reason) + "\n";
  }
  return text;
}

std::vector<LeftOutPlayer> parseLeftOutText(std::string_view text, const std::string& fileName) {
  std::vector<LeftOutPlayer> leftOut;
  const std::vector<std::string_view> lines = splitLines(text, CarriageReturn::kKeep);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t space = lines[i].find(' ');
    const std::string name(lines[i].substr(0, space));
    if (space == std::string_view::npos || !isPlainName(name) ||
        lines[i].find('\r') != std::string_view::npos) {
      throw RuntimeException("Soubor '" + fileName + "' nepopisuje vynechane hrace (radek " +
                             std::to_string(i + 1) + ")!");
    }
    leftOut.push_back({name, std::string(lines[i].substr(space + 1))});
  }
  return leftOut;
}

void writeLeftOutFile(const fs::path& root, const std::vector<LeftOutPlayer>& leftOut) {
  const fs::path file = root / folder::kLeftOutFile;
  if (!leftOut.empty()) {
    writeFileAtomically(file, formatLeftOutText(leftOut));
    return;
  }
  std::error_code error;
  fs::remove(file, error);
  if (error) throw RuntimeException("Nelze smazat soubor '" + file.string() + "'!");
}

std::vector<LeftOutPlayer> readLeftOutFile(const fs::path& root) {
  const fs::path file = root / folder::kLeftOutFile;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(file, error))) return {};
  return parseLeftOutText(readRegularFileBytes(file), file.string());
}

}  // namespace tessor::tournament
