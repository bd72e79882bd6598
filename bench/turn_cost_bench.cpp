// The judge's own cost per turn. Plays one match of many moves against a small compiled player and,
// side by side, runs the same player through /bin/sh -c the same number of times in a bare loop.
// The difference per turn is what the judge adds: writing vstup.txt and the record, removing and
// reading vystup.txt, the rules, and its way of running and waiting for the command.
//
// It also reports the judge's peak memory for a short and a long match and for an answer file with
// a very long line, which must not grow with either.
//
//   turn_cost_bench [MOVES] [ROUNDS]
//
// TESSOR_TURN_COST_JUDGE in the environment names another judge binary to measure, so that two
// builds can be compared on the same machine in the same state.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/measured_run.h"

namespace {

using bench::cpuSeconds;
using bench::kLongMatchBoard;
using bench::runAndMeasure;
using Run = bench::MeasuredRun;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Loop {
  double seconds = 0;
  double cpuSeconds = 0;
};

// What std::system does, and nothing else: /bin/sh -c COMMAND, waited for, count times.
Loop bareLoop(const std::string& command, int count, const fs::path& dir) {
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  const char* args[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(args), environ) != 0) {
      std::perror("posix_spawn");
      std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  Loop loop;
  loop.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);
  loop.cpuSeconds = cpuSeconds(after) - cpuSeconds(before);
  fs::current_path(previous);
  return loop;
}

int movesPlayed(const std::string& report) {
  const auto at = report.find("tahu: ");
  return at == std::string::npos ? -1 : std::atoi(report.c_str() + at + 6);
}

fs::path freshDir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("tessor-turn-cost-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "board.txt") << kLongMatchBoard;
  return dir;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  const int moves = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const char* otherJudge = std::getenv("TESSOR_TURN_COST_JUDGE");
  const std::string judge = otherJudge != nullptr ? otherJudge : TESSOR_JUDGE_PATH;
  const std::string player = TESSOR_PLAYER_PATH;

  // The bare loop gives the player the same vstup.txt every time: a board it can answer.
  const fs::path bareDir = freshDir("bare");
  std::ofstream(bareDir / "vstup.txt", std::ios::binary) << "1\r\n"
                                                         << std::string(kLongMatchBoard, 80);

  std::vector<double> judgePerTurn, barePerTurn, judgeCpuPerTurn, bareCpuPerTurn;
  std::vector<double> pairedOverhead;  // per round, judge against the bare loop run right after
  int played = 0;
  for (int round = 0; round < rounds; ++round) {
    const fs::path judgeDir = freshDir("judge");
    const Run match = runAndMeasure({judge, "board.txt", std::to_string(moves), player}, judgeDir);
    played = movesPlayed(match.output);
    if (played <= 0) {
      std::fprintf(stderr, "the match did not play: %s\n", match.output.c_str());
      return 1;
    }
    judgePerTurn.push_back(match.seconds / played);
    judgeCpuPerTurn.push_back(match.cpuSeconds / played);

    const Loop bare = bareLoop(player, played, bareDir);
    barePerTurn.push_back(bare.seconds / played);
    bareCpuPerTurn.push_back(bare.cpuSeconds / played);
    pairedOverhead.push_back((match.seconds - bare.seconds) / bare.seconds);
  }
  const double judgeUs = median(judgePerTurn) * 1e6;
  const double bareUs = median(barePerTurn) * 1e6;
  std::printf("moves per match          %d\n", played);
  std::printf("judge, per turn          %.1f us\n", judgeUs);
  std::printf("bare /bin/sh -c, per run %.1f us\n", bareUs);
  std::printf("judge overhead           %.1f us per turn (%+.1f %% of the bare loop)\n",
              judgeUs - bareUs, 100.0 * (judgeUs - bareUs) / bareUs);
  // Each round's pair ran close together in time, so the median of the pairs is the least
  // disturbed by load that comes and goes.
  std::printf("judge overhead, paired   %+.1f %% of the bare loop (median of %d rounds)\n",
              100.0 * median(pairedOverhead), rounds);
  // Processor time, of the judge and everything it ran, against that of the bare loop: less
  // disturbed by other load than the wall time.
  const double judgeCpuUs = median(judgeCpuPerTurn) * 1e6;
  const double bareCpuUs = median(bareCpuPerTurn) * 1e6;
  std::printf("judge, CPU per turn      %.1f us\n", judgeCpuUs);
  std::printf("bare, CPU per run        %.1f us\n", bareCpuUs);
  std::printf("judge CPU overhead       %.1f us per turn (%+.1f %% of the bare loop)\n",
              judgeCpuUs - bareCpuUs, 100.0 * (judgeCpuUs - bareCpuUs) / bareCpuUs);

  const Run shortMatch = runAndMeasure({judge, "board.txt", "10", player}, freshDir("short"));
  const Run longMatch =
      runAndMeasure({judge, "board.txt", std::to_string(moves), player}, freshDir("long"));
  const Run hugeAnswer = runAndMeasure(
      {judge, "board.txt", "1", player, std::to_string(256LL << 20)}, freshDir("huge"));
  std::printf("peak memory, 10 moves                    %ld KiB\n", shortMatch.peakKiB);
  std::printf("peak memory, %d moves                  %ld KiB\n", movesPlayed(longMatch.output),
              longMatch.peakKiB);
  std::printf("peak memory, 256 MiB answer line, 1 move %ld KiB\n", hugeAnswer.peakKiB);
  for (const char* name : {"bare", "judge", "short", "long", "huge"}) {
    fs::remove_all(fs::temp_directory_path() / (std::string("tessor-turn-cost-") + name));
  }
  return 0;
}
