// What the launcher's whole look at the files a box's processes hold costs: the look it takes
// while a player runs at the first look at the working folder, at least once a second after, and
// whenever the file system's free room says the bound may be passed. Three boxes of real
// processes, each waiting while the look is timed:
//
//   ordinary   one process with its standard descriptors and one file open, as an honest player
//   most       64 processes with 256 removed files open each, the most the default limits allow
//   mapped     one process with ARG mappings of one removed file, each a mapping of its own (past
//              8192 the look stops: the box counts as over its bound)
//
// The processes are listed in a file of their own, as the box's memory group lists them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/sandbox/held_files_linux.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kFileSize = std::int64_t{64} << 20;

// Processes that each run `setUp` in a fresh temporary folder and then wait to be killed, listed
// in a file there.
class Box {
 public:
  template <typename SetUp>
  Box(int processes, SetUp setUp) {
    std::string pattern = (fs::temp_directory_path() / "held-files-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    std::ofstream list(folder_ / "cgroup.procs");
    for (int i = 0; i < processes; ++i) {
      int ready[2];
      if (pipe(ready) != 0) std::abort();
      const pid_t pid = fork();
      if (pid == 0) {
        close(ready[0]);
        setUp(folder_.string());
        if (write(ready[1], "r", 1) != 1) _exit(1);
        for (;;) pause();
      }
      close(ready[1]);
      char byte = 0;
      if (read(ready[0], &byte, 1) != 1) std::abort();
      close(ready[0]);
      pids_.push_back(pid);
      list << pid << "\n";
    }
    list.close();
    scope_ = tessor::sandbox::heldFilesScope(folder_.string(), (folder_ / "cgroup.procs").string(),
                                             0, kFileSize);
  }
  ~Box() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
    fs::remove_all(folder_);
  }
  const tessor::sandbox::HeldFilesScope& scope() const { return scope_; }

 private:
  fs::path folder_;
  std::vector<pid_t> pids_;
  tessor::sandbox::HeldFilesScope scope_;
};

void look(benchmark::State& state, const Box& box) {
  tessor::sandbox::HeldFiles held;
  for (auto _ : state) {
    held = tessor::sandbox::lookAtHeldFiles(box.scope());
    benchmark::DoNotOptimize(held);
  }
  state.counters["looked"] = static_cast<double>(held.looked);
  state.counters["held_files"] = static_cast<double>(held.files);
  state.counters["blocked"] = held.blocked ? 1 : 0;
}

void BM_Ordinary(benchmark::State& state) {
  const Box box(1, [](const std::string& folder) {
    if (open((folder + "/state.txt").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644) < 0) _exit(1);
  });
  look(state, box);
}
BENCHMARK(BM_Ordinary);

void BM_Most(benchmark::State& state) {
  const Box box(64, [](const std::string& folder) {
    // Descriptors 0 to 2 and those of the benchmark itself are open already.
    for (int fd = 3; fd < 256; ++fd) {
      if (open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0644) < 0) _exit(1);
    }
  });
  look(state, box);
}
BENCHMARK(BM_Most)->Unit(benchmark::kMillisecond);

void BM_Mapped(benchmark::State& state) {
  const auto mappings = static_cast<std::size_t>(state.range(0));
  const Box box(1, [mappings](const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0644);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(mappings * page)) != 0) _exit(1);
    // Every other page writable: neighbouring mappings that differ are not merged.
    for (std::size_t i = 0; i < mappings; ++i) {
      const int protection = i % 2 == 0 ? PROT_READ : PROT_READ | PROT_WRITE;
      if (mmap(nullptr, page, protection, MAP_SHARED, fd, static_cast<off_t>(i * page)) ==
          MAP_FAILED) {
        _exit(1);
      }
    }
    close(fd);
  });
  look(state, box);
}
BENCHMARK(BM_Mapped)->Arg(1000)->Arg(8000)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
