#pragma once

// The runner's keepers of the sandbox: one `tessor_sandbox --keeper` per match slot, so that the
// turns of the slot's matches go through a process that is already there (see
// tools/sandbox/keeper_linux.h). Only where they help and may be had: on Linux, as root, with
// every player's command going through tessor_sandbox. A job line run elsewhere (--write-jobs on
// a cluster, a judge run by hand) has none, and its launcher works alone.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessor::tournament {

class SandboxKeepers {
 public:
  // No keepers at all when `sandbox` is empty or this process is not root.
  SandboxKeepers(const std::filesystem::path& sandbox, int slots);
  // Tells every keeper to end, and waits for it.
  ~SandboxKeepers();
  SandboxKeepers(const SandboxKeepers&) = delete;
  SandboxKeepers& operator=(const SandboxKeepers&) = delete;

  // The name of the slot's keeper for a job about to start there, started now when the slot has
  // none (the first job, or its keeper has gone); empty when it has none to give. A keeper still
  // tearing down the last turn of the slot's job before is waited for first (up to 5 s), so that
  // the next job's first turn is not charged with it; one still busy after that gives none.
  std::string keeperFor(int slot);
  // The job line's shell that the slot runs now, or none any more.
  void jobStarted(int slot, pid_t shell);
  void jobEnded(int slot);
  // A child that the runner reaped: true when it was a keeper (its slot gets a new one).
  bool reaped(pid_t pid);
  // The slot's keeper's pid, or -1 (for a benchmark that counts its processor time).
  pid_t keeperPid(int slot) const;

 private:
  struct Keeper {
    pid_t pid = -1;
    int control = -1;  // the runner's end of the keeper's standard input
    std::string name;
    int idleUnanswered = 0;  // "idle" lines it has not answered yet (see keeper_linux.h)
  };
  void tell(Keeper& keeper, const std::string& line);
  bool awaitIdle(Keeper& keeper);
  void stop(Keeper& keeper);

  std::filesystem::path sandbox_;
  std::vector<Keeper> keepers_;
};

// The environment of a job line: this process's, with the keeper's name (none when empty) in
// place of any the runner itself was given. Made before the fork, as execve takes it.
std::vector<std::string> jobEnvironment(const std::string& keeperName);

}  // namespace tessor::tournament
