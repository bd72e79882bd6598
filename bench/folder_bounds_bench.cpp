// What the launcher's checks of the working folder cost after an honest turn: the folder of a
// match (the record, the AI input, the answer and two state files of the player's, all small)
// cleared, looked at and kept within its bounds, as after every turn, and the quick look taken
// while a player runs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/sandbox/folder_bounds_linux.h"

namespace {

namespace fs = std::filesystem;

// A match folder of five small files in a fresh temporary folder, removed at the end.
class MatchFolder {
 public:
  MatchFolder() {
    std::string pattern = (fs::temp_directory_path() / "folder-bounds-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    for (const char* name : {"zaznam.txt", "vstup.txt", "vystup.txt", "state.txt", "turn.txt"}) {
      const int fd = open((path_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const std::string text(200, 'x');
      if (write(fd, text.data(), text.size()) < 0) std::abort();
      close(fd);
    }
  }
  ~MatchFolder() { fs::remove_all(path_); }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

constexpr std::int64_t kMostBytes = 8 * 64 * 1024 * 1024;

// Everything the launcher does to the folder once a turn has ended.
void BM_AfterTurn(benchmark::State& state) {
  const MatchFolder folder;
  // A protected name that did not exist before the turn: nothing of the player's has it.
  const std::vector<std::string> cleared = {"stav.txt"};
  const std::vector<std::string> kept = {"zaznam.txt"};
  const std::int64_t start = tessor::sandbox::monotonicNs();
  for (auto _ : state) {
    tessor::sandbox::clearWorkingFolder(folder.path(), cleared);
    benchmark::DoNotOptimize(
        tessor::sandbox::enforceFolderBounds(folder.path(), start, kept, kMostBytes));
  }
}
BENCHMARK(BM_AfterTurn);

void BM_LookAtFolder(benchmark::State& state) {
  const MatchFolder folder;
  const std::vector<std::string> kept = {"zaznam.txt"};
  const std::int64_t start = tessor::sandbox::monotonicNs();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tessor::sandbox::lookAtFolder(folder.path(), start, kept));
  }
}
BENCHMARK(BM_LookAtFolder);

// The look taken every 25 ms while the player runs.
void BM_FolderOverBounds(benchmark::State& state) {
  const MatchFolder folder;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tessor::sandbox::folderOverBounds(folder.path(), kMostBytes));
  }
}
BENCHMARK(BM_FolderOverBounds);

}  // namespace

BENCHMARK_MAIN();
