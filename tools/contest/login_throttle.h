#pragma once

// Failed log-ins by login and by the visitor's address: after a few for one login from one
// address in a short time, that login is refused there for a while, and so is every login from
// an address that has failed too often on any; passwords cannot be guessed at the server's speed,
// nor one password tried on every login. The owner of a login, from its own address, is never
// refused for a guesser's failures. Kept in the server's memory; a restart forgets it, which
// costs a guesser more than it gains.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tessor::contest {

class LoginThrottle {
 public:
  static constexpr int kFailuresAllowed = 5;  // for one login from one address
  // From one address on any logins: a school behind one router still has room for typing errors.
  static constexpr int kAddressFailuresAllowed = 20;
  static constexpr std::int64_t kWindowSeconds = 300;  // the failures counted are this recent
  static constexpr std::int64_t kLockSeconds = 60;     // the refusal after too many

  // Whether a log-in of this login from this address may be tried now.
  bool allows(const std::string& login, const std::string& address, std::int64_t now);
  void noteFailure(const std::string& login, const std::string& address, std::int64_t now);
  void noteSuccess(const std::string& login, const std::string& address);

 private:
  struct Record {
    int failures = 0;
    std::int64_t firstFailure = 0;
    std::int64_t lockedUntil = 0;
  };
  static bool unlocked(const std::map<std::string, Record>& records, const std::string& key,
                       std::int64_t now);
  static void count(std::map<std::string, Record>& records, const std::string& key, int allowed,
                    std::int64_t now);

  std::mutex mutex_;
  std::map<std::string, Record> byLoginAtAddress_;  // "address\nlogin": an address has no newline
  std::map<std::string, Record> byAddress_;
};

}  // namespace tessor::contest
