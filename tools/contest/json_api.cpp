#include "tools/contest/json_api.h"

#include <cstdio>

namespace tessor::contest {
namespace {

std::string optionalJson(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : "null";
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string json = "\"";
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      json += '\\';
      json += ch;
    } else if (byte < 0x20 || ch == '<' || ch == '>' || ch == '&') {
      // Control characters must be escaped; <, > and & too, so that no browser that guesses a
      // type ever finds markup in an answer.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      json += ch;
    }
  }
  return json + "\"";
}

std::string submissionJson(const SubmissionView& submission,
                           const std::vector<BoardResult>& results) {
  const JobView& job = submission.job;
  std::string json =
      "{\"id\":" + std::to_string(submission.id) + ",\"login\":" + jsonString(submission.login) +
      ",\"language\":" + jsonString(submission.language) +
      ",\"submitted_at\":" + std::to_string(submission.submittedAt) +
      ",\"state\":" + jsonString(job.state) +
      ",\"state_label\":" + jsonString(stateLabel(job.state, job.matchesDone, job.matchesTotal)) +
      ",\"matches_done\":" + std::to_string(job.matchesDone) +
      ",\"matches_total\":" + std::to_string(job.matchesTotal) +
      ",\"message\":" + jsonString(job.message) +
      ",\"total_points\":" + optionalJson(job.totalPoints) + ",\"results\":[";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const BoardResult& result = results[i];
    json += std::string(i == 0 ? "" : ",") + "{\"board\":" + jsonString(result.board) +
            ",\"points\":" + std::to_string(result.points) +
            ",\"moves\":" + std::to_string(result.moves) +
            ",\"ending\":" + jsonString(result.ending) +
            ",\"slowest_ms\":" + optionalJson(result.slowestMs) +
            ",\"peak_memory_kib\":" + optionalJson(result.peakMemoryKib) + "}";
  }
  return json + "]}";
}

std::string submissionsJson(const std::vector<SubmissionView>& submissions) {
  std::string json = "{\"submissions\":[";
  for (std::size_t i = 0; i < submissions.size(); ++i) {
    json += (i == 0 ? "" : ",") + submissionJson(submissions[i], {});
  }
  return json + "]}";
}

std::string leaderboardJson(const Leaderboard& leaderboard, bool frozen) {
  std::string json = std::string("{\"frozen\":") + (frozen ? "true" : "false") + ",\"boards\":[";
  for (std::size_t b = 0; b < leaderboard.boards.size(); ++b) {
    json += (b == 0 ? "" : ",") + jsonString(leaderboard.boards[b]);
  }
  json += "],\"rows\":[";
  for (std::size_t i = 0; i < leaderboard.rows.size(); ++i) {
    const LeaderboardRow& row = leaderboard.rows[i];
    json += std::string(i == 0 ? "" : ",") + "{\"rank\":" + std::to_string(row.standing.rank) +
            ",\"login\":" + jsonString(row.standing.player) + ",\"name\":" + jsonString(row.name) +
            ",\"submission\":" + std::to_string(row.submissionId) +
            ",\"total_points\":" + std::to_string(row.standing.totalPoints) +
            ",\"matches\":" + std::to_string(row.standing.matches) + ",\"points\":[";
    for (std::size_t b = 0; b < row.boards.size(); ++b) {
      json += std::string(b == 0 ? "" : ",") +
              (row.boards[b] ? std::to_string(row.boards[b]->points) : "null");
    }
    json += "]}";
  }
  return json + "]}";
}

std::string errorJson(std::string_view message) {
  return "{\"error\":" + jsonString(message) + "}";
}

}  // namespace tessor::contest
