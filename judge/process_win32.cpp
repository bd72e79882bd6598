#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "judge/process.h"

// One command at a time per process: the console control handler and its event are shared by
// every thread.
//
// The command processor is started suspended and put into a Job Object of its own before it runs,
// so every process it starts belongs to that job from its first instruction on, and stopping the
// job reaches the whole tree, also the processes whose parents have already gone. The job is made
// to kill its processes when its last handle closes: if the judge itself is ended in any way,
// the tree goes with it.
//
// Windows has no signal that asks every process of a job to end politely, so a command is always
// stopped at once (TerminateJobObject) and limits.terminateGraceMs plays no part here.

namespace tessor {
namespace {

using Clock = std::chrono::steady_clock;

// The exit status of every process that the judge stops, as Windows gives to one that Ctrl-C
// ended.
constexpr UINT kStoppedExitCode = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// TerminateJobObject returns before the processes are gone; they go within milliseconds unless
// one is stuck in a driver, and no wait helps then.
constexpr std::int64_t kJobEmptyTimeoutMs = 5000;
constexpr DWORD kJobPollMs = 5;

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

std::int64_t wholeMs(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Set by the console control handler, which the system runs on a thread of its own. The event
// lives as long as the process and is never closed, so a handler still running while the judge
// unregisters it cannot touch a closed handle.
HANDLE interruptedEvent() {
  static const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Ctrl-C and Ctrl-Break are the judge's SIGINT: the waiting thread stops the command's tree and
// the turn goes on. Closing the console, logging off and shutting down are left to the next
// handler, which ends the judge; the job's processes end with it.
BOOL WINAPI onConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    SetEvent(interruptedEvent());
    return TRUE;
  }
  return FALSE;
}

// Returns no job when Windows refuses one; the command then still runs, but only the command
// processor itself can be stopped.
OwnedHandle createJob() {
  OwnedHandle job(CreateJobObjectA(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  // A crashing player must end at once instead of waiting in an error report dialog until the
  // judge stops it for being slow.
  info.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) {
    job.reset();
  }
  return job;
}

// %ComSpec%, as std::system uses it, or else cmd.exe from the system folder. A bare "cmd.exe"
// would be looked for in the current directory first, which is the player's.
std::string commandProcessorPath() {
  char buffer[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("ComSpec", buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) return std::string(buffer, length);
  length = GetSystemDirectoryA(buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) return std::string(buffer, length) + "\\cmd.exe";
  return "cmd.exe";
}

std::string commandProcessorLine(const std::string& processor, const std::string& commandLine) {
  const bool needsQuotes = processor.find(' ') != std::string::npos;
  const std::string program = needsQuotes ? '"' + processor + '"' : processor;
  return program + " /c " + commandLine;
}

// Starts "cmd.exe /c COMMAND" inside the job. The handles are inherited as std::system lets them
// be, so the player shares the judge's console and standard streams. Returns no process when the
// command processor could not be started; a process that could not be put into the job is run
// without one, and job is reset then.
OwnedHandle startCommandProcessor(const std::string& commandLine, OwnedHandle& job) {
  const std::string processor = commandProcessorPath();
  std::string line = commandProcessorLine(processor, commandLine);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(processor.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                      nullptr, nullptr, &startup, &started)) {
    return OwnedHandle();
  }
  OwnedHandle process(started.hProcess);
  const OwnedHandle thread(started.hThread);
  if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
  ResumeThread(thread.get());
  return process;
}

bool jobEmpty(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                 nullptr)) {
    return true;
  }
  return info.ActiveProcesses == 0;
}

// Stops every process of the job, or the command processor alone without a job, and returns once
// the command processor has gone.
void stopCommand(HANDLE job, HANDLE process) {
  if (job != nullptr) {
    TerminateJobObject(job, kStoppedExitCode);
  } else {
    TerminateProcess(process, kStoppedExitCode);
  }
  WaitForSingleObject(process, INFINITE);
}

// Stops whatever of the job still runs and waits until it has gone, so that none of it can still
// write an answer or hold a file of the judge open. Stopping again on every look reaches a process
// that was being created while the job was stopped.
void stopLeftovers(HANDLE job) {
  const auto giveUpAt = Clock::now() + std::chrono::milliseconds(kJobEmptyTimeoutMs);
  for (;;) {
    TerminateJobObject(job, kStoppedExitCode);
    if (jobEmpty(job) || Clock::now() >= giveUpAt) return;
    Sleep(kJobPollMs);
  }
}

DWORD msUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // Stays below INFINITE (0xFFFFFFFF), which WaitForMultipleObjects would wait for ever on.
  constexpr std::int64_t kLongestWaitMs = 0x7FFFFFFF;
  return static_cast<DWORD>(left < kLongestWaitMs ? left : kLongestWaitMs);
}

// Waits until the command processor ends, Ctrl-C or Ctrl-Break reaches the judge, or the stop
// deadline passes; in the last two cases the command is stopped. Processes of the job still
// running after the command processor ended are stopped as well: nothing a player started
// outlives its turn.
CommandResult followCommand(HANDLE process, HANDLE job, Clock::time_point start,
                            const CommandLimits& limits) {
  CommandResult result;
  const auto deadline = start + std::chrono::milliseconds(limits.stopAfterMs);
  const HANDLE waits[] = {process, interruptedEvent()};
  const DWORD waitCount = waits[1] != nullptr ? 2 : 1;
  for (;;) {
    const DWORD woken = WaitForMultipleObjects(waitCount, waits, FALSE, msUntil(deadline));
    if (woken == WAIT_OBJECT_0) break;
    if (woken == WAIT_TIMEOUT && Clock::now() < deadline) continue;
    // The deadline passed, Ctrl-C came, or waiting failed: in each case the command must go.
    result.stoppedByJudge = woken == WAIT_TIMEOUT;
    stopCommand(job, process);
    break;
  }
  result.elapsedMs = wholeMs(Clock::now() - start);
  if (job != nullptr) stopLeftovers(job);
  return result;
}

}  // namespace

// Windows has neither closed standard handles that a later file could take the place of nor a
// signal for a file size limit, so there is nothing to prepare.
void prepareJudgeProcess() {}

CommandResult runCommand(const std::string& commandLine, const CommandLimits& limits,
                         const CommandEnded& onEnded) {
  ResetEvent(interruptedEvent());
  SetConsoleCtrlHandler(onConsoleControl, TRUE);

  OwnedHandle job = createJob();
  CommandResult result;
  const auto start = Clock::now();
  const OwnedHandle process = startCommandProcessor(commandLine, job);
  if (!process) {
    // The match loop finds no answer file and deals with it as with any failed command.
    result.elapsedMs = wholeMs(Clock::now() - start);
  } else {
    result = followCommand(process.get(), job.get(), start, limits);
  }

  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  // The job's leftovers are stopped at once, with no grace in which they could answer, so the
  // answer can be read after them.
  if (onEnded) onEnded(result);
  return result;
}

}  // namespace tessor
