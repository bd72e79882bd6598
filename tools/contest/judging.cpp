#include "tools/contest/judging.h"

#include "files/judge_report.h"
#include "tools/common/whole_file.h"
#include "tools/tournament/folder_layout.h"
#include "tools/tournament/match_figures.h"
#include "tools/tournament/programs.h"
#include "tools/tournament/tournament_folder.h"

namespace tessor::contest {
namespace fs = std::filesystem;
using namespace tessor::tournament;

JudgingPrograms findJudgingPrograms(const ContestConfig& config) {
  return {findProgram("tessor_judge", config.judge, "../../judge"),
          findProgram("tessor_sandbox", config.sandbox, "../sandbox"),
          findProgram("tessor_replay", "", "../replay")};
}

bool failedBySystem(const fs::path& root, const Plan& plan, MatchRef match) {
  if (!hasResult(root, plan, match)) return true;
  const fs::path dir = matchFolder(root, plan, match);
  const std::optional<std::string> text =
      readWholeFile(dir / folder::kReportFile, FileKind::kRegularNotLink);
  const std::optional<JudgeReport> report = text ? parseJudgeReport(*text) : std::nullopt;
  if (!report) return true;
  if (classifyEndMessage(report->endMessage) != EndingClass::kNoAnswer) return false;
  const std::optional<std::string> meta =
      readWholeFile(dir / folder::kSandboxMetaFile, FileKind::kRegularNotLink);
  const std::int64_t runs = meta ? sandboxFiguresOf(*meta).runs : 0;
  return runs < static_cast<std::int64_t>(report->movesPlayed) + 1;
}

BoardResult boardResultOf(const fs::path& contestFolder, const fs::path& root, const Plan& plan,
                          std::size_t player, const MatchResult& result) {
  BoardResult row;
  row.board = result.board;
  for (std::size_t b = 0; b < plan.boards.size(); ++b) {
    if (plan.boards[b].name == result.board) row.boardIndex = static_cast<std::int64_t>(b);
  }
  row.points = result.report.points;
  row.moves = result.report.movesPlayed;
  row.ending = std::string(csvCodeOf(result.ending));
  row.endMessage = result.report.endMessage;
  row.slowestMs = result.slowestMoveMs;
  row.medianMs = moveTimePercentile(result.moveTimes, 0.5);
  if (result.sandbox) {
    row.peakMemoryKib = result.sandbox->peakMemoryKib;
    row.cpuMs = result.sandbox->cpuMs;
  }
  if (result.hasReplay) {
    const MatchRef match{player, static_cast<std::size_t>(row.boardIndex)};
    row.replayFile =
        (matchFolder(root, plan, match) / folder::kReplayFile).lexically_relative(contestFolder);
  }
  return row;
}

}  // namespace tessor::contest
