#include "judge/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

using tessor::CommandLimits;
using tessor::CommandResult;
using tessor::runCommand;

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool processGone(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

class ProcessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A failing test must not leave its sleepers behind for the next one.
    for (const pid_t pid : seen_) {
      if (!processGone(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);  // returns at once for a process that is not ours
      }
    }
  }

  // Where a command writes a pid. The temporary folder's name needs no quoting in a command line.
  std::string pidFile() const { return dir_ + "/pid"; }

  // The pid the command wrote, waiting up to a few seconds for it while the command may still be
  // running; 0 if it never came.
  pid_t writtenPid() {
    const auto start = Clock::now();
    do {
      std::ifstream in(dir_ + "/pid");
      std::string line;
      if (std::getline(in, line) && !in.eof()) {  // the whole line, newline included
        const pid_t pid = static_cast<pid_t>(std::stol(line));
        seen_.push_back(pid);
        return pid;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (msSince(start) < 5000);
    return 0;
  }

  testing_support::TempDir temp_{"tessor-process-test"};
  std::string dir_ = temp_.path().string();
  std::vector<pid_t> seen_;
};

TEST_F(ProcessTest, CommandThatEndsByItselfIsTimedAndNotStopped) {
  struct Case {
    const char* command;
    std::int64_t minMs;
    std::int64_t maxMs;
  };
  const Case cases[] = {
      {"true", 0, 3000},
      {"sleep 0.3", 300, 3000},
      {"/nonexistent/program", 0, 3000},  // the shell reports it and exits
  };
  // With a grace this long, waiting on a group that has already gone would show in the wall time.
  const CommandLimits limits{.stopAfterMs = 8000, .terminateGraceMs = 8000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto start = Clock::now();
    const CommandResult result = runCommand(c.command, limits);
    const std::int64_t wallMs = msSince(start);
    EXPECT_FALSE(result.stoppedByJudge);
    EXPECT_GE(result.elapsedMs, c.minMs);
    EXPECT_LE(result.elapsedMs, wallMs);
    EXPECT_LT(wallMs, c.maxMs);
  }
}

TEST_F(ProcessTest, LeavesTheCallersSignalMaskAndNoPendingSignal) {
  sigset_t callerBlocks;
  sigemptyset(&callerBlocks);
  sigaddset(&callerBlocks, SIGUSR1);
  sigaddset(&callerBlocks, SIGCHLD);  // so that a SIGCHLD left pending would still be seen
  sigset_t saved;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &callerBlocks, &saved), 0);

  runCommand("true");

  sigset_t after;
  sigset_t pending;
  pthread_sigmask(SIG_SETMASK, &saved, &after);
  sigpending(&pending);
  for (const int sig : {SIGUSR1, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    EXPECT_EQ(sigismember(&after, sig), sigismember(&callerBlocks, sig));
  }
  EXPECT_FALSE(sigismember(&pending, SIGCHLD));
}

TEST_F(ProcessTest, CommandStillRunningAtTheLimitIsStoppedWithItsGroup) {
  struct Case {
    const char* name;
    std::string command;  // leaves a child of the shell's in the group and writes its pid
    CommandLimits limits;
    std::int64_t minMs;
    std::int64_t maxMs;
  };
  const Case cases[] = {
      // SIGTERM is enough, so the long grace is not waited for.
      {"ends on SIGTERM", "sleep 100 & echo $! > " + pidFile() + "; wait", {300, 8000}, 300, 2500},
      {"ignores SIGTERM",
       "trap '' TERM; sleep 100 & echo $! > " + pidFile() + "; wait",
       {300, 300},
       600,
       3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pidFile());
    const auto start = Clock::now();
    const CommandResult result = runCommand(c.command, c.limits);
    const std::int64_t wallMs = msSince(start);
    EXPECT_TRUE(result.stoppedByJudge);
    EXPECT_GE(result.elapsedMs, c.minMs);
    EXPECT_LT(wallMs, c.maxMs);
    const pid_t child = writtenPid();
    ASSERT_GT(child, 0);
    EXPECT_TRUE(processGone(child));
  }
}

TEST_F(ProcessTest, ProcessesLeftBehindByTheShellAreStoppedAndReaped) {
  struct Case {
    const char* name;
    std::string command;  // writes the pid of the process it leaves behind
    std::int64_t graceMs;
    std::int64_t minWallMs;
    std::int64_t maxWallMs;
  };
  const Case cases[] = {
      {"running child", "sleep 100 & echo $! > " + pidFile(), 8000, 0, 2500},
      // The child writes its pid itself once it ignores SIGTERM; the shell waits for that.
      {"child that ignores SIGTERM",
       "sh -c 'trap \"\" TERM; echo $$ > " + pidFile() + "; exec sleep 100' & while [ ! -s " +
           pidFile() + " ]; do sleep 0.01; done",
       300, 300, 3000},
      // The shell became `sleep`, which never waits for the child it inherited: a zombie is left.
      {"child that has already exited", "true & echo $! > " + pidFile() + "; exec sleep 0.1", 8000,
       0, 2500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pidFile());
    const auto start = Clock::now();
    const CommandResult result =
        runCommand(c.command, {.stopAfterMs = 8000, .terminateGraceMs = c.graceMs});
    const std::int64_t wallMs = msSince(start);
    EXPECT_FALSE(result.stoppedByJudge);
    EXPECT_LT(result.elapsedMs, 3000);  // the shell's own time only, not the grace
    EXPECT_GE(wallMs, c.minWallMs);
    EXPECT_LT(wallMs, c.maxWallMs);
    const pid_t child = writtenPid();
    ASSERT_GT(child, 0);
    EXPECT_TRUE(processGone(child));
  }
}

// True when the calling process has no child left, dead or alive. As the child subreaper it is
// given every orphan of the commands it ran, so nothing they started can be running then.
bool noChildLeft() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT | __WALL) ==
             -1 &&
         errno == ECHILD;
}

TEST_F(ProcessTest, ProcessesThatLeftTheGroupAreStoppedAndReaped) {
  struct Case {
    const char* name;
    std::string command;  // leaves a process outside the command's group and writes a pid
    std::int64_t maxWallMs;
  };
  const Case cases[] = {
      {"new session", "setsid sleep 100 & echo $! > " + pidFile(), 3000},
      {"new group by job control", "set -m; sleep 100 & echo $! > " + pidFile(), 3000},
      // The parent leaves the group and its child, started before, stays in it.
      {"child in the group under a parent that left it",
       "sh -c 'sleep 100 & echo $! > " + pidFile() + "; exec setsid sleep 100' & while [ ! -s " +
           pidFile() + " ]; do sleep 0.01; done",
       3000},
      // Ignores SIGTERM and starts a process as fast as it can: one grace in all, then the rest
      // is killed at once.
      {"helper that keeps forking",
       "setsid sh -c 'trap \"\" TERM; echo $$ > " + pidFile() +
           "; while :; do sleep 100 & done' & while [ ! -s " + pidFile() +
           " ]; do sleep 0.01; done",
       6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pidFile());
    const auto start = Clock::now();
    const CommandResult result =
        runCommand(c.command, {.stopAfterMs = 8000, .terminateGraceMs = 300});
    const std::int64_t wallMs = msSince(start);
    EXPECT_FALSE(result.stoppedByJudge);
    EXPECT_LT(wallMs, c.maxWallMs);
    const pid_t left = writtenPid();
    ASSERT_GT(left, 0);
    EXPECT_TRUE(processGone(left));
    EXPECT_TRUE(noChildLeft());
  }
}

// A group member that ignores SIGTERM holds the judge for the grace; a helper that left the group
// must not go on working in that time (answering after the turn's time was taken).
TEST_F(ProcessTest, HelpersOutsideTheGroupAreStoppedDuringTheGroupsGrace) {
  const std::string ticks = dir_ + "/ticks";
  const std::string command = "setsid sh -c 'while :; do echo x >> " + ticks +
                              "; sleep 0.01; done' & "
                              "sh -c 'trap \"\" TERM; exec sleep 100' & "
                              "while [ ! -s " +
                              ticks + " ]; do sleep 0.01; done";
  runCommand(command, {.stopAfterMs = 8000, .terminateGraceMs = 2000});
  std::ifstream in(ticks);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  // Ticking on through the grace would leave a hundred or more.
  EXPECT_LT(lines, 30);
  EXPECT_TRUE(noChildLeft());
}

// What the command left behind is stopped, not yet told to end, when the caller is told that the
// command has ended: a helper that writes when it gets SIGTERM writes only after.
TEST_F(ProcessTest, CallerSeesTheCommandsEndBeforeAnythingLeftIsSignalled) {
  const std::string late = dir_ + "/late";
  const std::string ready = dir_ + "/ready";
  const std::string command = "setsid sh -c 'trap \"echo late > " + late + "; exit\" TERM; touch " +
                              ready + "; while :; do sleep 0.01; done' & while [ ! -e " + ready +
                              " ]; do sleep 0.01; done";
  int calls = 0;
  bool lateAtTheEnd = true;
  std::int64_t elapsedAtTheEnd = -1;
  const CommandResult result = runCommand(command, {.stopAfterMs = 8000, .terminateGraceMs = 3000},
                                          [&](const CommandResult& ended) {
                                            ++calls;
                                            lateAtTheEnd = std::filesystem::exists(late);
                                            elapsedAtTheEnd = ended.elapsedMs;
                                          });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(lateAtTheEnd);
  EXPECT_EQ(elapsedAtTheEnd, result.elapsedMs);
  EXPECT_TRUE(std::filesystem::exists(late)) << "the helper had its SIGTERM and grace after";
  EXPECT_TRUE(noChildLeft());

  // A command stopped at the limit is reported once it has gone.
  calls = 0;
  const CommandResult stopped =
      runCommand("exec sleep 100", {.stopAfterMs = 200, .terminateGraceMs = 300},
                 [&](const CommandResult& ended) {
                   ++calls;
                   EXPECT_TRUE(ended.stoppedByJudge);
                 });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(stopped.stoppedByJudge);
}

TEST_F(ProcessTest, SigintIsPassedToTheCommandAndTheTurnGoesOn) {
  // SIGINT goes to the process; the sender blocks it so that only the thread running the command
  // can take it.
  sigset_t sigint;
  sigemptyset(&sigint);
  sigaddset(&sigint, SIGINT);
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &sigint, &saved);
  pid_t sleeper = 0;
  std::thread interrupter([&] {
    sleeper = writtenPid();
    if (sleeper > 0) {
      kill(getpid(), SIGINT);
    }
  });
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);

  const CommandResult result = runCommand("echo $$ > " + pidFile() + "; exec sleep 5",
                                          {.stopAfterMs = 8000, .terminateGraceMs = 300});
  interrupter.join();

  ASSERT_GT(sleeper, 0);
  EXPECT_FALSE(result.stoppedByJudge);
  EXPECT_LT(result.elapsedMs, 3000);
  EXPECT_TRUE(processGone(sleeper));
}

TEST_F(ProcessTest, FatalSignalsEndTheJudgeAfterTheGroup) {
  struct Case {
    int sig;
    std::string command;
    std::int64_t graceMs;
  };
  const std::string sleeper = "echo $$ > " + pidFile() + "; exec sleep 100";
  const Case cases[] = {
      // Passed on, the signal ends the command long before the grace would have run out.
      {SIGTERM, sleeper, 8000},
      // The command ignores the signal, so the judge must kill it before it ends itself.
      {SIGHUP, "trap '' HUP; echo $$ > " + pidFile() + "; exec sleep 100", 300},
      {SIGQUIT, sleeper, 8000},
      {SIGUSR1, sleeper, 8000},
      {SIGUSR2, sleeper, 8000},
      {SIGALRM, sleeper, 8000},
      {SIGPIPE, sleeper, 8000},
      // The judge ignores SIGXFSZ for its own writes; sent to it, it still ends it.
      {SIGXFSZ, sleeper, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    std::filesystem::remove(pidFile());
    const pid_t judge = fork();
    ASSERT_GE(judge, 0);
    if (judge == 0) {
      const rlimit noCore{0, 0};  // SIGQUIT and SIGXFSZ would dump one
      setrlimit(RLIMIT_CORE, &noCore);
      tessor::prepareJudgeProcess();
      runCommand(c.command, {.stopAfterMs = 8000, .terminateGraceMs = c.graceMs});
      _exit(0);  // runCommand must not return here
    }
    seen_.push_back(judge);
    const pid_t sleeper = writtenPid();
    EXPECT_GT(sleeper, 0);
    kill(judge, c.sig);

    int status = 0;
    pid_t ended = 0;
    const auto start = Clock::now();
    while ((ended = waitpid(judge, &status, WNOHANG)) == 0 && msSince(start) < 5000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended != judge) {
      kill(judge, SIGKILL);
      waitpid(judge, &status, 0);
      ADD_FAILURE() << "the judge did not end";
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
    if (sleeper > 0) {
      EXPECT_TRUE(processGone(sleeper));
    }
  }
}

TEST_F(ProcessTest, SignalsTheJudgeWasStartedWithIgnoredStayIgnored) {
  // nohup and background jobs of scripts start the judge with such signals ignored.
  const pid_t judge = fork();
  ASSERT_GE(judge, 0);
  if (judge == 0) {
    signal(SIGCHLD, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    const auto start = Clock::now();
    // Long enough that the shell is still running when the judge starts waiting for it.
    const CommandResult quick =
        runCommand("sleep 0.2", {.stopAfterMs = 8000, .terminateGraceMs = 300});
    if (quick.stoppedByJudge || msSince(start) > 4000) _exit(2);
    const CommandResult slow = runCommand(
        "grep SigIgn /proc/$$/status > " + dir_ + "/ignored; echo $$ > " + pidFile() + "; sleep 1",
        {.stopAfterMs = 8000, .terminateGraceMs = 300});
    _exit(slow.stoppedByJudge ? 3 : 0);
  }
  seen_.push_back(judge);
  EXPECT_GT(writtenPid(), 0);
  kill(judge, SIGHUP);
  int status = 0;
  pid_t ended = 0;
  const auto start = Clock::now();
  while ((ended = waitpid(judge, &status, WNOHANG)) == 0 && msSince(start) < 20000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended != judge) {
    kill(judge, SIGKILL);
    waitpid(judge, &status, 0);
    FAIL() << "the judge did not end";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  std::ifstream ignored(dir_ + "/ignored");
  std::string label, mask;
  ignored >> label >> mask;
  ASSERT_EQ(label, "SigIgn:");
  EXPECT_EQ(std::stoull(mask, nullptr, 16) & (1u << (SIGHUP - 1)), 1u << (SIGHUP - 1))
      << "the command must inherit the ignored SIGHUP";
}

}  // namespace
