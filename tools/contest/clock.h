#pragma once

// The contest's clock: seconds since 1970, as every time in its database and pages is kept.

#include <cstdint>
#include <ctime>

namespace tessor::contest {

inline std::int64_t secondsNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace tessor::contest
