/*
 * Takes blocked signals synchronously instead of through handlers, and reads or resets a signal's
 * action with sigaction. Both sigtimedwait calls share one translation of the result into the
 * header's codes.
 */
#include "common/posix_signals.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace tessor::posix {

bool isIgnored(int signal) {
  // A null new action only queries; a failed query counts as not ignored.
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

namespace {

// Reads errno, so it must run straight after the failed wait; EAGAIN means the timeout ran out.
int waitResult(int signal) {
  if (signal > 0) return signal;
  return errno == EAGAIN ? kDeadlinePassed : kWaitInterrupted;
}

}  // namespace

int waitForSignal(const sigset_t& set,
                  std::optional<std::chrono::steady_clock::time_point> deadline) {
  siginfo_t info;
  if (!deadline) {
    const int signal = sigwaitinfo(&set, &info);
    return signal > 0 ? signal : kWaitInterrupted;
  }
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        *deadline - std::chrono::steady_clock::now())
                        .count();
  if (left <= 0) return kDeadlinePassed;
  timespec timeout{};
  // tv_nsec must stay below one second: 1.5 s left becomes 1 and 500,000,000.
  timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
  timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
  return waitResult(sigtimedwait(&set, &info, &timeout));
}

int takePendingSignal(const sigset_t& set) {
  siginfo_t info;
  const timespec noWait{};
  return waitResult(sigtimedwait(&set, &info, &noWait));
}

void endBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // Unblocked only after the default action is in place, or a pending instance would run the old
  // handler; while blocked, the raised signal would merely stay pending.
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);  // not reached for a signal whose default action ends a process
}

}  // namespace tessor::posix
