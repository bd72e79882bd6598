#pragma once

// Failed log-ins by login: after a few in a short time the login is refused for a while, so that
// passwords cannot be guessed at the server's speed. Kept in the server's memory; a restart
// forgets it, which costs a guesser more than it gains.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tessor::contest {

class LoginThrottle {
 public:
  static constexpr int kFailuresAllowed = 5;
  static constexpr std::int64_t kWindowSeconds = 300;  // the failures counted are this recent
  static constexpr std::int64_t kLockSeconds = 60;     // the refusal after too many

  // Whether a log-in of this login may be tried now.
  bool allows(const std::string& login, std::int64_t now);
  void noteFailure(const std::string& login, std::int64_t now);
  void noteSuccess(const std::string& login);

 private:
  struct Record {
    int failures = 0;
    std::int64_t firstFailure = 0;
    std::int64_t lockedUntil = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Record> records_;
};

}  // namespace tessor::contest
