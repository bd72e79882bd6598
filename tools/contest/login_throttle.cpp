#include "tools/contest/login_throttle.h"

namespace tessor::contest {
namespace {

std::string loginAt(const std::string& login, const std::string& address) {
  return address + "\n" + login;
}

}  // namespace

bool LoginThrottle::unlocked(const std::map<std::string, Record>& records, const std::string& key,
                             std::int64_t now) {
  const auto found = records.find(key);
  return found == records.end() || found->second.lockedUntil <= now;
}

void LoginThrottle::count(std::map<std::string, Record>& records, const std::string& key,
                          int allowed, std::int64_t now) {
  // Logins that do not exist are counted too; the map is bounded by dropping what is stale.
  if (records.size() > 100000) records.clear();
  Record& record = records[key];
  if (now - record.firstFailure > kWindowSeconds) record = Record{0, now, 0};
  record.failures += 1;
  if (record.failures >= allowed) {
    record.lockedUntil = now + kLockSeconds;
    record.failures = 0;
    record.firstFailure = now;
  }
}

bool LoginThrottle::allows(const std::string& login, const std::string& address, std::int64_t now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return unlocked(byAddress_, address, now) &&
         unlocked(byLoginAtAddress_, loginAt(login, address), now);
}

void LoginThrottle::noteFailure(const std::string& login, const std::string& address,
                                std::int64_t now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  count(byLoginAtAddress_, loginAt(login, address), kFailuresAllowed, now);
  count(byAddress_, address, kAddressFailuresAllowed, now);
}

void LoginThrottle::noteSuccess(const std::string& login, const std::string& address) {
  const std::lock_guard<std::mutex> lock(mutex_);
  byLoginAtAddress_.erase(loginAt(login, address));
}

}  // namespace tessor::contest
