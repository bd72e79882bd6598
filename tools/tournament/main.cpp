// tessor_tournament: plays every player on every board with the real tessor_judge, each match in
// a folder of its own, and ranks the players.
//
//   tessor_tournament -p PLAYERS_FILE --seeds 1-20 --moves 50 -o FOLDER [-j N]
//   tessor_tournament ... --write-jobs JOBS_FILE      (then run it, e.g. with GNU parallel)
//   tessor_tournament --collect -o FOLDER

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/posix_signals.h"
#include "common/runtime_exception.h"
#include "tools/common/command_line.h"
#include "tools/common/input_file.h"
#include "tools/common/tool_main.h"
#include "tools/tournament/board_folder.h"
#include "tools/tournament/boards.h"
#include "tools/tournament/command_line.h"
#include "tools/tournament/folder_layout.h"
#include "tools/tournament/job_list.h"
#include "tools/tournament/left_out.h"
#include "tools/tournament/plan.h"
#include "tools/tournament/players_file.h"
#include "tools/tournament/preflight.h"
#include "tools/tournament/programs.h"
#include "tools/tournament/progress.h"
#include "tools/tournament/replay_pages.h"
#include "tools/tournament/runner.h"
#include "tools/tournament/sandbox_wrap.h"
#include "tools/tournament/slurm_jobs.h"
#include "tools/tournament/tournament_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tessor::tournament;

// Handed to runTool and to the command-line refusal, so both name the tool alike.
constexpr char kToolName[] = "tessor_tournament";
constexpr int kExitComplete = 0;
constexpr int kExitError = 1;
// Kept apart from kExitError so that a calling script can tell "the tables are written but some
// matches have no result" from a failure. Writing a job list ends with kExitComplete although no
// match has been played by then.
constexpr int kExitIncomplete = 3;

// Where the judge lies in a build tree, seen from this program's folder.
const fs::path kJudgeInBuildTree = "../../judge";
const fs::path kReplayToolInBuildTree = "../replay";
const fs::path kSandboxInBuildTree = "../sandbox";

// With --sandbox every player's command goes through tessor_sandbox, which must work here: a
// sandbox that cannot be built would end every match at its first turn.
Plan sandboxedIfAsked(const Plan& plan, const TournamentRequest& request, const fs::path& root) {
  if (!request.sandbox) return plan;
  SandboxSettings settings;
  try {
    settings.sandbox = findProgram("tessor_sandbox", "", kSandboxInBuildTree);
  } catch (const tessor::RuntimeException&) {
    throw tessor::RuntimeException(
        "Nelze najit program tessor_sandbox vedle tessor_tournament (volba --sandbox)!");
  }
  const std::string check = "'" + settings.sandbox.string() + "' --check";
  if (std::system((check + " >/dev/null 2>&1").c_str()) != 0) {
    std::system((check + " >&2").c_str());
    throw tessor::RuntimeException("Sandbox na tomto pocitaci nejde (volba --sandbox), viz vyse!");
  }
  settings.memory = request.sandboxMemory;
  // The judge runs the box in each match's folder: a relative path leads from here.
  for (const std::string& path : request.sandboxShown) {
    settings.shownPaths.push_back(fs::absolute(path).lexically_normal().string());
  }
  settings.environment = request.sandboxEnvironment;
  for (const BoardSource& source : request.boards) {
    if (source.isSeedRange) {
      std::cerr << "Varovani: plochu ze seminka (--seeds) si hrac spocita sam, sandbox ji neskryje;"
                   " pro soutez dejte tajne plochy volbou --board."
                << std::endl;
      break;
    }
  }
  // The files the command reads or writes are the organiser's: no player may be shown one.
  std::vector<tessor::NamedInput> organiserFiles;
  for (const PlayerSource& source : request.players) {
    if (source.isFile) organiserFiles.push_back({source.text, "soubor hracu"});
  }
  for (const BoardSource& source : request.boards) {
    if (!source.isSeedRange) organiserFiles.push_back({source.path, "soubor plochy"});
  }
  if (!request.jobsFile.empty()) organiserFiles.push_back({request.jobsFile, "seznam uloh"});
  if (!request.slurmScript.empty()) {
    organiserFiles.push_back({request.slurmScript, "skript pro Slurm"});
  }
  const char* path = std::getenv("PATH");
  return sandboxedPlan(plan, settings, root, path != nullptr ? path : "", organiserFiles);
}

std::vector<Player> loadPlayers(const std::vector<PlayerSource>& sources) {
  std::vector<Player> players;
  std::error_code error;
  for (const PlayerSource& source : sources) {
    if (!source.isFile) {
      players.push_back(parsePlayerArgument(source.text, fs::current_path().string()));
      continue;
    }
    if (!fs::exists(source.text, error)) {
      throw tessor::RuntimeException("Soubor hracu '" + source.text + "' neexistuje!");
    }
    const std::string hereDir = fs::absolute(source.text).lexically_normal().parent_path().string();
    const std::string text =
        tessor::readInputFile(source.text, tessor::kMostPlayersFileBytes,
                              "Soubor hracu '" + source.text + "' nelze precist!");
    for (Player& player : parsePlayersText(text, source.text, hereDir)) {
      players.push_back(player);
    }
  }
  checkPlayers(players);
  return players;
}

// The job list and the Slurm script must not replace what the command reads or the tournament's
// folder keeps: a players file, a board, the plan, or each other.
void refuseOutputsOverInputs(const TournamentRequest& request, const fs::path& root) {
  std::vector<tessor::NamedInput> inputs;
  for (const PlayerSource& source : request.players) {
    if (source.isFile) inputs.push_back({source.text, "soubor hracu"});
  }
  for (const BoardSource& source : request.boards) {
    if (!source.isSeedRange) inputs.push_back({source.path, "soubor plochy"});
  }
  for (const char* name : {folder::kPlanFile, folder::kLockFile, folder::kResultsFile,
                           folder::kMarkdownFile, folder::kHtmlFile}) {
    inputs.push_back({root / name, "soubor slozky turnaje"});
  }
  const auto refuse = [&](const std::string& output, const std::string& option) {
    if (output.empty()) return;
    tessor::refuseOutputOverInput(output, option, inputs);
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(output), error);
    for (const char* inner :
         {folder::kBoardsFolder, folder::kMatchesFolder, folder::kPlayerPagesFolder, "slurm"}) {
      const fs::path kept = fs::weakly_canonical(root / inner, error);
      const auto [end, ignored] =
          std::mismatch(kept.begin(), kept.end(), resolved.begin(), resolved.end());
      if (end == kept.end()) {
        throw tessor::RuntimeException("Vystup '" + output + "' (volba " + option +
                                       ") lezi ve slozce '" + kept.string() +
                                       "', kterou turnaj spravuje sam; zvolte jiny vystup!");
      }
    }
  };
  refuse(request.jobsFile, "--write-jobs");
  if (!request.jobsFile.empty()) inputs.push_back({request.jobsFile, "seznam uloh"});
  refuse(request.slurmScript, "--slurm-script");
}

std::vector<Board> loadBoards(const std::vector<BoardSource>& sources) {
  std::vector<Board> boards;
  for (const BoardSource& source : sources) {
    if (!source.isSeedRange) {
      boards.push_back(loadBoardFile(source.path));
      continue;
    }
    // The loop has no condition and leaves from inside, after the last seed is used but before the
    // increment: 1-3 gives 1, 2, 3. A test of seed <= lastSeed would never fail when lastSeed is
    // the largest 64-bit value, as the counter would wrap to 0. firstSeed must not be above
    // lastSeed.
    for (std::uint64_t seed = source.firstSeed;; ++seed) {
      boards.push_back(generatedBoard(seed));
      checkBoardLoads(boards.back());
      if (seed == source.lastSeed) break;
    }
  }
  checkBoards(boards);
  return boards;
}

// Lets a tournament be resumed: play and writeJobs both take their work from here, so a match that
// already has a result is not run again. The matches stay in playing order, board by board.
std::vector<MatchRef> matchesWithoutResult(const fs::path& root, const Plan& plan) {
  std::vector<MatchRef> matches;
  for (const MatchRef match : playingOrder(plan)) {
    if (!hasResult(root, plan, match)) matches.push_back(match);
  }
  return matches;
}

// One turn of every player that has a match to play, before the first match: a command that
// cannot answer at all refuses the tournament with the reason on screen, or with --drop-failing
// is left out. Returns the players left out.
std::vector<LeftOutPlayer> tryPlayers(const fs::path& root, const Plan& plan,
                                      const std::vector<std::size_t>& changed,
                                      const fs::path& judge, int jobs, bool dropFailing) {
  const std::vector<std::size_t> players = playersWithMatchesToPlay(root, plan, changed);
  const Board* board = preflightBoard(plan);
  if (players.empty() || board == nullptr) return {};
  std::cout << "Zkouska hracu: jeden tah kazdeho z " << players.size() << " hracu na plose "
            << board->name << "." << std::endl;
  const std::vector<PreflightFailure> failures = runPreflight(plan, players, judge, jobs);
  for (const PreflightFailure& failure : failures) std::cerr << failure.complaint << "\n";
  std::cerr << std::flush;
  const std::vector<LeftOutPlayer> leftOut = leaveOutFailing(plan, failures, dropFailing);
  for (const LeftOutPlayer& player : leftOut) {
    std::cerr << "Hrac '" << player.name
              << "' je vynechan (--drop-failing): jeho zapasy se nehraji, poradi ho uvadi mezi "
                 "vynechanymi."
              << std::endl;
  }
  return leftOut;
}

// The replay pages the leaderboard links to; without tessor_replay the links go to the records.
void makeReplays(const fs::path& root, const Plan& plan,
                 std::vector<tessor::tournament::MatchResult>& results) {
  fs::path replayTool;
  try {
    replayTool = findProgram("tessor_replay", "", kReplayToolInBuildTree);
  } catch (const tessor::RuntimeException&) {
    std::cerr << "Varovani: tessor_replay neni vedle tessor_tournament; poradi odkazuje na "
                 "zaznamy zapasu misto na jejich prehravani."
              << std::endl;
    // A missing tool costs only the replay pages; the caller still writes the tables.
    return;
  }
  for (const std::string& refused :
       makeReplayPages(root, plan, results, replayTool, availableCores())) {
    // A refused page is a warning too and does not stop the remaining ones from being reported.
    std::cerr << "Varovani: " << refused << std::endl;
  }
}

// Writes the tables from what the folder holds and says where they are; the exit status tells
// whether every match had a result.
int writeTablesAndReport(const fs::path& root, const Plan& fullPlan, bool showProgress = false,
                         bool replays = true) {
  // The players the last run left out have no matches to wait for; the tables name them apart.
  const Plan plan = withoutLeftOut(fullPlan, readLeftOutFile(root));
  std::vector<std::string> unreadable;
  std::vector<tessor::tournament::MatchResult> results = collectResults(root, plan, &unreadable);
  for (const std::string& warning : unreadable) std::cerr << "Varovani: " << warning << std::endl;
  if (showProgress) {
    const auto playerErrors =
        std::count_if(results.begin(), results.end(),
                      [](const MatchResult& result) { return isPlayersError(result.ending); });
    const FolderProgress progress =
        folderProgress(root, plan, static_cast<std::size_t>(playerErrors));
    std::cout << formatProgress(progress.counts, progress.elapsed) << std::endl;
  }
  if (replays) makeReplays(root, plan, results);
  writeTables(root, plan, results);
  const std::size_t total = plan.players.size() * plan.boards.size();
  std::cout << "Vysledky " << results.size() << " z " << total << " zapasu: '"
            << (root / folder::kResultsFile).string() << "', poradi: '"
            << (root / folder::kMarkdownFile).string() << "' a '"
            << (root / folder::kHtmlFile).string() << "'." << std::endl;
  if (!plan.leftOut.empty()) {
    std::string names;
    for (const LeftOutPlayer& player : plan.leftOut) {
      names += (names.empty() ? "" : ", ") + player.name;
    }
    std::cout << "Vynechani hraci (bez zapasu): " << names << "." << std::endl;
  }
  if (results.size() == total) return kExitComplete;
  std::cerr << "Vysledek chybi " << total - results.size()
            << " zapasum: odehraje je dalsi spusteni turnaje nebo znovu spusteny seznam uloh."
            << std::endl;
  return kExitIncomplete;
}

// A Slurm array job that plays the job list, and how to run it; its tasks' output goes to a
// folder of the tournament, which must exist before the job starts.
void writeSlurmScript(const fs::path& root, const fs::path& jobsFile, std::size_t lines,
                      const TournamentRequest& request) {
  SlurmJob job;
  job.root = root;
  job.jobsFile = jobsFile;
  job.scriptFile = fs::absolute(request.slurmScript).lexically_normal();
  job.logFolder = root / "slurm";
  std::error_code error;
  // On Linux this link leads to the running program itself, so the script calls the same binary.
  // If it cannot be read, the bare name is used and the shell has to find it through PATH.
  job.tool = fs::read_symlink("/proc/self/exe", error);
  if (error) job.tool = "tessor_tournament";
  job.lines = lines;
  // Without a requested limit, mostTasks keeps the default that SlurmJob gives it.
  if (request.slurmTasks) job.mostTasks = static_cast<std::size_t>(*request.slurmTasks);
  const std::string script = formatSlurmScript(job);
  fs::create_directories(job.logFolder, error);
  // The error code is tested and not the return value, since create_directories also returns false
  // when the folder is already there.
  if (error)
    throw tessor::RuntimeException("Nelze vytvorit slozku '" + job.logFolder.string() + "'!");
  writeFileAtomically(job.scriptFile, script);
  // Adds the execute bits for owner and group and leaves the other permissions as they are. A
  // failure here does not stop the tool: the command printed below hands the file to sbatch and
  // does not execute it directly.
  fs::permissions(job.scriptFile, fs::perms::owner_exec | fs::perms::group_exec,
                  fs::perm_options::add, error);
  // Computed from the same line count and task limit that went into the script, for the message to
  // the user.
  const SlurmArray array = slurmArrayFor(lines, job.mostTasks);
  std::cout << "Zapsan skript pole uloh Slurm '" << job.scriptFile.string() << "' (" << array.tasks
            << " uloh, kazda nejvyse " << array.linesPerTask
            << " zapasu). Spustte ho a zapiste vysledky prikazy\n  sbatch --wait '"
            << job.scriptFile.string() << "'\n  tessor_tournament --collect -o '" << root.string()
            << "'" << std::endl;
}

int writeJobs(const fs::path& root, const Plan& plan, const fs::path& judge,
              const TournamentRequest& request) {
  const std::vector<MatchRef> matches = matchesWithoutResult(root, plan);
  const fs::path file = fs::absolute(request.jobsFile).lexically_normal();
  writeFileAtomically(file, formatJobList(root, plan, matches, judge, request.compressRecords,
                                          request.keepPlayerFiles));
  std::cout << "Zapsano " << matches.size() << " uloh do '" << file.string() << "' ("
            << plan.players.size() * plan.boards.size() - matches.size()
            << " zapasu uz vysledek ma)." << std::endl;
  if (!request.slurmScript.empty()) {
    writeSlurmScript(root, file, matches.size(), request);
    return kExitComplete;
  }
  std::cout << "Spustte je treba prikazem\n  parallel --jobs " << defaultJobs(availableCores())
            << " --term-seq TERM,2000,KILL,25 < '" << file.string()
            << "'\na potom zapiste vysledky prikazem\n  tessor_tournament --collect -o '"
            << root.string() << "'" << std::endl;
  return kExitComplete;
}

int play(const fs::path& root, const Plan& plan, const fs::path& judge,
         const TournamentRequest& request) {
  const std::optional<int> requestedJobs = request.jobs;
  lockTournamentFolder(root);
  const std::vector<MatchRef> matches = matchesWithoutResult(root, plan);
  const int cores = availableCores();
  const int jobs = requestedJobs.value_or(defaultJobs(cores));
  if (jobs > cores) {
    std::cerr << "Varovani: " << jobs << " soubeznych zapasu na " << cores
              << " jadrech; hraci se budou delit o procesor a mohou prekrocit limit 5000 ms."
              << std::endl;
  }
  const std::size_t total = plan.players.size() * plan.boards.size();
  std::cout << "Turnaj ve slozce '" << root.string() << "': hracu " << plan.players.size()
            << ", ploch " << plan.boards.size() << ", tahu na zapas " << plan.moves
            << ". Zapasu k odehrani: " << matches.size() << " (s vysledkem uz "
            << total - matches.size() << "), soubezne: "
            << std::min<std::size_t>(static_cast<std::size_t>(jobs), matches.size()) << "."
            << std::endl;

  const RunSummary summary = runMatches(root, plan, matches, judge, jobs, request.compressRecords,
                                        request.keepPlayerFiles);
  if (summary.stopSignal != 0) {
    const std::size_t done = collectResults(root, plan).size();
    std::cerr << "Turnaj prerusen: " << summary.discarded
              << " rozehranych zapasu zastaveno a zahozeno; vysledky " << done << " z " << total
              << " zapasu zustavaji ve slozce '" << root.string()
              << "'. Stejny prikaz turnaj dokonci." << std::endl;
    tessor::posix::endBySignal(summary.stopSignal);
  }
  return writeTablesAndReport(root, plan, false, request.replays);
}

}  // namespace

int main(int argc, char* argv[]) {
  return tessor::runTool(kToolName, kExitError, [&] {
    const TournamentParse parse =
        parseTournamentArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parse.error.empty()) return tessor::refuseCommandLine(kToolName, parse.error);
    if (parse.request.mode == ToolMode::kHelp) return tessor::showUsage(tournamentUsage());
    TournamentRequest request = parse.request;
    const fs::path root = fs::absolute(request.outputDir).lexically_normal();
    if (request.mode == ToolMode::kCollect) {
      return writeTablesAndReport(root, loadTournamentFolder(root), true, request.replays);
    }
    // From here on, a folder of boards is the board files it holds.
    request.boards = withBoardFolders(request.boards);
    refuseOutputsOverInputs(request, root);
    Plan plan;
    plan.moves = *request.moves;
    plan.players = loadPlayers(request.players);
    const fs::path judge = findProgram("tessor_judge", request.judgePath, kJudgeInBuildTree);
    plan.boards = loadBoards(request.boards);
    const std::vector<std::size_t> changed = checkTournamentFolder(root, plan);
    // The folder keeps the plain plan: a tournament may go on with or without the sandbox. The
    // pre-flight tries the commands as the matches will run them.
    const Plan sandboxed = sandboxedIfAsked(plan, request, root);
    std::vector<LeftOutPlayer> leftOut;
    if (request.preflight) {
      leftOut =
          tryPlayers(root, sandboxed, changed, judge,
                     request.jobs.value_or(defaultJobs(availableCores())), request.dropFailing);
    }
    for (const std::string& note : prepareTournamentFolder(root, plan)) {
      std::cout << note << std::endl;
    }
    writeLeftOutFile(root, leftOut);
    const Plan played = withoutLeftOut(sandboxed, leftOut);
    if (request.mode == ToolMode::kWriteJobs) {
      return writeJobs(root, played, judge, request);
    }
    return play(root, played, judge, request);
  });
}
