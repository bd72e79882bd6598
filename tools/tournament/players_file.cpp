#include "tools/tournament/players_file.h"

#include "common/runtime_exception.h"
#include "tools/common/text_lines.h"
#include "tools/tournament/names.h"
#include "tools/tournament/shell_words.h"

namespace tessor::tournament {
namespace {

constexpr std::string_view kHerePlaceholder = "{here}";

// The result is a view into the argument, so it lives no longer than that text. Blank text gives
// an empty view, and past that check find_last_not_of must find something.
std::string_view trimmed(std::string_view text) {
  const std::string_view blanks = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// One pass from left to right that continues behind each placeholder in the command, so a folder
// whose own name contains "{here}" is not expanded again. With hereDir /t, "{here}/a {here}/b"
// gets the quoted /t in both places.
std::string withHereReplaced(std::string_view command, const std::string& hereDir) {
  const std::string quotedDir = shellQuoted(hereDir);
  std::string result;
  for (std::size_t at = 0;;) {
    const std::size_t found = command.find(kHerePlaceholder, at);
    if (found == std::string_view::npos) {
      result += command.substr(at);
      return result;
    }
    result += command.substr(at, found - at);
    result += quotedDir;
    at = found + kHerePlaceholder.size();
  }
}

// "NAME = COMMAND", split at the first '=': a command may hold '=' itself (FOO=1 ./player).
Player parseDefinition(std::string_view definition, const std::string& origin,
                       const std::string& hereDir) {
  const std::size_t equals = definition.find('=');
  if (equals == std::string_view::npos) {
    throw RuntimeException("Hrac (" + origin + ") neni zadan ve tvaru JMENO = PRIKAZ!");
  }
  const std::string name(trimmed(definition.substr(0, equals)));
  const std::string_view command = trimmed(definition.substr(equals + 1));
  if (!isPlainName(name)) {
    throw RuntimeException("Jmeno hrace '" + name + "' (" + origin +
                           ") smi mit 1 az 64 znaku: pismena bez diakritiky, cislice, '-', '_' "
                           "a '.', ne na zacatku!");
  }
  if (command.empty()) {
    throw RuntimeException("Hrac '" + name + "' (" + origin + ") nema prikaz!");
  }
  if (command.find('\n') != std::string_view::npos) {
    throw RuntimeException("Prikaz hrace '" + name + "' (" + origin +
                           ") nesmi obsahovat konec radku!");
  }
  // The shell would end the command at a NUL, and a carriage return hides what follows it on a
  // terminal: the command that runs would not be the one the organiser reads.
  if (command.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
    throw RuntimeException("Prikaz hrace '" + name + "' (" + origin +
                           ") nesmi obsahovat znak CR ani NUL!");
  }
  return {name, withHereReplaced(command, hereDir), origin};
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
  };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<Player> parsePlayersText(std::string_view text, const std::string& fileName,
                                     const std::string& hereDir) {
  std::vector<Player> players;
  int lineNumber = 0;
  forEachLine(text, CarriageReturn::kDrop, [&](std::string_view rawLine) {
    const std::string_view line = trimmed(rawLine);
    // Counted before blank lines and '#' lines are skipped, so that the number in a message is the
    // one an editor shows.
    ++lineNumber;
    if (line.empty() || line.front() == '#') return;
    const std::string origin = "soubor '" + fileName + "', radek " + std::to_string(lineNumber);
    players.push_back(parseDefinition(line, origin, hereDir));
  });
  return players;
}

Player parsePlayerArgument(std::string_view argument, const std::string& hereDir) {
  return parseDefinition(argument, "volba --player", hereDir);
}

void checkPlayers(const std::vector<Player>& players) {
  if (players.empty()) {
    throw RuntimeException(
        "Turnaj nema zadneho hrace: zadejte --players SOUBOR nebo --player JMENO=PRIKAZ!");
  }
  for (std::size_t i = 0; i < players.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (players[i].name == players[j].name) {
        throw RuntimeException("Hrac '" + players[i].name + "' je zadan dvakrat (" +
                               players[j].origin + " a " + players[i].origin + ")!");
      }
      // A name is a folder's name, and on a file system that ignores case (macOS, Windows, a
      // shared disk) the two players would play in one folder.
      if (sameIgnoringCase(players[i].name, players[j].name)) {
        throw RuntimeException("Hraci '" + players[j].name + "' (" + players[j].origin + ") a '" +
                               players[i].name + "' (" + players[i].origin +
                               ") se lisi jen velikosti pismen; dejte jim jmena, ktera se lisi "
                               "jinak!");
      }
    }
  }
}

}  // namespace tessor::tournament
