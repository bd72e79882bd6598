// What --collect spends on a large tournament folder, part by part: reading the results (the
// reports and the records), the CSV, the ranking with the Markdown leaderboard, and the HTML one.
// The folder is one that bench/make_synthetic_tournament.py made (bench/tournament_scale.sh
// does both):
//
//   TESSOR_TOURNAMENT_FOLDER=FOLDER build/release/bench/tournament_collect_bench
//
// Each part runs once: on 100 000 matches one run takes long enough to measure.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tools/tournament/leaderboard_html.h"
#include "tools/tournament/leaderboard_markdown.h"
#include "tools/tournament/leaderboard_text.h"
#include "tools/tournament/plan.h"
#include "tools/tournament/results_csv.h"
#include "tools/tournament/standings.h"
#include "tools/tournament/tournament_folder.h"

namespace {

using namespace tessor::tournament;

const std::filesystem::path& folderPath() {
  static const std::filesystem::path path = [] {
    const char* given = std::getenv("TESSOR_TOURNAMENT_FOLDER");
    return std::filesystem::path(given != nullptr ? given : "");
  }();
  return path;
}

const Plan& plan() {
  static const Plan loaded = loadTournamentFolder(folderPath());
  return loaded;
}

const std::vector<MatchResult>& results() {
  static const std::vector<MatchResult> collected = collectResults(folderPath(), plan());
  return collected;
}

void BM_ReadResults(benchmark::State& state) {
  for (auto _ : state) {
    const std::vector<MatchResult> collected = collectResults(folderPath(), plan());
    benchmark::DoNotOptimize(collected.data());
    state.counters["matches"] = static_cast<double>(collected.size());
  }
}
BENCHMARK(BM_ReadResults)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ResultsCsv(benchmark::State& state) {
  for (auto _ : state) {
    const std::string csv = formatResultsCsv(results());
    state.counters["bytes"] = static_cast<double>(csv.size());
  }
}
BENCHMARK(BM_ResultsCsv)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RankingAndMarkdown(benchmark::State& state) {
  for (auto _ : state) {
    const std::vector<Standing> standings = rankPlayers(plan(), results());
    const std::string markdown = formatLeaderboardMarkdown(plan(), standings, results());
    state.counters["bytes"] = static_cast<double>(markdown.size());
  }
}
BENCHMARK(BM_RankingAndMarkdown)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LeaderboardHtml(benchmark::State& state) {
  const std::vector<Standing> standings = rankPlayers(plan(), results());
  for (auto _ : state) {
    const std::string html = formatLeaderboardHtml(plan(), standings, results());
    state.counters["bytes"] = static_cast<double>(html.size());
  }
}
BENCHMARK(BM_LeaderboardHtml)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (folderPath().empty()) {
    std::cerr << "Set TESSOR_TOURNAMENT_FOLDER to a tournament's folder "
                 "(bench/make_synthetic_tournament.py makes one).\n";
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  results();  // read once before the parts that only format them
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
