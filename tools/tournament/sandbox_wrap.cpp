#include "tools/tournament/sandbox_wrap.h"

#include "common/runtime_exception.h"
#include "tools/sandbox/mount_plan.h"
#include "tools/tournament/shell_words.h"
#include "tools/tournament/tournament_folder.h"

namespace tessor::tournament {
namespace {

namespace fs = std::filesystem;

// Outside quotes these make the shell do more than split words.
bool isSpecialOutsideQuotes(char ch) {
  return std::string_view("|&;<>()$`\\\"'*?[]#~=%{}!\n\t").find(ch) != std::string_view::npos;
}

bool isInside(const std::string& path, const std::string& folder) {
  return path == folder || path.starts_with(folder + "/");
}

}  // namespace

std::optional<std::vector<std::string>> plainShellWords(const std::string& commandLine) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < commandLine.size(); ++i) {
    const char ch = commandLine[i];
    if (ch == ' ') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (ch == '\'' || ch == '"') {
      const std::size_t end = commandLine.find(ch, i + 1);
      if (end == std::string::npos) return std::nullopt;
      const std::string quoted = commandLine.substr(i + 1, end - i - 1);
      if (ch == '"' && quoted.find_first_of("$`\\!") != std::string::npos) return std::nullopt;
      word += quoted;
      inWord = true;
      i = end;
    } else if (isSpecialOutsideQuotes(ch)) {
      return std::nullopt;
    } else {
      word += ch;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  if (words.empty()) return std::nullopt;
  return words;
}

std::string sandboxedCommand(const std::string& command, const SandboxSettings& settings,
                             const fs::path& root, const fs::path& matchFolder,
                             const std::string& searchPath) {
  const std::optional<std::vector<std::string>> words = plainShellWords(command);
  // A command for the shell still names its program somewhere among its words; the words are
  // only looked at here, never run.
  std::vector<std::string> lookedAt;
  if (words) {
    lookedAt = *words;
  } else {
    std::string word;
    for (const char ch : command + " ") {
      if (ch == ' ' || ch == ';' || ch == '|' || ch == '&' || ch == '<' || ch == '>') {
        if (!word.empty()) lookedAt.push_back(word);
        word.clear();
      } else if (ch != '\'' && ch != '"') {
        word += ch;
      }
    }
  }
  const std::vector<std::string> folders =
      tessor::sandbox::defaultProgramFolders(lookedAt, searchPath, matchFolder.string());
  std::error_code error;
  const std::string realRoot = fs::weakly_canonical(root, error).string();
  std::string line = shellQuoted(settings.sandbox.string());
  for (const std::string& folder : folders) {
    if (isInside(realRoot, folder)) {
      throw RuntimeException("Slozka hrace '" + folder + "' obsahuje slozku turnaje '" +
                             root.string() +
                             "': hrac by v sandboxu videl plochy; dejte turnaj jinam!");
    }
    line += " --program " + shellQuoted(folder);
  }
  line += std::string(" --meta ") + folder::kSandboxMetaFile + " --log " + folder::kPlayerLogFile;
  // The tournament's own files in the match folder: a report or a log written by the player
  // would be a forged result.
  for (const char* name : {folder::kReportPartFile, folder::kReportFile, folder::kStderrFile}) {
    line += std::string(" --protect ") + name;
  }
  if (!settings.memory.empty()) line += " --memory " + shellQuoted(settings.memory);
  line += " --";
  if (words) {
    for (const std::string& word : *words) line += " " + shellQuoted(word);
  } else {
    line += " /bin/sh -c " + shellQuoted(command);
  }
  return line;
}

Plan sandboxedPlan(const Plan& plan, const SandboxSettings& settings, const fs::path& root,
                   const std::string& searchPath) {
  Plan wrapped = plan;
  for (std::size_t i = 0; i < wrapped.players.size() && !wrapped.boards.empty(); ++i) {
    const fs::path matchFolderOfPlayer = matchFolder(root, plan, {i, 0});
    wrapped.players[i].command =
        sandboxedCommand(plan.players[i].command, settings, root, matchFolderOfPlayer, searchPath);
  }
  return wrapped;
}

}  // namespace tessor::tournament
