#include "tests/support/test_keeper.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "tools/sandbox/keeper_messages_linux.h"
#include "tools/tournament/sandbox_keepers.h"

namespace testing_support {
namespace {

// One slot's keeper for the whole test program, started by the first program run with one. Its
// death signal goes with the thread that started it, so a keeper started on a thread that has
// ended since is started again (SandboxKeepers::keeperFor).
struct TestKeeper {
  std::mutex lock;
  std::unique_ptr<tessor::tournament::SandboxKeepers> keepers;
  pid_t job = 0;
  // The programs started with the keeper that may still run: a test may run some at once (one in
  // the background while others play), where the runner runs one job per slot.
  std::set<pid_t> running;
};

// Whether a child of this process has ended (a zombie not reaped yet, or reaped).
bool hasEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
         text[close + 2] == 'X';
}

TestKeeper& testKeeper() {
  static TestKeeper* keeper = new TestKeeper;
  return *keeper;
}

const char* keeperProgram() { return std::getenv("TESSOR_TEST_SANDBOX_KEEPER"); }

}  // namespace

std::vector<std::string> withTestKeeper(std::vector<std::string> environment) {
  const char* program = keeperProgram();
  if (program == nullptr || *program == '\0') return environment;
  TestKeeper& keeper = testKeeper();
  const std::lock_guard<std::mutex> hold(keeper.lock);
  if (!keeper.keepers) {
    keeper.keepers = std::make_unique<tessor::tournament::SandboxKeepers>(program, 1);
  }
  const std::string name = keeper.keepers->keeperFor(0);
  const std::string prefix = std::string(tessor::sandbox::kKeeperVariable) + "=";
  std::erase_if(environment,
                [&prefix](const std::string& variable) { return variable.starts_with(prefix); });
  if (!name.empty()) environment.push_back(prefix + name);
  return environment;
}

void testKeeperJobStarted(pid_t pid) {
  if (keeperProgram() == nullptr) return;
  TestKeeper& keeper = testKeeper();
  const std::lock_guard<std::mutex> hold(keeper.lock);
  if (!keeper.keepers) return;
  keeper.job = pid;
  keeper.running.insert(pid);
  keeper.keepers->jobStarted(0, pid);
}

void testKeeperJobEnded(pid_t pid) {
  if (keeperProgram() == nullptr) return;
  TestKeeper& keeper = testKeeper();
  const std::lock_guard<std::mutex> hold(keeper.lock);
  if (!keeper.keepers) return;
  keeper.running.erase(pid);
  std::erase_if(keeper.running, hasEnded);
  // The slot is idle once nothing it started runs: the next program waits for the keeper's
  // teardown then (SandboxKeepers::keeperFor), as the runner's next job does.
  if (!keeper.running.empty() || keeper.job == 0) return;
  keeper.job = 0;
  keeper.keepers->jobEnded(0);
}

}  // namespace testing_support
