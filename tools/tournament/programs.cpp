#include "tools/tournament/programs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "common/runtime_exception.h"
#include "tools/tournament/tournament_folder.h"

namespace tessor::tournament {
namespace fs = std::filesystem;

namespace {

bool isExecutableFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

fs::path ownFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path();
}

// Runs argv with standard input from /dev/null and standard output and error into errorFile,
// and returns its wait status.
int runToCompletion(const std::vector<std::string>& argv, const fs::path& errorFile) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw RuntimeException("Nelze spustit program '" + argv[0] + "'!");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(err, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw RuntimeException("Nelze pockat na program '" + argv[0] + "'!");
  }
  return status;
}

}  // namespace

fs::path findProgram(const std::string& name, const std::string& givenPath,
                     const fs::path& buildTreeFolder) {
  std::error_code error;
  if (!givenPath.empty()) {
    if (!isExecutableFile(givenPath)) {
      throw RuntimeException("Program '" + givenPath + "' neexistuje nebo nejde spustit!");
    }
    return fs::absolute(givenPath, error).lexically_normal();
  }
  const fs::path here = ownFolder();
  for (const fs::path& candidate : {here / name, here / buildTreeFolder / name}) {
    if (!here.empty() && isExecutableFile(candidate)) return candidate.lexically_normal();
  }
  throw RuntimeException("Nelze najit program " + name +
                         " vedle tessor_tournament; zadejte ho "
                         "volbou --" +
                         (name == "tessor_judge" ? "judge" : "board-tool") + " CESTA!");
}

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int defaultJobs(int cores) { return std::max(1, cores / 2); }

std::string generateBoardBytes(const fs::path& boardTool, std::uint64_t seed,
                               const fs::path& workDir) {
  const fs::path boardFile = workDir / ("seed-" + std::to_string(seed) + ".txt");
  const fs::path errorFile = workDir / "tessor_board.err";
  const int status = runToCompletion({boardTool.string(), "--seed", std::to_string(seed),
                                      "--require-move", "-o", boardFile.string()},
                                     errorFile);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::error_code error;
    std::string message = fs::exists(errorFile, error) ? readFileBytes(errorFile) : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.pop_back();
    }
    throw RuntimeException("Program tessor_board nevytvoril plochu pro seminko " +
                           std::to_string(seed) + (message.empty() ? "" : ": " + message) + "!");
  }
  return readFileBytes(boardFile);
}

}  // namespace tessor::tournament
