// What the sandbox costs per turn. Plays the same match of a small compiled player three ways,
// round after round side by side, so that the machine's load falls on all three alike:
//
//   bare      tessor_judge board.txt N 'player'
//   sandbox   tessor_judge board.txt N 'tessor_sandbox --meta ... --log ... -- player'
//   bwrap     the same isolation built by bubblewrap (Debian's bubblewrap), the yardstick
//
// and prints the median time per turn of each and what each adds to the bare match. bubblewrap is
// given what tessor_sandbox does: new PID, network, IPC, UTS and cgroup namespaces (and the user
// namespace it needs to change the player's uid), the system folders and the player's folder
// read-only, the match folder writable with zaznam.txt and vstup.txt read-only, a private /tmp,
// /proc and a minimal /dev, no capabilities, killed with its parent. It sets no cgroup limits,
// which tessor_sandbox does (and pays for).
//
//   sandbox_cost_bench [MOVES] [ROUNDS] [OTHER_SANDBOX...]
//
// Each OTHER_SANDBOX, another build of tessor_sandbox (an older one, say), is played as one more
// variant ("other1", ...) in the same rounds, so that a change to the box is measured under the
// same load as the build it changes.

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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string quoted(const std::string& word) {
  std::string text = "'";
  for (const char ch : word) text += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return text + "'";
}

// The judge's report (its standard output), its wall time and the CPU time of it and every
// process it started.
bench::MeasuredRun playMatch(const std::string& judge, int moves, const std::string& command,
                             const fs::path& dir) {
  return bench::runAndMeasure({judge, "../board.txt", std::to_string(moves), command}, dir);
}

int movesPlayed(const std::string& report) {
  const auto at = report.find("tahu: ");
  return at == std::string::npos ? -1 : std::atoi(report.c_str() + at + 6);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string bwrapCommand(const std::string& bwrap, const fs::path& match,
                         const std::string& player) {
  std::string command = quoted(bwrap) +
                        " --unshare-user --unshare-pid --unshare-net --unshare-ipc --unshare-uts"
                        " --unshare-cgroup-try --uid 65534 --gid 65534 --die-with-parent"
                        " --cap-drop ALL --ro-bind /usr /usr --ro-bind /etc /etc";
  for (const char* link : {"bin", "sbin", "lib", "lib64", "lib32", "libx32"}) {
    const fs::path path = fs::path("/") / link;
    std::error_code error;
    if (fs::is_symlink(path, error)) {
      command += " --symlink " + fs::read_symlink(path, error).string() + " " + path.string();
    } else if (fs::is_directory(path, error)) {
      command += " --ro-bind " + path.string() + " " + path.string();
    }
  }
  const std::string folder = quoted(fs::path(player).parent_path().string());
  const std::string dir = quoted(match.string());
  command += " --tmpfs /tmp --proc /proc --dev /dev --ro-bind " + folder + " " + folder +
             " --bind " + dir + " " + dir;
  for (const char* file : {"zaznam.txt", "vstup.txt"}) {
    const std::string path = quoted((match / file).string());
    command += " --ro-bind " + path + " " + path;
  }
  return command + " --chdir " + dir + " -- " + quoted(player);
}

}  // namespace

int main(int argc, char* argv[]) {
  const int moves = argc > 1 ? std::atoi(argv[1]) : 300;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::string judge = TESSOR_JUDGE_PATH;
  const std::string player = TESSOR_PLAYER_PATH;
  const std::string sandbox = TESSOR_SANDBOX_PATH;
  const std::vector<std::string> otherSandboxes(argv + std::min(argc, 3), argv + argc);
  std::string bwrap;
  for (const char* candidate : {"/usr/bin/bwrap", "/usr/local/bin/bwrap"}) {
    if (access(candidate, X_OK) == 0) bwrap = candidate;
  }

  char pattern[] = "/tmp/tessor-sandbox-cost-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  std::ofstream(root / "board.txt", std::ios::binary) << bench::kLongMatchBoard;
  for (const char* name : {"bare", "sandbox", "bwrap"}) fs::create_directories(root / name);
  const fs::path meta = root / "meta.txt";

  struct Variant {
    std::string name;
    std::string command;
    std::vector<double> perTurnMs;
    std::vector<double> cpuPerTurnMs;
  };
  std::vector<Variant> variants = {
      {"bare", quoted(player), {}, {}},
      {"sandbox",
       quoted(sandbox) + " --meta " + quoted(meta.string()) + " --log " +
           quoted((root / "log.txt").string()) + " -- " + quoted(player),
       {},
       {}},
  };
  // bwrap binds vstup.txt and zaznam.txt, which exist only once the judge has written them: a
  // first match in the folder leaves them there.
  if (!bwrap.empty())
    variants.push_back({"bwrap", bwrapCommand(bwrap, root / "bwrap", player), {}, {}});
  if (!bwrap.empty()) playMatch(judge, 1, quoted(player), root / "bwrap");
  for (std::size_t i = 0; i < otherSandboxes.size(); ++i) {
    variants.push_back({"other" + std::to_string(i + 1),
                        quoted(otherSandboxes[i]) + " --meta " + quoted(meta.string()) + " --log " +
                            quoted((root / "log.txt").string()) + " -- " + quoted(player),
                        {},
                        {}});
    fs::create_directories(root / variants.back().name);
  }

  int played = 0;
  for (int round = 0; round < rounds; ++round) {
    // Each round starts with the next variant: a match runs while the kernel still tears down what
    // the matches before it left (a kept network namespace goes in a worker of the kernel's after
    // the next match's first turn), so a fixed order would favour some variants over others.
    for (std::size_t turn = 0; turn < variants.size(); ++turn) {
      Variant& variant = variants[(static_cast<std::size_t>(round) + turn) % variants.size()];
      const bench::MeasuredRun match =
          playMatch(judge, moves, variant.command, root / variant.name);
      const int turns = movesPlayed(match.output);
      if (turns <= 0 || (played != 0 && turns != played)) {
        std::fprintf(stderr, "%s: the match did not play as the others: %s\n", variant.name.c_str(),
                     match.output.c_str());
        return 1;
      }
      played = turns;
      variant.perTurnMs.push_back(match.seconds * 1000 / turns);
      variant.cpuPerTurnMs.push_back(match.cpuSeconds * 1000 / turns);
    }
  }
  std::printf("moves per match %d, rounds %d, medians per turn:\n", played, rounds);
  // Wall time is what the contest waits for; CPU time (of every process of the match) is the
  // work, which a busy machine inflates far less than the waits between processes.
  const double bare = median(variants[0].perTurnMs);
  const double bareCpu = median(variants[0].cpuPerTurnMs);
  for (const Variant& variant : variants) {
    const double perTurn = median(variant.perTurnMs);
    const double cpu = median(variant.cpuPerTurnMs);
    std::printf("  %-8s wall %6.2f ms per turn (%+6.2f ms), CPU %5.2f ms per turn (%+5.2f ms)\n",
                variant.name.c_str(), perTurn, perTurn - bare, cpu, cpu - bareCpu);
  }
  if (bwrap.empty()) std::printf("  bwrap    not installed (tools/setup.sh installs bubblewrap)\n");
  fs::remove_all(root);
  return 0;
}
