#pragma once

// Helpers for the hostile players' tests of tessor_sandbox: the folders of a contest around one
// match, the sandboxed command line, and the findings a hostile player leaves in the match folder.

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace e2e {

#ifdef TESSOR_SANDBOX_PATH
inline const std::string kSandboxPath = TESSOR_SANDBOX_PATH;
#else
inline const std::string kSandboxPath;
#endif

// What a player left in a tournament's match folder, which the tournament keeps only packed
// (--keep-player-files): unpacked beside the tournament's folder (TOURNAMENT/matches/PLAYER/
// BOARD to unpacked-PLAYER-BOARD). Returns the judge's folder in it (the sandbox's box/), or the
// unpacked folder itself.
inline std::filesystem::path unpackedPlayerFiles(const std::filesystem::path& matchFolder) {
  namespace fs = std::filesystem;
  const fs::path tournament = matchFolder.parent_path().parent_path().parent_path();
  const fs::path into =
      tournament.parent_path() / ("unpacked-" + matchFolder.parent_path().filename().string() +
                                  "-" + matchFolder.filename().string());
  fs::remove_all(into);
  fs::create_directories(into);
  runProgram(
      {"/bin/tar", "-xzf", (matchFolder / "player-files.tar.gz").string(), "-C", into.string()},
      into);
  return fs::exists(into / "box") ? into / "box" : into;
}

// What tessor_sandbox --check says on this machine, asked once.
inline const RunResult& sandboxCheck() {
  static const RunResult run = [] {
    TempDir dir;
    return runProgram({kSandboxPath, "--check"}, dir.path());
  }();
  return run;
}

// Empty when the sandbox can be had on this machine, otherwise why not.
inline std::string sandboxUnavailable() {
  if (kSandboxPath.empty()) return "tessor_sandbox is not built";
  if (sandboxCheck().exitStatus == 0) return "";
  return "tessor_sandbox --check fails here:\n" + sandboxCheck().out + sandboxCheck().err;
}

// Whether --check says that a limit ("pamet", "procesy") is kept by a control group here rather
// than by a limit of each process, which a sandbox may fall back to but which cannot tell which
// limit a run hit.
inline bool limitedByCgroup(const std::string& limit) {
  for (const std::string& line : linesOf(sandboxCheck().out)) {
    if (line.rfind(limit + ":", 0) == 0) {
      return line.find("cgroup") != std::string::npos && line.find("nelze") == std::string::npos;
    }
  }
  return false;
}

// The findings of a hostile player: every value written under each key, in order.
using Findings = std::map<std::string, std::vector<std::string>>;

inline Findings readFindings(const std::filesystem::path& file) {
  Findings findings;
  for (const std::string& line : linesOf(readFile(file))) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    findings[line.substr(0, colon)].push_back(line.substr(colon + 2));
  }
  return findings;
}

// The one value of a key ("" when absent), or the last of several.
// Whether a hostile player's finding says the box refused what it tried.
inline bool isDenied(const std::string& outcome) { return outcome.rfind("denied", 0) == 0; }

// The processors this process may use, and as a player writes them ("0,1,5").
inline std::vector<int> ourProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

inline std::string listed(const std::vector<int>& cpus) {
  std::string list;
  for (const int cpu : cpus) list += (list.empty() ? "" : ",") + std::to_string(cpu);
  return list;
}

inline std::string finding(const Findings& findings, const std::string& key) {
  const auto it = findings.find(key);
  return it == findings.end() || it->second.empty() ? std::string() : it->second.back();
}

// The first value of a key ("" when absent): what the first turn found.
inline std::string firstFinding(const Findings& findings, const std::string& key) {
  const auto it = findings.find(key);
  return it == findings.end() || it->second.empty() ? std::string() : it->second.front();
}

using testing_support::eventually;
using testing_support::startInBackground;
using testing_support::waitForChild;

inline std::uintmax_t sizeOrZero(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// True when a file that a living process appends to every 100 ms stops growing: it has been
// quiet for a whole second at some point before the timeout.
inline bool stopsGrowing(const std::filesystem::path& path, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::uintmax_t before = sizeOrZero(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    if (sizeOrZero(path) == before) return true;
  }
  return false;
}

inline int parentPid(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  int parent = 0;
  char state = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

inline std::string exeOf(pid_t pid) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? std::string() : target.string();
}

// Every process below pid, found by the parent each names in /proc.
inline std::vector<pid_t> descendantsOf(pid_t ancestor) {
  std::vector<pid_t> found;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc.get())) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    for (pid_t up = parentPid(pid); up > 1; up = parentPid(up)) {
      if (up == ancestor) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// Whether a process is in the caller's PID namespace, that is outside any box.
inline bool inOurPidNamespace(pid_t pid) {
  std::error_code error;
  const auto ours = std::filesystem::read_symlink("/proc/self/ns/pid", error);
  const auto theirs =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", error);
  return !error && ours == theirs;
}

// What a match of `judge` keeps between its turns (a root caller's): its folder in
// /run/tessor-sandbox and its control groups, all named by the judge's pid.
inline std::vector<std::filesystem::path> keptStateOf(pid_t judge) {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  const std::string key = std::to_string(judge) + "-";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/run/tessor-sandbox", error)) {
    if (entry.path().filename().string().starts_with(key)) found.push_back(entry.path());
  }
  for (auto it = fs::recursive_directory_iterator("/sys/fs/cgroup", error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it.depth() > 3) it.disable_recursion_pending();
    if (it->path().filename().string().starts_with("tessor-sandbox-match-" + key)) {
      found.push_back(it->path());
    }
  }
  return found;
}

// The control groups named for a process ("...-PID") in any hierarchy, as a launcher names the
// groups of its run.
inline std::vector<std::filesystem::path> controlGroupsNamedFor(pid_t pid) {
  std::vector<std::filesystem::path> groups;
  const std::string suffix = "-" + std::to_string(pid);
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator("/sys/fs/cgroup", error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it.depth() > 3) it.disable_recursion_pending();
    const std::string name = it->path().filename().string();
    if (it->is_directory(error) && name.size() > suffix.size() && name.ends_with(suffix)) {
      groups.push_back(it->path());
    }
  }
  return groups;
}

// Removes what controlGroupsNamedFor finds, once empty: a test that kills a launcher does not
// leave the machine its groups.
inline void removeControlGroupsNamedFor(pid_t pid) {
  std::vector<std::filesystem::path> groups = controlGroupsNamedFor(pid);
  // Inner groups first: a group with groups below it cannot be removed.
  std::sort(groups.begin(), groups.end(),
            [](const auto& a, const auto& b) { return a.string().size() > b.string().size(); });
  for (const std::filesystem::path& group : groups) rmdir(group.c_str());
}

// The outermost tessor_sandbox process (run from `sandboxPath`) that descends from the judge: the
// launcher that the judge's shell started, not any helper of its own below it. 0 if there is none.
inline pid_t launcherUnder(pid_t judge, const std::string& sandboxPath = kSandboxPath) {
  const std::string sandbox = std::filesystem::weakly_canonical(sandboxPath).string();
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (proc == nullptr) return 0;
  pid_t found = 0;
  while (const dirent* entry = readdir(proc.get())) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0 || exeOf(pid) != sandbox) continue;
    bool underJudge = false;
    bool outermost = true;
    for (pid_t up = parentPid(pid); up > 1; up = parentPid(up)) {
      if (up == judge) {
        underJudge = true;
        break;
      }
      if (exeOf(up) == sandbox) outermost = false;
    }
    if (underJudge && outermost) found = pid;
  }
  return found;
}

}  // namespace e2e
