// tessor_sandbox: runs an untrusted player's command for the judge, each turn in a box of its own.
//
//   tessor_judge board.txt 100 tessor_sandbox [OPTIONS] -- python3 player.py
//   tessor_sandbox --check

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/constants.h"
#include "files/sandbox_run_file.h"
#include "tools/common/command_line.h"
#include "tools/common/real_path.h"
#include "tools/common/tool_main.h"
#include "tools/sandbox/box_linux.h"
#include "tools/sandbox/judge_process_linux.h"
#include "tools/sandbox/keeper_client_linux.h"
#include "tools/sandbox/keeper_linux.h"
#include "tools/sandbox/kit_module.h"
#include "tools/sandbox/mount_plan.h"
#include "tools/sandbox/options.h"
#include "tools/sandbox/working_folder_linux.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tessor::sandbox::SandboxRequest;

constexpr char kToolName[] = "tessor_sandbox";
// Any other status is the player's: a failure of the sandbox itself must not look like one.
constexpr int kExitBoxFailed = 125;
constexpr char kDefaultPath[] = "/usr/local/bin:/usr/bin:/bin";

// Refused setups end here: the judge then finds no answer, as for any failed command.
struct SetupError {
  std::string message;
};

// The caller's environment, NAME=VALUE: the launcher's own, or the one a keeper's launcher sent.
using Environment = std::vector<std::string>;

Environment ownEnvironment() {
  Environment variables;
  for (char** variable = environ; *variable != nullptr; ++variable) variables.push_back(*variable);
  return variables;
}

// The variable's value; nullopt when the caller has none of that name.
std::optional<std::string> lookUp(const Environment& environment, const std::string& name) {
  for (const std::string& variable : environment) {
    if (variable.size() > name.size() && variable[name.size()] == '=' &&
        variable.starts_with(name)) {
      return variable.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::string callerVariable(const Environment& environment, const char* name) {
  return lookUp(environment, name).value_or("");
}

// Whether --env gives the variable, with a value or from the caller.
bool namesVariable(const SandboxRequest& request, const std::string& name) {
  return std::any_of(
      request.environment.begin(), request.environment.end(),
      [&](const std::string& given) { return given == name || given.starts_with(name + "="); });
}

// The player's whole environment: a search path, a home and a temporary folder that exist in the
// box, the caller's language, the PYTHONPATH of the module tessor, and what --env asks for.
// Nothing else of the caller's leaks in.
std::vector<std::string> playerEnvironment(const SandboxRequest& request,
                                           const std::string& kitPythonPath,
                                           const Environment& caller) {
  std::vector<std::string> variables;
  const std::string path = callerVariable(caller, "PATH");
  variables.push_back("PATH=" + (path.empty() ? std::string(kDefaultPath) : path));
  variables.push_back("HOME=/tmp");
  variables.push_back("TMPDIR=/tmp");
  for (const char* name : {"LANG", "LC_ALL"}) {
    const std::string value = callerVariable(caller, name);
    if (!value.empty()) variables.push_back(std::string(name) + "=" + value);
  }
  if (!kitPythonPath.empty() && !namesVariable(request, "PYTHONPATH")) {
    variables.push_back("PYTHONPATH=" + kitPythonPath);
  }
  for (const std::string& variable : request.environment) {
    if (variable.find('=') != std::string::npos) {
      variables.push_back(variable);
    } else if (const std::optional<std::string> value = lookUp(caller, variable)) {
      variables.push_back(variable + "=" + *value);
    }
  }
  return variables;
}

// The folder this program lies in: its build tree or installation keeps the module tessor there.
std::string ownFolder() {
  char real[PATH_MAX + 1] = {};
  const ssize_t length = readlink("/proc/self/exe", real, PATH_MAX);
  if (length <= 0) return "";
  return fs::path(std::string(real, static_cast<std::size_t>(length))).parent_path().string();
}

// A --program or --show folder, or one file of the program when its folder holds what the player
// must not see (other contestants' programs).
void addProgramPath(const std::string& given, const char* option,
                    tessor::sandbox::MountPlanInput& input) {
  std::error_code error;
  const fs::path real = tessor::realPath(given, error);
  if (!error && fs::is_directory(real, error)) {
    input.programFolders.push_back(real.string());
  } else if (!error && fs::is_regular_file(real, error)) {
    input.programFiles.push_back(real.string());
  } else {
    throw SetupError{std::string(option) == "--program"
                         ? "Slozka programu '" + given + "' neexistuje!"
                         : "Cesta '" + given + "' (volba " + option + ") neexistuje!"};
  }
}

// Opens the meta or log file for appending, outside the box's reach or else protected in it.
// Returns the fd; adds the file's name to `protectedNames` when it lies in the working folder.
int openOwnFile(const std::string& path, const std::string& workingFolder, const char* option,
                std::vector<std::string>& protectedNames) {
  // Without waiting for a reader where a FIFO lies in the file's place (a keeper would wait for
  // its whole slot); O_NONBLOCK does nothing to the writes of a regular file.
  tessor::UniqueFd fd(open(
      path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
  struct stat info {};
  if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw SetupError{"Nelze otevrit soubor '" + path + "' (volba " + option + ") pro zapis!"};
  }
  // Where the descriptor really leads, whatever links the path went through.
  char real[PATH_MAX + 1] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
  const ssize_t length = readlink(link.c_str(), real, PATH_MAX);
  const std::string where = length > 0 ? std::string(real, static_cast<std::size_t>(length)) : "";
  if (where.starts_with(workingFolder + "/")) {
    const std::string name = where.substr(workingFolder.size() + 1);
    if (name.find('/') != std::string::npos) {
      throw SetupError{"Soubor '" + path + "' (volba " + option +
                       ") lezi v podslozce pracovni slozky, kam muze hrac psat!"};
    }
    protectedNames.push_back(name);
  }
  return fd.release();
}

// The log's size in bytes, or -1 without a log.
std::int64_t logSize(int logFd) {
  struct stat info {};
  if (logFd < 0 || fstat(logFd, &info) != 0) return -1;
  return info.st_size;
}

// Where the run's output lies in the log: everything the box printed is in it once the run's
// figures are read, and the log is this run's alone while it runs (the judge runs one turn at a
// time), so its size before and after bound the run's output. Left out when a size is unknown.
void markLogSpan(tessor::SandboxRun& run, std::int64_t logFrom, int logFd,
                 std::int64_t logSizeBytes) {
  if (const std::int64_t logTo = logSize(logFd); logFrom >= 0 && logTo >= 0) {
    run.logFrom = logFrom;
    run.logTo = logTo;
    run.logFull = logTo >= logSizeBytes;
  }
}

// The turn's plan, from the launcher's request, environment and working folder. `launcher` is
// this process (0), or the launcher a keeper runs the turn for, held by `launcherPidfd`.
tessor::sandbox::BoxSetup prepareBox(const SandboxRequest& request, const Environment& caller,
                                     pid_t launcher, int launcherPidfd,
                                     tessor::sandbox::BoardsAbove* boardsAbove, int& metaFd) {
  tessor::sandbox::BoxSetup setup;
  char cwd[PATH_MAX + 1] = {};
  if (getcwd(cwd, sizeof cwd) == nullptr) throw SetupError{"Nelze zjistit pracovni slozku!"};
  setup.workingFolder = cwd;
  if (const std::string refusal = tessor::sandbox::refuseFolder(setup.workingFolder, true);
      !refusal.empty()) {
    throw SetupError{refusal};
  }
  if (const std::string refusal =
          tessor::sandbox::refuseReachableWorkingFolder(setup.workingFolder);
      !refusal.empty()) {
    throw SetupError{refusal};
  }

  tessor::sandbox::MountPlanInput input;
  input.workingFolder = setup.workingFolder;
  for (const std::string& folder : request.programFolders) {
    addProgramPath(folder, "--program", input);
  }
  if (request.programFolders.empty()) {
    input.programFolders = tessor::sandbox::defaultProgramFolders(
        request.command, callerVariable(caller, "PATH"), setup.workingFolder);
  }
  for (const std::string& path : request.shownPaths) addProgramPath(path, "--show", input);
  // The module alone, not its folder: an installed one lies among the organiser's other modules.
  const std::vector<std::string> kit = tessor::sandbox::kitModuleFiles(ownFolder());
  input.programFiles.insert(input.programFiles.end(), kit.begin(), kit.end());
  input.passages = tessor::sandbox::passageFolders(request.command, setup.workingFolder);
  std::vector<std::string> programPaths = input.programFolders;
  programPaths.insert(programPaths.end(), input.programFiles.begin(), input.programFiles.end());
  for (const std::string& folder : programPaths) {
    if (const std::string refusal = tessor::sandbox::refuseFolder(folder, false);
        !refusal.empty()) {
      throw SetupError{refusal};
    }
    if (tessor::sandbox::pathInBox(folder, setup.workingFolder) == folder &&
        (folder + "/").starts_with(std::string(tessor::sandbox::kBoxFolder) + "/")) {
      throw SetupError{"Slozka programu '" + folder + "' by v prostoru lezela v pracovni slozce " +
                       tessor::sandbox::kBoxFolder + "!"};
    }
  }
  // Read every turn: one call tells a link, and where it leads, from anything else.
  for (const std::string& name : tessor::sandbox::systemFolderNames()) {
    const std::string path = "/" + name;
    char target[PATH_MAX + 1];
    const ssize_t length = readlink(path.c_str(), target, PATH_MAX);
    struct stat info {};
    if (length >= 0) {
      input.systemEntries.push_back(
          {name, true, std::string(target, static_cast<std::size_t>(length))});
    } else if (errno == EINVAL && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      input.systemEntries.push_back({name, false, ""});
    }
  }

  std::vector<std::string> protectedNames = {tessor::kRecordFileName, tessor::kAiInputFileName};
  protectedNames.insert(protectedNames.end(), request.protectedNames.begin(),
                        request.protectedNames.end());
  if (!request.metaFile.empty()) {
    metaFd = openOwnFile(request.metaFile, setup.workingFolder, "--meta", protectedNames);
  }
  if (!request.logFile.empty()) {
    setup.logFd = openOwnFile(request.logFile, setup.workingFolder, "--log", protectedNames);
  }
  for (const std::string& name : protectedNames) {
    const fs::path path = fs::path(setup.workingFolder) / name;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::is_regular_file(status)) {
      if (std::find(input.protectedNames.begin(), input.protectedNames.end(), name) ==
          input.protectedNames.end()) {
        input.protectedNames.push_back(name);
      }
    } else if (!fs::exists(status)) {
      setup.namesToClear.push_back(name);
    } else {
      throw SetupError{"Chraneny soubor '" + path.string() + "' neni obycejny soubor!"};
    }
  }

  // The judge's board file is out of sight by itself unless it lies in a folder the box shows,
  // the match folder above all ("tessor_judge board.txt 100 ..." run in the match's folder).
  const tessor::sandbox::JudgeSight judge =
      tessor::sandbox::lookForJudge(launcher, launcherPidfd, boardsAbove);
  if (judge.ended) throw SetupError{"Proces, ktery tah spustil, uz skoncil!"};
  setup.watchedProcesses = judge.watched;
  setup.judge = judge.judge;
  std::vector<std::string> shown = input.programFolders;
  shown.push_back(setup.workingFolder);
  for (const auto& entry : input.systemEntries) shown.push_back("/" + entry.name);
  for (const std::string& board : judge.boardFiles) {
    for (const std::string& folder : shown) {
      if (board.starts_with(folder + "/")) {
        input.hiddenFiles.push_back(board);
        break;
      }
    }
  }
  setup.keptNames = input.protectedNames;
  setup.mounts = tessor::sandbox::buildMountPlan(input);
  // A word of the command that names a path in the working folder names it as the box shows it.
  for (const std::string& word : request.command) {
    setup.command.push_back(
        word.starts_with('/') ? tessor::sandbox::pathInBox(word, setup.workingFolder) : word);
  }
  setup.environment = playerEnvironment(request, tessor::sandbox::kitPythonPath(kit), caller);
  setup.limits = request.limits;
  setup.userIds = request.userIds;
  setup.logSizeBytes = request.logSizeBytes;
  return setup;
}

int runCheck(const SandboxRequest& request) {
  const tessor::sandbox::CheckReport report = tessor::sandbox::checkMachine(request.userIds);
  for (const std::string& line : report.lines) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return report.usable ? 0 : 1;
}

// What the launcher says and writes once its turn has run, by itself or in its keeper: the one
// place of its meta line. Returns the launcher's exit status.
int reportTurn(const tessor::sandbox::BoxOutcome& outcome, int metaFd,
               const std::string& metaFile) {
  if (!outcome.ran) {
    std::fprintf(stderr, "tessor_sandbox: prikaz nespusten, %s\n", outcome.error.c_str());
    return kExitBoxFailed;
  }
  if (metaFd >= 0) {
    // One write of one line, so that runs appending to the same file never interleave.
    const std::string line = tessor::formatSandboxRun(outcome.run);
    if (write(metaFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      std::fprintf(stderr, "tessor_sandbox: nelze zapsat do souboru '%s'!\n", metaFile.c_str());
    }
  }
  if (outcome.stopSignal != 0) return 128 + outcome.stopSignal;
  return outcome.run.killedBySignal ? 128 + outcome.run.status : outcome.run.status;
}

tessor::sandbox::BoxOutcome outcomeOf(const tessor::sandbox::KeeperAnswer& answer) {
  tessor::sandbox::BoxOutcome outcome;
  outcome.ran = answer.ran;
  outcome.error = answer.error;
  outcome.run = answer.run;
  outcome.stopSignal = answer.stopSignal;
  return outcome;
}

// The turn handed over to the match slot's keeper. nullopt when the keeper did not take it: the
// launcher then runs it itself.
std::optional<int> turnInKeeper(int keeper, const std::vector<std::string>& arguments,
                                const SandboxRequest& request) {
  tessor::sandbox::KeeperRequest turn;
  turn.umask = umask(0);
  umask(turn.umask);
  if (sched_getaffinity(0, sizeof turn.processors, &turn.processors) != 0) return std::nullopt;
  errno = 0;
  turn.nice = getpriority(PRIO_PROCESS, 0);
  turn.policy = sched_getscheduler(0);
  if ((turn.nice == -1 && errno != 0) || turn.policy < 0 ||
      sched_getparam(0, &turn.priority) != 0) {
    return std::nullopt;
  }
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
    if (getrlimit(static_cast<__rlimit_resource>(resource), &turn.limits[resource]) != 0) {
      return std::nullopt;
    }
  }
  turn.arguments = arguments;
  turn.environment = ownEnvironment();
  turn.workingFolder.reset(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!turn.workingFolder.valid()) return std::nullopt;
  const tessor::sandbox::WorkingFolderModes modes;
  const tessor::sandbox::KeeperTurn played = tessor::sandbox::playTurnInKeeper(keeper, turn);
  modes.restore();
  switch (played.kind) {
    case tessor::sandbox::KeeperTurn::Kind::kRefused:
      return std::nullopt;
    case tessor::sandbox::KeeperTurn::Kind::kGone:
      std::fprintf(stderr, "tessor_sandbox: spravce prostoru skoncil uprostred tahu!\n");
      return kExitBoxFailed;
    case tessor::sandbox::KeeperTurn::Kind::kAnswered:
      break;
  }
  if (!played.answer.refusal.empty()) {
    std::fprintf(stderr, "tessor_sandbox: %s\n", played.answer.refusal.c_str());
    return kExitBoxFailed;
  }
  return reportTurn(outcomeOf(played.answer), played.answer.metaFile.get(), request.metaFile);
}

// A keeper's turn for one of its launchers: what that launcher would have done by itself, in its
// working folder, with its environment and umask. The answer goes back as soon as the run's
// figures are read; the box's teardown follows before this returns.
void serveTurn(const tessor::sandbox::KeeperRequest& request,
               const tessor::sandbox::KeeperClient& client) {
  tessor::sandbox::KeeperAnswer answer;
  bool answered = false;
  const auto sendOnce = [&]() {
    if (!answered) {
      tessor::sandbox::turnAnswered(client);
      tessor::sandbox::sendAnswer(client.connection, answer);
    }
    answered = true;
  };
  const tessor::sandbox::SandboxParse parse =
      tessor::sandbox::parseSandboxArguments(request.arguments);
  if (!parse.error.empty() || parse.request.help || parse.request.check || parse.request.keeper ||
      fchdir(request.workingFolder.get()) != 0) {
    answer.refusal = "Spravce prostoru nedostal tah, ktery by sam spustil!";
    sendOnce();
    return;
  }
  const mode_t keeperUmask = umask(request.umask);
  int metaFd = -1;
  tessor::sandbox::BoxSetup setup;
  try {
    setup = prepareBox(parse.request, request.environment, client.pid, client.pidfd,
                       client.boardsAbove, metaFd);
  } catch (const SetupError& error) {
    answer.refusal = error.message;
  }
  tessor::UniqueFd meta(metaFd);
  tessor::UniqueFd log(setup.logFd);
  // Every pidfd above the launcher is this turn's: the launcher's own is the keeper's.
  std::vector<tessor::UniqueFd> watched;
  for (const int fd : setup.watchedProcesses) watched.emplace_back(fd);
  if (answer.refusal.empty()) {
    setup.stopFd = client.connection;
    setup.callerCpus = request.processors;
    setup.callerCpuLimit = request.limits[RLIMIT_CPU];
    setup.callerPidfd = client.pidfd;
    // The launcher going ends the turn, as the judge's going does.
    setup.watchedProcesses.insert(setup.watchedProcesses.begin(), client.pidfd);
    const std::int64_t logFrom = logSize(log.get());
    const auto fill = [&](const tessor::sandbox::BoxOutcome& outcome) {
      answer.ran = outcome.ran;
      answer.error = outcome.error;
      answer.run = outcome.run;
      markLogSpan(answer.run, logFrom, log.get(), setup.logSizeBytes);
      answer.stopSignal = outcome.stopSignal;
      answer.metaFile = std::move(meta);
    };
    tessor::sandbox::TurnHooks hooks;
    hooks.boxStarted = [&](int boxPidfd) {
      tessor::sandbox::sendBoxStarted(client.connection, boxPidfd);
    };
    hooks.answered = [&](const tessor::sandbox::BoxOutcome& outcome) {
      fill(outcome);
      sendOnce();
      if (client.keeperProcessors != nullptr) {
        tessor::sandbox::leaveThisProcessor(*client.keeperProcessors);
      }
    };
    const tessor::sandbox::BoxOutcome outcome = tessor::sandbox::runBox(setup, &hooks);
    if (!answered) fill(outcome);
  }
  sendOnce();
  umask(keeperUmask);
  if (chdir("/") != 0) {
    // Nothing of the folder is used before the next turn's own fchdir.
  }
}

// The launcher's work once the judge is known to be its parent.
int runSandbox(const std::vector<std::string>& arguments) {
  const tessor::sandbox::SandboxParse parse = tessor::sandbox::parseSandboxArguments(arguments);
  if (!parse.error.empty()) return tessor::refuseCommandLine(kToolName, parse.error);
  if (parse.request.help) return tessor::showUsage(tessor::sandbox::sandboxUsage());
  if (parse.request.check) return runCheck(parse.request);
  if (parse.request.keeper) return tessor::sandbox::runKeeper(serveTurn);
  if (const tessor::UniqueFd keeper = tessor::sandbox::connectToKeeper(); keeper.valid()) {
    if (const std::optional<int> status = turnInKeeper(keeper.get(), arguments, parse.request)) {
      return *status;
    }
  }

  int metaFd = -1;
  tessor::sandbox::BoxSetup setup;
  try {
    setup = prepareBox(parse.request, ownEnvironment(), 0, -1, nullptr, metaFd);
  } catch (const SetupError& error) {
    std::fprintf(stderr, "tessor_sandbox: %s\n", error.message.c_str());
    return kExitBoxFailed;
  }
  const tessor::sandbox::WorkingFolderModes modes;
  const std::int64_t logFrom = logSize(setup.logFd);
  tessor::sandbox::BoxOutcome outcome = tessor::sandbox::runBox(setup);
  modes.restore();
  markLogSpan(outcome.run, logFrom, setup.logFd, setup.logSizeBytes);
  return reportTurn(outcome, metaFd, parse.request.metaFile);
}

}  // namespace

int main(int argc, char* argv[]) {
  // The launcher goes when its parent does; SIGTERM lets it take the box and its groups along.
  // The judge further up, behind wrappers that outlive it, is watched by a pidfd (lookForJudge).
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
  if (getppid() != parent) return kExitBoxFailed;
  return tessor::runTool(kToolName, kExitBoxFailed, [&] {
    return runSandbox(std::vector<std::string>(argv + 1, argv + argc));
  });
}
