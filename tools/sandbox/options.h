#pragma once

// The sandbox's command line: the limits of a run, the request it makes of the box, and their
// parsing with the messages that refuse an option.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessor::sandbox {

// What one run of the box may use. The defaults suit a player of this game many times over.
struct SandboxLimits {
  std::int64_t memoryBytes = std::int64_t{1} << 30;     // the whole tree of processes together
  std::int64_t processes = 64;                          // processes and threads at once
  std::int64_t fileSizeBytes = std::int64_t{64} << 20;  // the largest file it may write
  std::int64_t openFiles = 256;                         // descriptors per process
  // Processors' worth of CPU time the whole tree gets: one player cannot slow the matches that
  // run beside it by keeping every processor busy.
  std::int64_t cpus = 1;
  // What the working folder may take on the disk once a run has ended (the blocks its entries
  // hold, and each file at least at its size); 0: eight times fileSizeBytes.
  // A run that leaves more loses files it wrote, largest first. The file size limit bounds one
  // file, not their number, and a full disk would end every other match on it.
  std::int64_t folderBytes = 0;
};

// The user ids (and group ids of the same numbers) that the players of a root caller's boxes run
// as, one for each box at a time (see BoxIdClaim). The default lies in the numbers Debian hands
// out only by hand, below systemd's dynamic users (61184 and up); an id that an account or a group
// has is skipped.
struct UserIdRange {
  std::uint32_t first = 60000;
  std::uint32_t last = 60999;
};

struct SandboxRequest {
  bool check = false;
  // Run as the keeper of a match slot (keeper_linux.h), for the tournament's runner.
  bool keeper = false;
  bool help = false;
  SandboxLimits limits;
  // Folders the player's program lives in, shown read-only. Empty: the folder of the command's
  // first word when that is a path (see defaultProgramFolder).
  std::vector<std::string> programFolders;
  // Folders or files shown read-only besides the program's (which stay as they are): what every
  // player of a contest may read, such as the organiser's data.
  std::vector<std::string> shownPaths;
  // Names in the working folder that the player may read but neither change, replace nor
  // remove, besides the judge's own files.
  std::vector<std::string> protectedNames;
  // NAME or NAME=VALUE: variables the player gets besides the box's own few; a PYTHONPATH given
  // so replaces the one that finds the module tessor (see kit_module.h).
  std::vector<std::string> environment;
  std::string logFile;  // empty: the player's output is dropped
  // The log file grows no further than this; a run's output past it is cut off a little later.
  std::int64_t logSizeBytes = std::int64_t{4} << 20;
  std::string metaFile;  // empty: no figures are kept
  UserIdRange userIds;
  std::vector<std::string> command;
};

struct SandboxParse {
  SandboxRequest request;
  // Empty when the arguments were accepted; otherwise the message to show.
  std::string error;
};

// Reads the arguments that follow the program name. Options come first; the command starts after
// "--" or at the first word that is not an option. A value may follow as the next argument or
// after "=" (--memory=512M).
SandboxParse parseSandboxArguments(const std::vector<std::string>& arguments);

// "512M", "1G", "64K" (powers of 1024) or a plain number of bytes; nullopt for anything else.
std::optional<std::int64_t> parseSize(const std::string& text);

// The text of --help.
std::string sandboxUsage();

}  // namespace tessor::sandbox
