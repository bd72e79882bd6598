#pragma once

// The leaderboard's statistics: bootstrap intervals and the paired sign-flip test.

#include <cstdint>
#include <vector>

namespace tessor::tournament {

// The statistics of the leaderboard. Both draw their random numbers from a fixed seed with
// arithmetic of their own (not a library distribution, whose results differ between standard
// libraries), so the same results give the same page everywhere.

struct Interval {
  double low = 0;
  double high = 0;
};

// The 95 % confidence interval of the mean by the percentile bootstrap: the boards are drawn
// again with replacement, `resamples` times. One value gives a zero-width interval; none is not
// allowed. Above kLargeSample values the normal approximation is used, which is as good there
// and keeps a leaderboard of thousands of boards quick.
Interval bootstrapMeanInterval(const std::vector<double>& values, std::uint64_t seed,
                               int resamples = 2000);

// The two-sided p-value of a paired test that the mean of the differences (one per board both
// players played) is zero: a sign-flip permutation test, exact up to 16 boards, by 10000 random
// flips up to kLargeSample boards and by the normal approximation above. 1 when every difference
// is zero or there is none.
double pairedPValue(const std::vector<double>& differences, std::uint64_t seed);

inline constexpr std::size_t kLargeSample = 400;

// Below this a difference counts as significant.
inline constexpr double kSignificanceLevel = 0.05;

}  // namespace tessor::tournament
