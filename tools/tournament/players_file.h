#pragma once

// The players file: one player a line, its name and its command.

#include <string>
#include <string_view>
#include <vector>

namespace tessor::tournament {

struct Player {
  // Names a folder and a row of every table, so it keeps to letters, digits, '-', '_' and '.'.
  std::string name;
  // The command line the judge runs, with {here} already replaced.
  std::string command;
  // Where the player was given, for messages: a players file and line, or the command line.
  std::string origin;
};

// A players file holds one player a line, "NAME = COMMAND"; blank lines and lines starting with
// '#' are skipped. Every "{here}" in a command becomes hereDir, quoted for the shell, so that a
// players file can name scripts beside it: the judge runs commands in the match's own folder.
std::vector<Player> parsePlayersText(std::string_view text, const std::string& fileName,
                                     const std::string& hereDir);

// The same for one "NAME=COMMAND" of the command line; {here} is hereDir there too.
Player parsePlayerArgument(std::string_view argument, const std::string& hereDir);

// Refuses an empty list and a name given twice.
void checkPlayers(const std::vector<Player>& players);

}  // namespace tessor::tournament
