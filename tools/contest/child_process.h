#pragma once

// The worker's one door to the operating system for its own children (a build): started in a
// process group of their own, waited for with a deadline, and stopped with the whole group.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tessor::contest {

struct ChildOutcome {
  bool started = false;
  bool timedOut = false;    // killed at the deadline
  bool stopSignal = false;  // the worker got SIGTERM, SIGINT or SIGHUP meanwhile
  int exitCode = -1;        // -1 when it did not exit
  int signal = 0;           // the signal that ended it
};

// The signals a worker is stopped by, and SIGCHLD; the worker keeps them blocked for its whole
// life, so that none comes between two looks (the tournament's runner does the same).
void blockWorkerSignals();
// A stop signal pending, taken; false when none is.
bool stopRequested();

// Runs argv (a path first) in workDir with standard input on /dev/null and its standard output
// and error appended to outputFile, until it ends or the deadline passes. On a stop signal the
// child's group is killed too, and the outcome says so.
ChildOutcome runChild(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                      const std::filesystem::path& outputFile, std::chrono::seconds limit);

}  // namespace tessor::contest
