#pragma once

// A keeper of tessor_sandbox for the programs a test starts, as the tournament's runner keeps one
// per match slot (tools/tournament/sandbox_keepers.h): `tessor_sandbox --keeper` with a socket of
// the test's on its standard input, told which job line the slot runs now. A launcher below a
// program whose environment names it (TESSOR_SANDBOX_KEEPER) hands its turn over to it.
//
// With TESSOR_TEST_KEEPER naming a tessor_sandbox, run() and startInBackground() start every
// program as the job of a keeper of the test's, one per program that runs at the same time as the
// runner keeps one per match slot (testKeeperForJob()), so that the sandbox's suites play the
// keeper's path; a program whose environment names a keeper already keeps it.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

inline constexpr char kKeeperVariable[] = "TESSOR_SANDBOX_KEEPER";

class TestKeeper {
 public:
  // Starts the keeper and waits (up to 5 s) until it listens; not started() when it cannot be.
  explicit TestKeeper(const std::filesystem::path& sandbox);
  // Ends its standard input and waits for it to end (it ends after the turn it serves).
  ~TestKeeper();
  TestKeeper(const TestKeeper&) = delete;
  TestKeeper& operator=(const TestKeeper&) = delete;

  bool started() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }
  // "TESSOR_SANDBOX_KEEPER=NAME", for a program's environment.
  std::string variable() const { return std::string(kKeeperVariable) + "=" + name_; }
  // The job line whose launchers it serves from now on (a process not reaped yet), or none.
  void announceJob(pid_t shell);
  void announceIdle();
  // Whether the job it was last told of has ended (or it was told of none), and it is not kept
  // for a program about to start.
  bool free() const;
  void reserve() { job_ = kReserved; }
  // The raw line, for a test of what the keeper makes of a runner's messages.
  void tell(const std::string& line);

 private:
  static constexpr pid_t kReserved = -1;
  pid_t pid_ = -1;
  pid_t job_ = 0;
  int control_ = -1;
  std::string name_;
};

// The start time of a process (field 22 of /proc/PID/stat), or -1.
long long processStartTime(pid_t pid);

// A keeper of the test's whose last job has ended, started now when every one has a job running,
// when TESSOR_TEST_KEEPER asks for them; nullptr when none is asked for or none could be started.
TestKeeper* testKeeperForJob();

// `environment` with a keeper of the test's (testKeeperForJob()) in it when it names none; that
// keeper, to announce the program to once it runs, or nullptr.
TestKeeper* addTestKeeper(std::vector<std::string>& environment);

}  // namespace testing_support
