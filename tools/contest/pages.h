#pragma once

// The contest's pages, rendered from plain structures; every value goes through escapeHtml.

#include <optional>
#include <string>
#include <vector>

#include "tools/contest/accounts.h"
#include "tools/contest/cluster_run.h"
#include "tools/contest/config.h"
#include "tools/contest/html.h"
#include "tools/contest/job_queue.h"
#include "tools/contest/standings_view.h"

namespace tessor::contest {

// The log-in form; its CSRF token is the one of the visitor's pre-session cookie.
std::string loginPage(const ContestConfig& config, std::string_view csrfToken,
                      std::string_view error);

std::string passwordPage(const PageFrame& frame, std::string_view message, bool ok);

std::string submitPage(const PageFrame& frame, const ContestConfig& config,
                       std::string_view message);

// The account's submissions, newest first, with their states.
std::string submissionsPage(const PageFrame& frame, const std::vector<SubmissionView>& submissions,
                            bool organiserView);

struct SubmissionDetail {
  SubmissionView submission;
  std::vector<BoardResult> results;
  std::string log;  // the build's log or the player's output in the pre-flight, bounded
  std::optional<JobView> finalJob;  // shown to the organiser only
  std::vector<BoardResult> finalResults;
};
std::string submissionPage(const PageFrame& frame, const SubmissionDetail& detail);

std::string leaderboardPage(const PageFrame& frame, const Leaderboard& leaderboard,
                            std::string_view note, bool linkSubmissions, bool showBoards);

std::string tokenPage(const PageFrame& frame, std::string_view newToken);

struct OrganiserView {
  std::vector<SubmissionView> submissions;
  std::vector<Account> accounts;
  ContestState contest;
  std::int64_t pendingJobs = 0;
  bool hasSecretBoards = false;
  bool finalOnSlurm = false;             // final_run = slurm
  std::optional<ClusterRun> clusterRun;  // the newest final run on the cluster
  std::string message;
};
std::string organiserPage(const PageFrame& frame, const OrganiserView& view);

std::string messagePage(const PageFrame& frame, std::string_view text);

}  // namespace tessor::contest
