/*
 * Turns a tournament's plan into text and back, and compares a stored plan with a requested one.
 * The text has a header line, then one line each for the moves, the players and the boards; it
 * holds board names but not their contents. planDifference looks for what makes two plans
 * different tournaments, while a changed player command is reported apart by changedCommands. The
 * two order functions pair players with boards by their positions in the plan.
 */
#include "tools/tournament/plan.h"

#include <limits>

#include "common/runtime_exception.h"
#include "tools/common/text_lines.h"
#include "tools/common/whole_number.h"
#include "tools/tournament/names.h"

namespace tessor::tournament {
namespace {

constexpr std::string_view kPlanHeader = "tessor_tournament 1";

std::string namesOf(const std::vector<Player>& players) {
  std::string names;
  for (const Player& player : players) names += (names.empty() ? "" : ", ") + player.name;
  return names;
}

std::string namesOf(const std::vector<Board>& boards) {
  std::string names;
  for (const Board& board : boards) names += (names.empty() ? "" : ", ") + board.name;
  return names;
}

}  // namespace

// Player by player: two players on two boards give (0,0), (0,1), (1,0), (1,1) as (player, board).
std::vector<MatchRef> listingOrder(const Plan& plan) {
  std::vector<MatchRef> matches;
  for (std::size_t p = 0; p < plan.players.size(); ++p) {
    for (std::size_t b = 0; b < plan.boards.size(); ++b) matches.push_back({p, b});
  }
  return matches;
}

// Board by board: the same plan gives (0,0), (1,0), (0,1), (1,1), so a run that stops early has
// taken the players over about the same boards.
std::vector<MatchRef> playingOrder(const Plan& plan) {
  std::vector<MatchRef> matches;
  for (std::size_t b = 0; b < plan.boards.size(); ++b) {
    for (std::size_t p = 0; p < plan.players.size(); ++p) matches.push_back({p, b});
  }
  return matches;
}

// The command stands last on its line because it may contain spaces; a line break in it would make
// the text unreadable for parsePlanText.
std::string formatPlanText(const Plan& plan) {
  std::string text(kPlanHeader);
  text += "\nmoves " + std::to_string(plan.moves) + "\n";
  for (const Player& player : plan.players)
    text += "player " + player.name + " " + player.command + "\n";
  for (const Board& board : plan.boards) text += "board " + board.name + "\n";
  return text;
}

Plan parsePlanText(std::string_view text, const std::string& fileName) {
  // Only this tool writes the plan: a '\r' in it is a fault to refuse, not a line end.
  const std::vector<std::string_view> lines = splitLines(text, CarriageReturn::kKeep);
  const auto refuse = [&](std::size_t lineIndex) {
    return RuntimeException("Soubor '" + fileName + "' nepopisuje turnaj (radek " +
                            std::to_string(lineIndex + 1) + ")!");
  };
  if (lines.empty() || lines[0] != kPlanHeader) throw refuse(0);
  Plan plan;
  bool haveMoves = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) throw refuse(i);
    const std::string_view key = line.substr(0, space);
    const std::string_view rest = line.substr(space + 1);
    const std::string origin = "soubor '" + fileName + "'";
    // A second "moves" line fails this test, matches no other key and ends in the refusal below.
    if (key == "moves" && !haveMoves) {
      const std::optional<std::uint64_t> moves =
          parseWholeNumber(rest, 1, std::numeric_limits<std::int32_t>::max());
      // The largest allowed value, 2147483647, has 10 digits; the length test also refuses a small
      // number padded with more zeros than that.
      if (!moves || rest.size() > 10) throw refuse(i);
      plan.moves = static_cast<std::int32_t>(*moves);
      haveMoves = true;
    } else if (key == "player") {
      // Only the first space separates: "anna python3 bot.py" gives the name "anna" and the
      // command "python3 bot.py".
      const std::size_t nameEnd = rest.find(' ');
      if (nameEnd == std::string_view::npos) throw refuse(i);
      Player player{std::string(rest.substr(0, nameEnd)), std::string(rest.substr(nameEnd + 1)),
                    origin};
      if (!isPlainName(player.name) || player.command.empty()) throw refuse(i);
      plan.players.push_back(player);
    } else if (key == "board") {
      // The contents stay empty here, so they must be filled in before the plan goes to
      // planDifference, which compares them.
      Board board{std::string(rest), "", origin};
      if (!isPlainName(board.name)) throw refuse(i);
      plan.boards.push_back(board);
    } else {
      throw refuse(i);
    }
  }
  // Something is missing as a whole, so the message names the line after the last one: 6 for a
  // text of 5 lines.
  if (!haveMoves || plan.players.empty() || plan.boards.empty()) throw refuse(lines.size());
  return plan;
}

// Returns the first difference found, worded as the rest of a sentence about the stored
// tournament, or an empty string for none. Names are compared by position, so a changed order is a
// difference too.
std::string planDifference(const Plan& stored, const Plan& requested) {
  if (stored.moves != requested.moves) {
    return "hraje " + std::to_string(stored.moves) + " tahu, ne " + std::to_string(requested.moves);
  }
  bool samePlayers = stored.players.size() == requested.players.size();
  for (std::size_t i = 0; samePlayers && i < stored.players.size(); ++i) {
    samePlayers = stored.players[i].name == requested.players[i].name;
  }
  if (!samePlayers) return "ma jine hrace (" + namesOf(stored.players) + ")";
  bool sameBoards = stored.boards.size() == requested.boards.size();
  for (std::size_t i = 0; sameBoards && i < stored.boards.size(); ++i) {
    sameBoards = stored.boards[i].name == requested.boards[i].name;
  }
  if (!sameBoards) return "ma jine plochy (" + namesOf(stored.boards) + ")";
  // Both plans have equally many boards with equal names by now, so one index serves both.
  for (std::size_t i = 0; i < stored.boards.size(); ++i) {
    if (stored.boards[i].bytes != requested.boards[i].bytes) {
      return "ma plochu '" + stored.boards[i].name + "' s jinym obsahem";
    }
  }
  return "";
}

// Pairs players by position, so the result means something only when planDifference has found the
// same players in both plans.
std::vector<std::size_t> changedCommands(const Plan& stored, const Plan& requested) {
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < stored.players.size() && i < requested.players.size(); ++i) {
    if (stored.players[i].command != requested.players[i].command) changed.push_back(i);
  }
  return changed;
}

}  // namespace tessor::tournament
