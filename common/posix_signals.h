#pragma once

// The POSIX signal handling that the judge and the tools share: the check for a signal ignored
// at start, a wait for a blocked signal until a deadline, and ending by a signal.

#include <signal.h>

#include <chrono>
#include <optional>

namespace tessor::posix {

// Whether the signal's action is to ignore it. Asked before the program changes that action, it
// tells what the caller chose (nohup, a background job of a script), which a program that stops
// its children on that signal must respect: it stays ignored, for the program and its children.
bool isIgnored(int signal);

// What waitForSignal returns besides a signal.
inline constexpr int kDeadlinePassed = 0;
inline constexpr int kWaitInterrupted = -1;

// Waits for one of the signals of `set`, which the caller keeps blocked, so that a signal that
// came between the caller's last look and this wait is not lost. Returns the signal;
// kDeadlinePassed once the deadline has passed (at once when it has passed already; without a
// deadline the wait has none); kWaitInterrupted when the handler of some other signal cut the
// wait short, and the caller then looks again.
int waitForSignal(const sigset_t& set,
                  std::optional<std::chrono::steady_clock::time_point> deadline);

// One pending signal of `set` taken without waiting: the signal, kDeadlinePassed when none is
// pending, kWaitInterrupted as above.
int takePendingSignal(const sigset_t& set);

// Ends the process by the signal with its default action, as if the signal had not been handled:
// the caller sees the same wait status as for a process that never handled it.
[[noreturn]] void endBySignal(int signal);

}  // namespace tessor::posix
