#pragma once

// The JSON beside the pages, for scripts: a submission's status with its results, the list of an
// account's submissions, and the public leaderboard.

#include <string>
#include <string_view>
#include <vector>

#include "tools/contest/job_queue.h"
#include "tools/contest/standings_view.h"

namespace tessor::contest {

// A JSON string literal, quotes included.
std::string jsonString(std::string_view text);

std::string submissionJson(const SubmissionView& submission,
                           const std::vector<BoardResult>& results);
std::string submissionsJson(const std::vector<SubmissionView>& submissions);
std::string leaderboardJson(const Leaderboard& leaderboard, bool frozen);
// {"error": "..."}
std::string errorJson(std::string_view message);

}  // namespace tessor::contest
