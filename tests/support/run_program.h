#pragma once

// Running a real program from a test the way a user's shell would: in a folder of its own, with
// standard input on /dev/null, standard output and error captured, a time limit that fails the
// test instead of hanging it, and, for the tests of hostile players, control over what the
// program starts with (its environment, closed or extra descriptors, a file size limit).

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct RunOptions {
  // The program is killed after this and the run says timedOut.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // How long its standard output and error may stay open after it exited (processes it left
  // behind may hold them); past that the run says outputHeldOpen. Unset: until the timeout.
  std::optional<std::chrono::milliseconds> eofBound;
  // The whole environment of the program; unset, it inherits the test's.
  std::optional<std::vector<std::string>> environment;
  // When set, NAME=the program's own pid is added to its environment.
  std::string ownPidVariable;
  std::vector<int> closedDescriptors;   // descriptors it starts without (0, 1, 2)
  std::vector<int> devNullDescriptors;  // descriptors it inherits, open on /dev/null
  std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE in bytes
  // Called with the program's pid as soon as it runs.
  std::function<void(pid_t)> onStarted;
};

struct RunResult {
  int exitStatus = -1;  // the exit status, or -1 when the program did not exit normally
  int termSignal = 0;   // the signal that ended it, or 0
  std::string out;      // everything it (and what it left behind) wrote to standard output
  std::string err;      // the same for standard error
  bool timedOut = false;
  // End of file on its output did not come within the bound after it exited.
  bool outputHeldOpen = false;
  std::chrono::milliseconds wallTime{0};      // from the start until it exited
  std::chrono::milliseconds eofAfterExit{0};  // from its exit until the end of its output
};

// Runs argv (a path first, no PATH search) in workDir. Reaps the program as soon as it exits (a
// process it left that waits for its end must see it), then reads its output until end of file
// or the bound. Never throws for what the program does.
RunResult run(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
              const RunOptions& options);

// The usual case: run, and throw when the program or what it left behind outlives the timeout.
RunResult runProgram(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                     std::chrono::seconds timeout = std::chrono::seconds(60),
                     std::function<void(pid_t)> onStarted = {});

// Starts a program with its output in files rather than pipes, for tests that stop it midway and
// must not wait for whatever still holds its descriptors. In its own process group when asked,
// as a terminal starts a foreground job, so that a Ctrl-C can go to the whole group.
pid_t startInBackground(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                        const std::filesystem::path& out, const std::filesystem::path& err,
                        bool ownProcessGroup = false);

// Waits for a child to end and returns its wait status; after the timeout kills it (its whole
// group when it leads one) and returns nothing.
std::optional<int> waitForChild(pid_t pid, std::chrono::seconds timeout);

// One word for a command line that /bin/sh splits again, whatever it holds.
std::string shellQuoted(const std::string& word);

// Polls until the condition holds, or the timeout passes; whether it held.
template <typename Holds>
bool eventually(Holds holds, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testing_support
