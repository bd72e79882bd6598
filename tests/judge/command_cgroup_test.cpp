#include "judge/command_cgroup.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

using tessor::CommandCgroup;

namespace {

using namespace std::chrono_literals;

// A child that moves itself into the group and then counts, once a millisecond, as a command's
// process left behind would run; -1 if it could not get into the group or did not run there
// within a few seconds.
struct Counter {
  pid_t pid = -1;
  volatile int* count = nullptr;
};

Counter counterInGroup(const CommandCgroup& group) {
  Counter counter;
  void* shared =
      mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  int ready[2];
  if (shared == MAP_FAILED || pipe(ready) != 0) return counter;
  counter.count = static_cast<volatile int*>(shared);
  const pid_t pid = fork();
  if (pid == 0) {
    const char moved = write(group.processesDescriptor(), "0", 1) == 1 ? 'y' : 'n';
    (void)!write(ready[1], &moved, 1);
    for (;;) {
      *counter.count = *counter.count + 1;
      usleep(1000);
    }
  }
  close(ready[1]);
  pollfd answer{ready[0], POLLIN, 0};
  char moved = 'n';
  const bool told = poll(&answer, 1, 5000) == 1 && read(ready[0], &moved, 1) == 1;
  close(ready[0]);
  if (pid > 0 && told && moved == 'y') {
    counter.pid = pid;
  } else if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return counter;
}

// Made where the machine lets this process make a group (root, a delegated group); the other
// machines run every command without one, which the process and end-to-end tests cover.
TEST(CommandCgroup, FreezesListsAndEmptiesWhatIsInIt) {
  CommandCgroup* group = CommandCgroup::ofThisProcess();
  if (group == nullptr) GTEST_SKIP() << "no cgroup v2 group can be made here";
  ASSERT_TRUE(group->readyForTurn());
  EXPECT_FALSE(group->holdsProcesses());

  const Counter counter = counterInGroup(*group);
  ASSERT_GT(counter.pid, 0);
  EXPECT_TRUE(group->holdsProcesses());
  EXPECT_FALSE(group->readyForTurn());
  const std::vector<pid_t> listed = group->processes();
  EXPECT_NE(std::find(listed.begin(), listed.end(), counter.pid), listed.end());

  ASSERT_TRUE(group->freeze(CommandCgroup::Clock::now() + 5s));
  const int frozenAt = *counter.count;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(*counter.count, frozenAt) << "a frozen process ran";
  group->thaw();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (*counter.count == frozenAt && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_NE(*counter.count, frozenAt) << "the thawed process does not run";

  group->killEveryProcess();
  int status = 0;
  ASSERT_EQ(waitpid(counter.pid, &status, 0), counter.pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  while (group->holdsProcesses() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(group->readyForTurn());
}

// A group that something froze between turns (an accomplice with the rights to it) is thawed for
// the next command, which would otherwise be frozen from its first instruction (counterInGroup
// would not hear from it).
TEST(CommandCgroup, GroupFrozenBetweenTurnsIsThawedForTheNext) {
  CommandCgroup* group = CommandCgroup::ofThisProcess();
  if (group == nullptr) GTEST_SKIP() << "no cgroup v2 group can be made here";
  ASSERT_TRUE(group->readyForTurn());
  ASSERT_TRUE(group->freeze(CommandCgroup::Clock::now() + 5s));
  EXPECT_TRUE(group->readyForTurn());
  const Counter counter = counterInGroup(*group);
  EXPECT_GT(counter.pid, 0) << "the new process did not run";
  if (counter.pid > 0) {
    group->killEveryProcess();
    waitpid(counter.pid, nullptr, 0);
  }
}

}  // namespace
