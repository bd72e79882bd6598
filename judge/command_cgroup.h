#pragma once

// The judge's own control group (cgroup v2) for the player's command: every process the command
// starts is born in it and stays in it, whatever session or process group it moves to, so that
// once the answer has been read the judge can freeze all of them, list them and stop them, however
// many there are, rather than walk its tree of processes.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tessor {

// Made once per judge process, at its first command, as a child of the judge's own group, and
// used again by every turn: making and removing a group costs some 70 us, checking that the kept
// one is empty under 1 us (measured). Removed when the judge ends.
//
// None is made where the machine has no cgroup v2 hierarchy, where the judge may not make a group
// in its own (no root, no delegation, a read-only mount), or where the judge's group hands
// controllers down to its children: a group below it would take those controllers away from the
// command (tessor_sandbox sets its limits with them).
class CommandCgroup {
 public:
  using Clock = std::chrono::steady_clock;

  // The group of the calling process, made at the first call; nullptr where none can be had or
  // once it has failed.
  static CommandCgroup* ofThisProcess();
  // Removes the calling process's group, if it has made one: before the judge ends by a signal,
  // which leaves no destructor to do it.
  static void removeOfThisProcess();

  CommandCgroup(const CommandCgroup&) = delete;
  CommandCgroup& operator=(const CommandCgroup&) = delete;
  ~CommandCgroup();

  // True when the group can take this turn's command: nothing in it (a process that outlived the
  // last turn, stuck in the kernel, or one moved in from outside) and not frozen.
  bool readyForTurn();

  // cgroup.procs of the group, open for writing: a process that writes "0" into it moves itself
  // into the group, with everything it starts later.
  int processesDescriptor() const { return procs_; }

  bool holdsProcesses() const;

  // Freezes every process of the group and waits until the kernel says all of them are frozen:
  // true then. False, with the group thawed again, if that has not happened by the deadline (a
  // process stuck in the kernel is frozen only once it comes out), and at once if the judge
  // itself has been moved into the group, where it would freeze itself.
  bool freeze(Clock::time_point deadline);
  void thaw();

  // The processes in the group itself (not in groups below it), as the kernel lists them.
  std::vector<pid_t> processes() const;

  // SIGKILL to every process in the group and below it, at once where the kernel has cgroup.kill;
  // nothing if the judge is among them.
  void killEveryProcess();

  // The group no longer works (a process could not be moved into it): it is removed, and the
  // judge goes on without one.
  static void giveUp();

 private:
  CommandCgroup() = default;
  static CommandCgroup* make();
  std::string eventsText() const;
  // False once a player has moved the judge into the group, where freezing or killing the group
  // would stop or end the judge.
  bool judgeOutside() const;

  std::string folder_;
  std::string judgeGroupLine_;  // the judge's own line of /proc/self/cgroup
  // Every descriptor is opened with the group, before any player has run: a helper that lowers
  // the judge's limit of open files cannot take them away.
  int procs_ = -1;
  int procsList_ = -1;
  int freeze_ = -1;
  int events_ = -1;
  int kill_ = -1;         // -1 before Linux 5.14
  int judgeGroups_ = -1;  // the judge's /proc/self/cgroup
};

}  // namespace tessor
