// What the sandbox costs per turn. Plays the same match of a small compiled player three ways,
// round after round side by side, so that the machine's load falls on all three alike:
//
//   bare      tessor_judge board.txt N 'player'
//   sandbox   tessor_judge board.txt N 'tessor_sandbox --meta ... --log ... -- player', a judge
//             run by hand: the launcher builds each turn's run itself
//   keeper    the same command line with a keeper of the match slot, started as the tournament's
//             runner starts it (root only): the launcher hands each turn over to it
//   bwrap     the same isolation built by bubblewrap (Debian's bubblewrap), the yardstick
//
// and prints each round's figures, the median time per turn of each and what each adds to the
// bare match, and the processor time per turn of the processes around the player: the judge's
// children (the launchers, with their boxes where they build them), and the keeper's own and its
// boxes'. bubblewrap is
// given what tessor_sandbox does: new PID, network, IPC, UTS and cgroup namespaces (and the user
// namespace it needs to change the player's uid), the system folders and the player's folder
// read-only, the match folder writable with zaznam.txt and vstup.txt read-only, a private /tmp,
// /proc and a minimal /dev, no capabilities, killed with its parent. It sets no cgroup limits,
// which tessor_sandbox does (and pays for).
//
//   sandbox_cost_bench [MOVES] [ROUNDS] [OTHER_SANDBOX...]
//
// Each OTHER_SANDBOX, another build of tessor_sandbox (an older one, say), is played as one more
// variant ("other1", ...) in the same rounds, and as root once more with a keeper of its own
// ("other1k", ...), so that a change to the box or the keeper is measured under the same load as
// the build it changes.

#include <fcntl.h>
#include <signal.h>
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
#include <memory>
#include <string>
#include <vector>

#include "bench/measured_run.h"
#include "tools/tournament/sandbox_keepers.h"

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

// Processor time of one process, in seconds: its own, and that of the children it has reaped.
struct ProcessCpu {
  double own = 0;
  double children = 0;
};

// From /proc/PID/stat (a zombie's too, until it is reaped).
ProcessCpu processCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  ProcessCpu cpu;
  if (close == std::string::npos) return cpu;
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = close + 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  // utime, stime, cutime and cstime are fields 14 to 17, the 12th to 15th after the name.
  if (fields.size() < 15) return cpu;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  cpu.own = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / tick;
  cpu.children = (std::atof(fields[13].c_str()) + std::atof(fields[14].c_str())) / tick;
  return cpu;
}

// A match whose judge runs with `environment`, as a job line of the runner's slot 0 when there
// are keepers; with the CPU time of the judge's children (its launchers) and of the keeper.
struct KeptMatch {
  bench::MeasuredRun run;
  double judgeChildrenCpu = 0;
  double keeperOwnCpu = 0;
  double keeperChildrenCpu = 0;
};

KeptMatch playKeptMatch(const std::string& judge, int moves, const std::string& command,
                        const fs::path& dir, tessor::tournament::SandboxKeepers* keepers) {
  const std::string name = keepers != nullptr ? keepers->keeperFor(0) : "";
  const std::vector<std::string> environment = tessor::tournament::jobEnvironment(name);
  std::vector<char*> envp;
  for (const std::string& variable : environment)
    envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  const std::string movesText = std::to_string(moves);
  const std::string board = "../board.txt";
  const char* argv[] = {judge.c_str(), board.c_str(), movesText.c_str(), command.c_str(), nullptr};
  const fs::path outputFile = dir / "stdout.txt";
  const pid_t keeper = keepers != nullptr ? keepers->keeperPid(0) : -1;
  const ProcessCpu keeperBefore = keeper > 0 ? processCpu(keeper) : ProcessCpu{};
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || chdir(dir.c_str()) != 0) _exit(127);
    execve(argv[0], const_cast<char* const*>(argv), envp.data());
    _exit(127);
  }
  if (keepers != nullptr) keepers->jobStarted(0, pid);
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  KeptMatch match;
  match.judgeChildrenCpu = processCpu(pid).children;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  match.run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  match.run.cpuSeconds = bench::cpuSeconds(usage);
  if (keepers != nullptr) keepers->jobEnded(0);
  if (keeper > 0) {
    const ProcessCpu keeperAfter = processCpu(keeper);
    match.keeperOwnCpu = keeperAfter.own - keeperBefore.own;
    match.keeperChildrenCpu = keeperAfter.children - keeperBefore.children;
    // The keeper's work is the match's too.
    match.run.cpuSeconds += match.keeperOwnCpu + match.keeperChildrenCpu;
  }
  std::ifstream in(outputFile);
  match.run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  fs::remove(outputFile);
  return match;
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
  for (const char* name : {"bare", "sandbox", "keeper", "bwrap"}) {
    fs::create_directories(root / name);
  }
  const fs::path meta = root / "meta.txt";

  struct Variant {
    Variant(std::string variantName, std::string variantCommand,
            tessor::tournament::SandboxKeepers* withKeepers = nullptr)
        : name(std::move(variantName)),
          command(std::move(variantCommand)),
          keepers(withKeepers),
          kept(withKeepers != nullptr) {}
    std::string name;
    std::string command;
    std::vector<double> perTurnMs;
    std::vector<double> cpuPerTurnMs;
    tessor::tournament::SandboxKeepers* keepers = nullptr;  // the slot's, when played with one
    bool kept = false;                                      // played with a keeper
    std::vector<double> launcherCpuMs;                      // the judge's children, per turn
    std::vector<double> keeperCpuMs;
    std::vector<double> keeperBoxCpuMs;
  };
  const std::string sandboxCommand = quoted(sandbox) + " --meta " + quoted(meta.string()) +
                                     " --log " + quoted((root / "log.txt").string()) + " -- " +
                                     quoted(player);
  std::vector<Variant> variants;
  variants.emplace_back("bare", quoted(player));
  variants.emplace_back("sandbox", sandboxCommand);
  // One slot's keeper, as the runner starts it for a tournament under --sandbox.
  tessor::tournament::SandboxKeepers keepers(sandbox, 1);
  const bool withKeeper = geteuid() == 0 && !keepers.keeperFor(0).empty();
  if (withKeeper) {
    variants.emplace_back("keeper", sandboxCommand, &keepers);
  }
  // bwrap binds vstup.txt and zaznam.txt, which exist only once the judge has written them: a
  // first match in the folder leaves them there.
  if (!bwrap.empty()) variants.emplace_back("bwrap", bwrapCommand(bwrap, root / "bwrap", player));
  if (!bwrap.empty()) playMatch(judge, 1, quoted(player), root / "bwrap");
  // Each other build also with a keeper of its own (started from that build), as "otherNk".
  std::vector<std::unique_ptr<tessor::tournament::SandboxKeepers>> otherKeepers;
  for (std::size_t i = 0; i < otherSandboxes.size(); ++i) {
    const std::string name = "other" + std::to_string(i + 1);
    const std::string command = quoted(otherSandboxes[i]) + " --meta " + quoted(meta.string()) +
                                " --log " + quoted((root / "log.txt").string()) + " -- " +
                                quoted(player);
    variants.emplace_back(name, command);
    fs::create_directories(root / name);
    otherKeepers.push_back(
        std::make_unique<tessor::tournament::SandboxKeepers>(otherSandboxes[i], 1));
    if (withKeeper && !otherKeepers.back()->keeperFor(0).empty()) {
      variants.emplace_back(name + "k", command, otherKeepers.back().get());
      fs::create_directories(root / (name + "k"));
    }
  }

  int played = 0;
  for (int round = 0; round < rounds; ++round) {
    // Each round starts with the next variant: a match runs while the kernel still tears down what
    // the matches before it left (a kept network namespace goes in a worker of the kernel's after
    // the next match's first turn), so a fixed order would favour some variants over others.
    for (std::size_t turn = 0; turn < variants.size(); ++turn) {
      Variant& variant = variants[(static_cast<std::size_t>(round) + turn) % variants.size()];
      const KeptMatch kept =
          playKeptMatch(judge, moves, variant.command, root / variant.name, variant.keepers);
      const bench::MeasuredRun& match = kept.run;
      const int turns = movesPlayed(match.output);
      if (turns <= 0 || (played != 0 && turns != played)) {
        std::fprintf(stderr, "%s: the match did not play as the others: %s\n", variant.name.c_str(),
                     match.output.c_str());
        return 1;
      }
      played = turns;
      variant.perTurnMs.push_back(match.seconds * 1000 / turns);
      variant.cpuPerTurnMs.push_back(match.cpuSeconds * 1000 / turns);
      variant.launcherCpuMs.push_back(kept.judgeChildrenCpu * 1000 / turns);
      variant.keeperCpuMs.push_back(kept.keeperOwnCpu * 1000 / turns);
      variant.keeperBoxCpuMs.push_back(kept.keeperChildrenCpu * 1000 / turns);
    }
    std::printf("round %d:", round + 1);
    for (const Variant& variant : variants) {
      std::printf(" %s %.2f/%.2f", variant.name.c_str(), variant.perTurnMs.back(),
                  variant.cpuPerTurnMs.back());
    }
    std::printf(" ms per turn (wall/CPU)\n");
    std::fflush(stdout);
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
  if (!withKeeper) std::printf("  keeper   only for root\n");
  // Where the player runs: the launcher's box, or the keeper's.
  std::printf("CPU per turn around the player (medians):\n");
  for (const Variant& variant : variants) {
    const char* children = variant.name == "bare"    ? "the players"
                           : variant.name == "bwrap" ? "bwrap with the players"
                           : variant.kept            ? "launchers"
                                                     : "launchers with their boxes";
    std::printf("  %-8s judge's children (%s) %5.2f ms", variant.name.c_str(), children,
                median(variant.launcherCpuMs));
    if (variant.kept) {
      std::printf(", keeper itself %5.2f ms, its boxes with the player %5.2f ms",
                  median(variant.keeperCpuMs), median(variant.keeperBoxCpuMs));
    }
    std::printf("\n");
  }
  fs::remove_all(root);
  return 0;
}
