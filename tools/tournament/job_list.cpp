#include "tools/tournament/job_list.h"

#include "common/constants.h"
#include "tools/tournament/folder_layout.h"
#include "tools/tournament/player_files.h"
#include "tools/tournament/sandbox_wrap.h"
#include "tools/tournament/shell_words.h"

namespace tessor::tournament {

std::string jobLine(const std::filesystem::path& root, const Plan& plan, MatchRef match,
                    const std::filesystem::path& judge, bool compressRecord, bool keepPlayerFiles) {
  const std::string dir = shellQuoted(matchFolder(root, plan, match).string());
  const std::string report =
      shellQuoted((matchFolder(root, plan, match) / folder::kReportFile).string());
  const std::string judgeCommand = shellQuoted(judge.string()) + " " +
                                   shellQuoted(boardPath(root, plan.boards[match.board]).string()) +
                                   " " + std::to_string(plan.moves) + " " +
                                   shellQuoted(plan.players[match.player].command);
  // A record that cannot be compressed (a full disk) stays as it is: gzip keeps the original
  // whenever it fails, and the match keeps its result. A link in its place is the player's doing
  // and is left alone; -f replaces a zaznam.txt.gz the player may have left.
  const std::string record = kRecordFileName;
  const std::string compress = compressRecord
                                   ? "{ [ -L " + record + " ] || [ ! -f " + record +
                                         " ] || gzip -nf " + record + " 2>/dev/null || :; }; "
                                   : "";
  if (!plan.judgeFolder.empty()) {
    return sandboxedJobLine(root, plan, match, judgeCommand, compress, keepPlayerFiles);
  }
  // The judge's end is passed on as the line's own (a signal as 128 + N), after the folder is
  // tidied whichever way the judge ended.
  const std::string tidy =
      tidyStep({kRecordFileName, folder::kReportPartFile, folder::kStderrFile}, keepPlayerFiles);
  return "[ -e " + report + " ] || { rm -rf " + dir + " && mkdir -p " + dir + " && cd " + dir +
         " && { " + judgeCommand + " >" + folder::kReportPartFile + " 2>" + folder::kStderrFile +
         "; judged=$?; " + tidy + "; if [ $judged -eq 0 ]; then " + compress + "mv -f " +
         folder::kReportPartFile + " " + folder::kReportFile + "; else (exit $judged); fi; }; }";
}

std::string formatJobList(const std::filesystem::path& root, const Plan& plan,
                          const std::vector<MatchRef>& matches, const std::filesystem::path& judge,
                          bool compressRecord, bool keepPlayerFiles) {
  std::string text;
  for (const MatchRef match : matches) {
    text += jobLine(root, plan, match, judge, compressRecord, keepPlayerFiles) + "\n";
  }
  return text;
}

}  // namespace tessor::tournament
