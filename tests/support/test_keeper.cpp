#include "tests/support/test_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace testing_support {
namespace {

constexpr int kReadyTimeoutMs = 5000;

}  // namespace

long long processStartTime(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // Field 22; the state after the name is field 3.
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    if (number == 22) return std::atoll(field.c_str());
  }
  return -1;
}

TestKeeper::TestKeeper(const std::filesystem::path& sandbox) {
  int ends[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  const std::string program = sandbox.string();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Out of the test's process group, as the runner starts it: a test that signals its own
    // group does not reach it.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (getppid() != parent) _exit(125);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (dup2(ends[1], STDIN_FILENO) < 0 || dup2(quiet, STDOUT_FILENO) < 0 ||
        dup2(quiet, STDERR_FILENO) < 0) {
      _exit(125);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execl(program.c_str(), "tessor_sandbox", "--keeper", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return;
  }
  pid_ = pid;
  control_ = ends[0];
  std::string line;
  for (;;) {
    pollfd ready{control_, POLLIN, 0};
    if (poll(&ready, 1, kReadyTimeoutMs) <= 0) break;
    char c = 0;
    if (read(control_, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  if (line.empty() || line.find('/') != std::string::npos) return;
  name_ = line;
}

TestKeeper::~TestKeeper() {
  if (control_ >= 0) close(control_);
  if (pid_ > 0) {
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

void TestKeeper::tell(const std::string& line) {
  if (control_ >= 0) send(control_, line.data(), line.size(), MSG_NOSIGNAL);
}

void TestKeeper::announceJob(pid_t shell) {
  job_ = shell;
  tell("job " + std::to_string(shell) + " " + std::to_string(processStartTime(shell)) + "\n");
}

void TestKeeper::announceIdle() {
  job_ = 0;
  tell("idle\n");
}

bool TestKeeper::free() const {
  if (job_ == kReserved) return false;
  if (job_ <= 0) return true;
  // Ended, or a zombie that its parent has not reaped yet.
  std::ifstream file("/proc/" + std::to_string(job_) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) return true;
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

TestKeeper* testKeeperForJob() {
  static const char* const sandbox = std::getenv("TESSOR_TEST_KEEPER");
  static std::vector<std::unique_ptr<TestKeeper>> keepers;
  static std::mutex choosing;
  if (sandbox == nullptr || *sandbox == '\0') return nullptr;
  const std::lock_guard<std::mutex> lock(choosing);
  TestKeeper* chosen = nullptr;
  for (const auto& keeper : keepers) {
    if (chosen == nullptr && keeper->free()) chosen = keeper.get();
  }
  if (chosen == nullptr) {
    auto started = std::make_unique<TestKeeper>(sandbox);
    if (!started->started()) return nullptr;
    keepers.push_back(std::move(started));
    chosen = keepers.back().get();
  }
  // Another thread's program does not get it before this one is announced.
  chosen->reserve();
  return chosen;
}

TestKeeper* addTestKeeper(std::vector<std::string>& environment) {
  const std::string prefix = std::string(kKeeperVariable) + "=";
  for (const std::string& variable : environment) {
    if (variable.starts_with(prefix)) return nullptr;
  }
  TestKeeper* keeper = testKeeperForJob();
  if (keeper != nullptr) environment.push_back(keeper->variable());
  return keeper;
}

}  // namespace testing_support
