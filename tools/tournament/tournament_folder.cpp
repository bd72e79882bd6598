#include "tools/tournament/tournament_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/constants.h"
#include "common/runtime_exception.h"
#include "files/compressed_file.h"
#include "files/match_record.h"
#include "tools/common/remove_tree.h"
#include "tools/tournament/leaderboard_html.h"
#include "tools/tournament/leaderboard_markdown.h"
#include "tools/tournament/leaderboard_text.h"
#include "tools/tournament/results_csv.h"
#include "tools/tournament/standings.h"

namespace tessor::tournament {
namespace fs = std::filesystem;

namespace {

// A folder that holds anything but what an unfinished preparation may leave (the boards) is
// someone's own folder, not a tournament's: the tool would mix its files with theirs.
bool holdsOnlyBoards(const fs::path& root) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
    if (entry.path().filename() != folder::kBoardsFolder) return false;
  }
  return !error;
}

// A record longer than this is no record of ours (a thousand moves take about 100 kB); a small
// gzip file can claim far more.
constexpr std::size_t kMostRecordBytes = std::size_t{1} << 30;

// Discarding results under a run that plays in the folder would pull its matches away from it.
void refuseWhileAnotherRunPlays(const fs::path& root) {
  const fs::path lockFile = root / folder::kLockFile;
  const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw RuntimeException("Nelze otevrit soubor '" + lockFile.string() + "'!");
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);  // releases the lock: the run that plays takes it again for its whole length
  if (!free) {
    throw RuntimeException("Ve slozce '" + root.string() +
                           "' uz hraje jiny tessor_tournament; pockejte na jeho konec!");
  }
}

int resultsOf(const fs::path& root, const Plan& plan, std::size_t player) {
  int count = 0;
  for (std::size_t b = 0; b < plan.boards.size(); ++b) count += hasResult(root, plan, {player, b});
  return count;
}

}  // namespace

std::vector<std::size_t> checkTournamentFolder(const fs::path& root, const Plan& plan) {
  std::error_code error;
  if (fs::exists(root / folder::kPlanFile, error)) {
    const Plan stored = loadTournamentFolder(root);
    const std::string difference = planDifference(stored, plan);
    if (!difference.empty()) {
      throw RuntimeException("Slozka '" + root.string() + "' patri jinemu turnaji, ktery " +
                             difference + ". Zvolte jinou slozku (--output), nebo tuto smazte!");
    }
    return changedCommands(stored, plan);
  }
  if (fs::exists(root, error) && (!fs::is_directory(root, error) || !holdsOnlyBoards(root))) {
    throw RuntimeException("Slozka '" + root.string() +
                           "' uz existuje a neni slozkou turnaje; zvolte jinou (--output)!");
  }
  return {};
}

std::vector<std::string> prepareTournamentFolder(const fs::path& root, const Plan& plan) {
  const std::vector<std::size_t> changed = checkTournamentFolder(root, plan);
  std::error_code error;
  if (fs::exists(root / folder::kPlanFile, error)) {
    if (changed.empty()) return {};
    refuseWhileAnotherRunPlays(root);
    const Plan stored = loadTournamentFolder(root);
    std::vector<std::string> notes;
    // The results go before the new plan is written: a run stopped in between still finds the
    // old command in the plan and discards the same results again.
    for (const std::size_t p : changed) {
      const int discarded = resultsOf(root, stored, p);
      if (!removeTree(root / folder::kMatchesFolder / plan.players[p].name)) {
        throw RuntimeException("Nelze smazat vysledky hrace '" + plan.players[p].name +
                               "' ve slozce '" + root.string() + "'!");
      }
      notes.push_back("Hrac '" + plan.players[p].name + "' ma jiny prikaz nez minule ('" +
                      stored.players[p].command + "'): jeho vysledky (" +
                      std::to_string(discarded) +
                      ") jsou zahozeny a jeho zapasy se odehraji znovu; ostatni hraci si sve "
                      "vysledky ponechavaji.");
    }
    writeFileAtomically(root / folder::kPlanFile, formatPlanText(plan));
    return notes;
  }
  fs::create_directories(root / folder::kBoardsFolder, error);
  if (error) throw RuntimeException("Nelze vytvorit slozku '" + root.string() + "'!");
  for (const Board& board : plan.boards) writeFileAtomically(boardPath(root, board), board.bytes);
  // The plan last: a folder with a plan has every board of it.
  writeFileAtomically(root / folder::kPlanFile, formatPlanText(plan));
  return {};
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

fs::path keptRecordPath(const fs::path& matchDir) {
  const fs::path record = matchDir / kRecordFileName;
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(record, error))) return record;
  const fs::path target = fs::read_symlink(record, error);
  if (error || target.is_absolute() || target.empty()) return record;
  for (const fs::path& part : target) {
    if (part == ".." || part == ".") return record;
  }
  return matchDir / target;
}

std::optional<std::string> readKeptRecord(const fs::path& matchDir) {
  std::error_code error;
  const fs::path record = keptRecordPath(matchDir);
  if (fs::exists(fs::symlink_status(record, error))) {
    return readWholeFile(record, FileKind::kRegularNotLink);
  }
  const fs::path compressed = matchDir / folder::kCompressedRecordFile;
  const std::optional<std::string> bytes = readWholeFile(compressed, FileKind::kRegularNotLink);
  if (!bytes) return std::nullopt;
  try {
    return decompressBytes(*bytes, kMostRecordBytes, compressed.string());
  } catch (const RuntimeException&) {
    return std::nullopt;
  }
}

bool hasResult(const fs::path& root, const Plan& plan, MatchRef match) {
  std::error_code error;
  return fs::is_regular_file(matchFolder(root, plan, match) / folder::kReportFile, error);
}

namespace {

// A tournament's folder may hold 200 000 matches on a network file system: readers work on it
// side by side, each taking the next batch of matches in listing order.
constexpr unsigned kMostReaders = 8;
constexpr std::size_t kMatchesPerBatch = 64;

std::optional<MatchResult> readResult(const fs::path& root, const Plan& plan, MatchRef match) {
  if (!hasResult(root, plan, match)) return std::nullopt;
  const fs::path dir = matchFolder(root, plan, match);
  const fs::path reportFile = dir / folder::kReportFile;
  const std::optional<JudgeReport> report = parseJudgeReport(readRegularFileBytes(reportFile));
  if (!report) {
    throw RuntimeException("Soubor '" + reportFile.string() +
                           "' neobsahuje zpravu rozhodciho o vysledku zapasu!");
  }
  MatchResult result;
  result.player = plan.players[match.player].name;
  result.board = plan.boards[match.board].name;
  result.report = *report;
  result.ending = classifyEndMessage(report->endMessage);
  if (const std::optional<std::string> record = readKeptRecord(dir)) {
    // A record damaged after the match (the judge writes none it cannot read) gives the times of
    // the turns before the damage; an empty one, of a match that ended before its first turn,
    // gives none.
    const RecordReading reading = readMatchRecord(*record, kRecordFileName);
    result.moveTimes = moveTimesOf(reading.record);
    result.slowestMoveMs = moveTimePercentile(result.moveTimes, 1.0);
  }
  if (const std::optional<std::string> meta =
          readWholeFile(dir / folder::kSandboxMetaFile, FileKind::kRegularNotLink)) {
    result.sandbox = sandboxFiguresOf(*meta);
  }
  std::error_code error;
  result.hasReplay = fs::exists(dir / folder::kReplayFile, error);
  return result;
}

}  // namespace

std::vector<MatchResult> collectResults(const fs::path& root, const Plan& plan,
                                        std::vector<std::string>* unreadable) {
  const std::vector<MatchRef> matches = listingOrder(plan);
  std::vector<std::optional<MatchResult>> slots(matches.size());
  // Why a match's result could not be read, by its place in the listing: the messages come in
  // listing order, whichever reader met them.
  std::vector<std::string> faults(matches.size());
  const unsigned readers = std::clamp(std::thread::hardware_concurrency(), 1u, kMostReaders);
  std::atomic<std::size_t> nextBatch{0};
  const auto read = [&] {
    for (std::size_t first; (first = nextBatch.fetch_add(kMatchesPerBatch)) < matches.size();) {
      const std::size_t end = std::min(first + kMatchesPerBatch, matches.size());
      for (std::size_t at = first; at < end; ++at) {
        try {
          slots[at] = readResult(root, plan, matches[at]);
        } catch (const std::exception& error) {
          faults[at] = error.what();
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned reader = 1; reader < readers; ++reader) threads.emplace_back(read);
  read();
  for (std::thread& thread : threads) thread.join();

  std::vector<MatchResult> results;
  for (std::size_t at = 0; at < slots.size(); ++at) {
    if (slots[at]) results.push_back(std::move(*slots[at]));
    if (!faults[at].empty() && unreadable != nullptr) {
      const MatchRef match = matches[at];
      unreadable->push_back("Zapas " + plan.players[match.player].name + " na plose " +
                            plan.boards[match.board].name + " nema citelny vysledek (" +
                            faults[at] + "); tabulky ho vynechavaji.");
    }
  }
  return results;
}

void writeTables(const fs::path& root, const Plan& plan, const std::vector<MatchResult>& results) {
  const std::vector<Standing> standings = rankPlayers(plan, results);
  writeFileAtomically(root / folder::kResultsFile, formatResultsCsv(results));
  writeFileAtomically(root / folder::kMarkdownFile,
                      formatLeaderboardMarkdown(plan, standings, results));
  if (usesPlayerPages(plan)) {
    std::error_code error;
    fs::create_directories(root / folder::kPlayerPagesFolder, error);
    for (std::size_t i = 0; i < standings.size(); ++i) {
      writeFileAtomically(root / folder::kPlayerPagesFolder / (standings[i].player + ".html"),
                          formatPlayerPageHtml(plan, standings, i, results));
    }
  }
  writeFileAtomically(root / folder::kHtmlFile, formatLeaderboardHtml(plan, standings, results));
}

}  // namespace tessor::tournament
