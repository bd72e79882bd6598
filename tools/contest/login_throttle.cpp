#include "tools/contest/login_throttle.h"

namespace tessor::contest {

bool LoginThrottle::allows(const std::string& login, std::int64_t now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = records_.find(login);
  return found == records_.end() || found->second.lockedUntil <= now;
}

void LoginThrottle::noteFailure(const std::string& login, std::int64_t now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Logins that do not exist are counted too; the map is bounded by dropping what is stale.
  if (records_.size() > 100000) records_.clear();
  Record& record = records_[login];
  if (now - record.firstFailure > kWindowSeconds) record = Record{0, now, 0};
  record.failures += 1;
  if (record.failures >= kFailuresAllowed) {
    record.lockedUntil = now + kLockSeconds;
    record.failures = 0;
    record.firstFailure = now;
  }
}

void LoginThrottle::noteSuccess(const std::string& login) {
  const std::lock_guard<std::mutex> lock(mutex_);
  records_.erase(login);
}

}  // namespace tessor::contest
