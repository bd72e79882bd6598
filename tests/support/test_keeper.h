#pragma once

// A keeper of tessor_sandbox for the programs a test starts, as the tournament's runner keeps one
// per match slot (tools/tournament/sandbox_keepers.h): `tessor_sandbox --keeper` with a socket of
// the test's on its standard input, told which job line the slot runs now. A launcher below a
// program whose environment names it (TESSOR_SANDBOX_KEEPER) hands its turn over to it.
//
// With TESSOR_TEST_KEEPER naming a tessor_sandbox, run() and startInBackground() start every
// program as the job of one such keeper of the test's (testKeeper()), so that the sandbox's suites
// play the keeper's path; a program whose environment names a keeper already keeps it.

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
  // The raw line, for a test of what the keeper makes of a runner's messages.
  void tell(const std::string& line);

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  std::string name_;
};

// The start time of a process (field 22 of /proc/PID/stat), or -1.
long long processStartTime(pid_t pid);

// The test's keeper when TESSOR_TEST_KEEPER asks for one and it could be started, else nullptr.
TestKeeper* testKeeper();

// `environment` with the test's keeper in it when there is one and it names none; whether it was
// put there (the program is then announced to it once it runs).
bool addTestKeeper(std::vector<std::string>& environment);

}  // namespace testing_support
