#include "tools/tournament/job_list.h"

#include "tools/tournament/sandbox_wrap.h"
#include "tools/tournament/shell_words.h"
#include "tools/tournament/tournament_folder.h"

namespace tessor::tournament {

std::string jobLine(const std::filesystem::path& root, const Plan& plan, MatchRef match,
                    const std::filesystem::path& judge) {
  const std::string dir = shellQuoted(matchFolder(root, plan, match).string());
  const std::string report =
      shellQuoted((matchFolder(root, plan, match) / folder::kReportFile).string());
  const std::string judgeCommand = shellQuoted(judge.string()) + " " +
                                   shellQuoted(boardPath(root, plan.boards[match.board]).string()) +
                                   " " + std::to_string(plan.moves) + " " +
                                   shellQuoted(plan.players[match.player].command);
  if (!plan.judgeFolder.empty()) return sandboxedJobLine(root, plan, match, judgeCommand);
  return "[ -e " + report + " ] || { rm -rf " + dir + " && mkdir -p " + dir + " && cd " + dir +
         " && " + judgeCommand + " >" + folder::kReportPartFile + " 2>" + folder::kStderrFile +
         " && mv -f " + folder::kReportPartFile + " " + folder::kReportFile + "; }";
}

std::string formatJobList(const std::filesystem::path& root, const Plan& plan,
                          const std::vector<MatchRef>& matches,
                          const std::filesystem::path& judge) {
  std::string text;
  for (const MatchRef match : matches) text += jobLine(root, plan, match, judge) + "\n";
  return text;
}

}  // namespace tessor::tournament
