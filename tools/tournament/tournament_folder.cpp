#include "tools/tournament/tournament_folder.h"

#include <fstream>
#include <iterator>

#include "common/constants.h"
#include "common/runtime_exception.h"
#include "tools/tournament/leaderboard.h"
#include "tools/tournament/results_csv.h"

namespace tessor::tournament {
namespace fs = std::filesystem;

namespace {

constexpr char kBoardsFolder[] = "boards";
constexpr char kMatchesFolder[] = "matches";

// A folder that holds anything but what an unfinished preparation may leave (the boards) is
// someone's own folder, not a tournament's: the tool would mix its files with theirs.
bool holdsOnlyBoards(const fs::path& root) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
    if (entry.path().filename() != kBoardsFolder) return false;
  }
  return !error;
}

}  // namespace

fs::path boardPath(const fs::path& root, const Board& board) {
  return root / kBoardsFolder / (board.name + ".txt");
}

fs::path matchFolder(const fs::path& root, const Plan& plan, MatchRef match) {
  return root / kMatchesFolder / plan.players[match.player].name / plan.boards[match.board].name;
}

std::string readFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  if (!in.is_open() || fs::is_directory(path, error)) {
    throw RuntimeException("Nelze precist soubor '" + path.string() + "'!");
  }
  std::string bytes;
  try {  // the iterators read the buffer itself, whose read errors are exceptions
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    in.setstate(std::ios::badbit);
  }
  if (in.bad()) throw RuntimeException("Nelze precist soubor '" + path.string() + "'!");
  return bytes;
}

void writeFileAtomically(const fs::path& path, const std::string& bytes) {
  fs::path partial = path;
  partial += ".part";
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  bool written = out.is_open();
  if (written) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    written = !out.fail();
  }
  std::error_code error;
  if (written) fs::rename(partial, path, error);
  if (!written || error) {
    fs::remove(partial, error);
    throw RuntimeException("Nelze zapsat soubor '" + path.string() + "'!");
  }
}

void prepareTournamentFolder(const fs::path& root, const Plan& plan) {
  std::error_code error;
  if (fs::exists(root / folder::kPlanFile, error)) {
    const std::string difference = planDifference(loadTournamentFolder(root), plan);
    if (!difference.empty()) {
      throw RuntimeException("Slozka '" + root.string() + "' patri jinemu turnaji, ktery " +
                             difference + ". Zvolte jinou slozku (--output), nebo tuto smazte!");
    }
    return;
  }
  if (fs::exists(root, error) && (!fs::is_directory(root, error) || !holdsOnlyBoards(root))) {
    throw RuntimeException("Slozka '" + root.string() +
                           "' uz existuje a neni slozkou turnaje; zvolte jinou (--output)!");
  }
  fs::create_directories(root / kBoardsFolder, error);
  if (error) throw RuntimeException("Nelze vytvorit slozku '" + root.string() + "'!");
  for (const Board& board : plan.boards) writeFileAtomically(boardPath(root, board), board.bytes);
  // The plan last: a folder with a plan has every board of it.
  writeFileAtomically(root / folder::kPlanFile, formatPlanText(plan));
}

Plan loadTournamentFolder(const fs::path& root) {
  const fs::path planFile = root / folder::kPlanFile;
  std::error_code error;
  if (!fs::exists(planFile, error)) {
    throw RuntimeException("Slozka '" + root.string() + "' neobsahuje turnaj (chybi " +
                           folder::kPlanFile + ")!");
  }
  Plan plan = parsePlanText(readFileBytes(planFile), planFile.string());
  for (Board& board : plan.boards) board.bytes = readFileBytes(boardPath(root, board));
  return plan;
}

bool hasResult(const fs::path& root, const Plan& plan, MatchRef match) {
  std::error_code error;
  return fs::is_regular_file(matchFolder(root, plan, match) / folder::kReportFile, error);
}

std::vector<MatchResult> collectResults(const fs::path& root, const Plan& plan) {
  std::vector<MatchResult> results;
  for (const MatchRef match : listingOrder(plan)) {
    if (!hasResult(root, plan, match)) continue;
    const fs::path dir = matchFolder(root, plan, match);
    const fs::path reportFile = dir / folder::kReportFile;
    const std::optional<JudgeReport> report = parseJudgeReport(readFileBytes(reportFile));
    if (!report) {
      throw RuntimeException("Soubor '" + reportFile.string() +
                             "' neobsahuje zpravu rozhodciho o vysledku zapasu!");
    }
    MatchResult result;
    result.player = plan.players[match.player].name;
    result.board = plan.boards[match.board].name;
    result.report = *report;
    result.ending = classifyEndMessage(report->endMessage);
    std::error_code error;
    if (fs::exists(dir / kRecordFileName, error)) {
      result.slowestMoveMs = slowestMoveMs(readFileBytes(dir / kRecordFileName));
    }
    results.push_back(result);
  }
  return results;
}

void writeTables(const fs::path& root, const Plan& plan, const std::vector<MatchResult>& results) {
  const std::vector<Standing> standings = rankPlayers(plan, results);
  writeFileAtomically(root / folder::kResultsFile, formatResultsCsv(results));
  writeFileAtomically(root / folder::kMarkdownFile,
                      formatLeaderboardMarkdown(plan, standings, results.size()));
  writeFileAtomically(root / folder::kHtmlFile, formatLeaderboardHtml(plan, standings, results));
}

}  // namespace tessor::tournament
