#include "tools/contest/standings_view.h"

#include <algorithm>
#include <map>

#include "tools/contest/accounts.h"
#include "tools/tournament/match_result.h"
#include "tools/tournament/plan.h"

namespace tessor::contest {
namespace {

using tournament::MatchResult;

EndingClass endingOfCode(std::string_view code) {
  for (const EndingClassEntry& entry : endingClasses()) {
    if (entry.csvCode == code) return entry.endingClass;
  }
  return EndingClass::kOtherError;
}

struct Entry {
  Account account;
  std::int64_t submissionId = 0;
  std::int64_t jobId = 0;
};

Leaderboard rank(Database& db, const std::vector<Entry>& entries,
                 const std::vector<std::string>& boardNames) {
  Leaderboard leaderboard;
  leaderboard.boards = boardNames;
  tournament::Plan plan;
  for (const std::string& name : boardNames) plan.boards.push_back({name, "", name});
  std::vector<MatchResult> results;
  std::map<std::string, LeaderboardRow> rows;
  for (const Entry& entry : entries) {
    plan.players.push_back({entry.account.login, "", ""});
    LeaderboardRow row;
    row.name = entry.account.name;
    row.submissionId = entry.submissionId;
    row.boards.resize(boardNames.size());
    for (const BoardResult& result : resultsOf(db, entry.jobId)) {
      const auto at = std::find(boardNames.begin(), boardNames.end(), result.board);
      if (at == boardNames.end()) continue;
      row.boards[static_cast<std::size_t>(at - boardNames.begin())] = result;
      if (result.slowestMs) row.slowestMs = std::max(row.slowestMs.value_or(0), *result.slowestMs);
      MatchResult match;
      match.player = entry.account.login;
      match.board = result.board;
      match.report = {result.endMessage, static_cast<std::int32_t>(result.moves),
                      static_cast<std::int32_t>(result.points)};
      match.ending = endingOfCode(result.ending);
      match.slowestMoveMs = result.slowestMs;
      if (result.peakMemoryKib) {
        match.sandbox =
            tournament::SandboxFigures{1, *result.peakMemoryKib, result.cpuMs.value_or(0)};
      }
      results.push_back(match);
    }
    rows[entry.account.login] = row;
  }
  for (const tournament::Standing& standing : tournament::rankPlayers(plan, results)) {
    LeaderboardRow row = rows[standing.player];
    row.standing = standing;
    leaderboard.rows.push_back(row);
  }
  return leaderboard;
}

std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char ch : text) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + "\"";
}

}  // namespace

Leaderboard publicLeaderboard(Database& db, const ContestConfig& config,
                              const std::vector<std::string>& boardNames, std::int64_t finishedBy) {
  std::vector<Entry> entries;
  for (const std::int64_t id : countingSubmissions(db, config.counting, finishedBy)) {
    const std::optional<SubmissionView> submission = findSubmission(db, id);
    if (!submission) continue;
    const std::optional<Account> account = accountById(db, submission->userId);
    if (account) entries.push_back({*account, id, submission->job.id});
  }
  return rank(db, entries, boardNames);
}

Leaderboard finalLeaderboard(Database& db, const std::vector<std::string>& boardNames) {
  std::vector<Entry> entries;
  for (const SubmissionView& submission : listSubmissions(db, 0)) {
    const std::optional<JobView> job = finalJobOf(db, submission.id);
    if (!job || job->state != state::kDone) continue;
    const std::optional<Account> account = accountById(db, submission.userId);
    if (account && !account->disabled) entries.push_back({*account, submission.id, job->id});
  }
  return rank(db, entries, boardNames);
}

std::string resultsCsv(const Leaderboard& leaderboard, const std::string& run) {
  std::string csv = "run,rank,login,name,submission,board,points,moves,ending\n";
  for (const LeaderboardRow& row : leaderboard.rows) {
    for (std::size_t b = 0; b < leaderboard.boards.size(); ++b) {
      const std::optional<BoardResult>& result = row.boards[b];
      csv += run + "," + std::to_string(row.standing.rank) + "," + csvField(row.standing.player) +
             "," + csvField(row.name) + "," + std::to_string(row.submissionId) + "," +
             csvField(leaderboard.boards[b]) + "," +
             (result ? std::to_string(result->points) + "," + std::to_string(result->moves) + "," +
                           result->ending
                     : std::string(",,missing")) +
             "\n";
    }
  }
  return csv;
}

}  // namespace tessor::contest
