/*
 * Locates helper programs and decides how many matches may run at once. Paths are tested before
 * they are returned, so a missing program is reported at the search.
 */
#include "tools/tournament/programs.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "common/runtime_exception.h"

namespace tessor::tournament {
namespace fs = std::filesystem;

namespace {

// The regular-file test is needed because access also grants X_OK on a directory that may be
// entered.
bool isExecutableFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

// Empty when the link cannot be read; findProgram then skips both candidates.
fs::path ownFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path();
}

}  // namespace

fs::path findProgram(const std::string& name, const std::string& givenPath,
                     const fs::path& buildTreeFolder) {
  std::error_code error;
  // A given path is final: if it cannot be run, this throws rather than falling back to another
  // copy.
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
  if (name != "tessor_judge") {
    throw RuntimeException("Nelze najit program " + name + " vedle tessor_tournament!");
  }
  throw RuntimeException("Nelze najit program " + name +
                         " vedle tessor_tournament; zadejte ho volbou --judge CESTA!");
}

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// 7 cores give 3 jobs, and 1 core gives 1 instead of 0.
int defaultJobs(int cores) { return std::max(1, cores / 2); }

}  // namespace tessor::tournament
