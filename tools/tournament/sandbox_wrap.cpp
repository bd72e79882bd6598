#include "tools/tournament/sandbox_wrap.h"

#include <algorithm>

#include "common/constants.h"
#include "common/runtime_exception.h"
#include "tools/sandbox/mount_plan.h"
#include "tools/tournament/folder_layout.h"
#include "tools/tournament/player_files.h"
#include "tools/tournament/shell_words.h"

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

// Replaces the record's link in the match folder by the record itself, once the match is over
// and nothing of the player's runs, so that it is kept when the judge's folder goes; then stands
// in the match folder. A record that is not a plain file is left where it is, and goes with it.
std::string keptRecordOutOfTheBox(const Plan& plan, const std::string& quotedMatchDir) {
  const std::string boxed = shellQuoted((fs::path(plan.judgeFolder) / kRecordFileName).string());
  return " && cd " + quotedMatchDir + " && { [ -L " + boxed + " ] || [ ! -f " + boxed +
         " ] || mv -f " + boxed + " " + kRecordFileName + "; }";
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

namespace {

// The words of a command that name its program, for the folders the box shows; for a command
// that needs the shell, a rough split that is only looked at, never run.
std::vector<std::string> wordsOf(const std::string& command) {
  if (const std::optional<std::vector<std::string>> words = plainShellWords(command)) {
    return *words;
  }
  std::vector<std::string> lookedAt;
  std::string word;
  for (const char ch : command + " ") {
    if (ch == ' ' || ch == ';' || ch == '|' || ch == '&' || ch == '<' || ch == '>') {
      if (!word.empty()) lookedAt.push_back(word);
      word.clear();
    } else if (ch != '\'' && ch != '"') {
      word += ch;
    }
  }
  return lookedAt;
}

bool overlaps(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
  for (const std::string& a : ours) {
    for (const std::string& b : theirs) {
      if (isInside(a, b) || isInside(b, a)) return true;
    }
  }
  return false;
}

}  // namespace

std::string sandboxedCommand(const std::string& command, const SandboxSettings& settings,
                             const std::vector<std::string>& shownPaths) {
  std::string line = shellQuoted(settings.sandbox.string());
  for (const std::string& path : shownPaths) line += " --program " + shellQuoted(path);
  // Both beside the judge folder: outside the box, where the player can neither read nor change
  // them.
  line +=
      std::string(" --meta ../") + folder::kSandboxMetaFile + " --log ../" + folder::kPlayerLogFile;
  if (!settings.memory.empty()) line += " --memory " + shellQuoted(settings.memory);
  for (const std::string& word : settings.limits) line += " " + shellQuoted(word);
  for (const std::string& path : settings.shownPaths) line += " --show " + shellQuoted(path);
  for (const std::string& variable : settings.environment) {
    line += " --env " + shellQuoted(variable);
  }
  line += " --";
  if (const std::optional<std::vector<std::string>> words = plainShellWords(command)) {
    for (const std::string& word : *words) line += " " + shellQuoted(word);
  } else {
    line += " /bin/sh -c " + shellQuoted(command);
  }
  return line;
}

Plan sandboxedPlan(const Plan& plan, const SandboxSettings& settings, const fs::path& root,
                   const std::string& searchPath,
                   const std::vector<tessor::NamedInput>& organiserFiles) {
  Plan wrapped = plan;
  wrapped.judgeFolder = folder::kSandboxJudgeFolder;
  wrapped.sandbox = settings.sandbox.string();
  if (plan.boards.empty()) return wrapped;
  const std::size_t count = plan.players.size();
  std::vector<std::vector<std::string>> files(count);
  std::vector<std::vector<std::string>> folders(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Relative paths of a command lead from the judge's folder, where the judge runs it.
    const fs::path judgeDir = matchFolder(root, plan, {i, 0}) / folder::kSandboxJudgeFolder;
    files[i] = tessor::sandbox::programFiles(wordsOf(plan.players[i].command), searchPath,
                                             judgeDir.lexically_normal().string());
    for (const std::string& file : files[i]) {
      const std::string folder = fs::path(file).parent_path().string();
      if (std::find(folders[i].begin(), folders[i].end(), folder) == folders[i].end()) {
        folders[i].push_back(folder);
      }
    }
  }
  std::error_code error;
  const std::string realRoot = fs::weakly_canonical(root, error).string();
  std::vector<std::pair<std::string, const tessor::NamedInput*>> secrets;
  for (const tessor::NamedInput& file : organiserFiles) {
    secrets.emplace_back(fs::weakly_canonical(fs::absolute(file.path, error), error).string(),
                         &file);
    // Every box shows the system folders: the judge's copy of a board is hidden there, the
    // organiser's own file would not be.
    for (const std::string& name : tessor::sandbox::systemFolderNames()) {
      if (isInside(secrets.back().first, "/" + name)) {
        throw RuntimeException("V systemove slozce /" + name +
                               ", kterou sandbox ukazuje kazdemu hraci, lezi " + file.what + " '" +
                               file.path.string() + "': dejte ho jinam!");
      }
    }
  }
  // What every box shows besides the players' own programs (--show) is held to the same.
  for (const std::string& path : settings.shownPaths) {
    const std::string shown = fs::weakly_canonical(path, error).string();
    if (isInside(realRoot, shown)) {
      throw RuntimeException("Cesta '" + path + "' (volba --show) obsahuje slozku turnaje '" +
                             root.string() + "': hraci by v sandboxu videli plochy!");
    }
    for (const auto& [secret, file] : secrets) {
      if (isInside(secret, shown)) {
        throw RuntimeException("Cesta '" + path + "' (volba --show) obsahuje " + file->what + " '" +
                               file->path.string() + "': hraci by ho v sandboxu videli!");
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    // Programs kept side by side in one folder (the example tournament's scripts) are shown
    // file by file: a contestant must not read another's program.
    bool shared = false;
    for (std::size_t j = 0; j < count; ++j) {
      if (j != i && overlaps(folders[i], folders[j])) shared = true;
    }
    const std::vector<std::string>& shown = shared ? files[i] : folders[i];
    for (const std::string& path : shown) {
      if (isInside(realRoot, path)) {
        throw RuntimeException("Slozka hrace " + plan.players[i].name + " '" + path +
                               "' obsahuje slozku turnaje '" + root.string() +
                               "': hrac by v sandboxu videl plochy; dejte turnaj jinam!");
      }
      for (const auto& [secret, file] : secrets) {
        if (!isInside(secret, path)) continue;
        if (secret == path) {
          throw RuntimeException("Hrac " + plan.players[i].name + " by v sandboxu videl " +
                                 file->what + " '" + file->path.string() +
                                 "': jeho prikaz ho jmenuje jako soubor sveho programu!");
        }
        throw RuntimeException("Slozka hrace " + plan.players[i].name + " '" + path +
                               "' obsahuje " + file->what + " '" + file->path.string() +
                               "': hrac by ho v sandboxu videl; dejte program hrace do slozky "
                               "bez ploch, souboru hracu a slozky turnaje!");
      }
    }
    wrapped.players[i].command = sandboxedCommand(plan.players[i].command, settings, shown);
  }
  return wrapped;
}

fs::path judgeFolder(const fs::path& root, const Plan& plan, MatchRef match) {
  if (plan.judgeFolder.empty()) return matchFolder(root, plan, match);
  return matchFolder(root, plan, match) / plan.judgeFolder;
}

std::string sandboxedJobLine(const fs::path& root, const Plan& plan, MatchRef match,
                             const std::string& judgeCommand, const std::string& compress,
                             bool keepPlayerFiles) {
  const fs::path matchDir = matchFolder(root, plan, match);
  const std::string dir = shellQuoted(matchDir.string());
  const std::string judgeDir = shellQuoted(judgeFolder(root, plan, match).string());
  const std::string link = shellQuoted((fs::path(plan.judgeFolder) / kRecordFileName).string());
  const std::string part = shellQuoted((matchDir / folder::kReportPartFile).string());
  const std::string report = shellQuoted((matchDir / folder::kReportFile).string());
  const std::string tidy = tidyStep({kRecordFileName, folder::kReportPartFile, folder::kStderrFile,
                                     folder::kSandboxMetaFile, folder::kPlayerLogFile},
                                    keepPlayerFiles);
  // The match folder is the organiser's alone (0700): the player owns its judge folder in the box
  // and may open it to everyone (chmod 0777 .), and nobody else may then pass through to it, to
  // answer for the player during the match or to change what it kept after.
  return "[ -e " + report + " ] || { rm -rf " + dir + " && mkdir -p -m 0700 " + dir + " && mkdir " +
         judgeDir + " && ln -s " + link + " " + shellQuoted((matchDir / kRecordFileName).string()) +
         " && cd " + judgeDir + " && { " + judgeCommand + " >" + part + " 2>" +
         shellQuoted((matchDir / folder::kStderrFile).string()) + "; judged=$?" +
         keptRecordOutOfTheBox(plan, dir) + " && " + tidy + "; if [ $judged -eq 0 ]; then " +
         compress + "mv -f " + part + " " + report + "; else (exit $judged); fi; }; }";
}

}  // namespace tessor::tournament
