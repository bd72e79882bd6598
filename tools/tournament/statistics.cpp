/*
 * Estimates how certain a mean is and whether paired differences could be chance. Both public
 * functions choose a method by sample size: above kLargeSample they use the mean and standard
 * deviation with normal-curve formulas and ignore the seed, otherwise they resample. Each call
 * that draws random numbers builds its own generator from the seed, so no state is shared between
 * calls.
 */
#include "tools/tournament/statistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessor::tournament {
namespace {

// SplitMix64: small, fast and fully specified, so every platform draws the same numbers.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform enough below n for n far under 2^64.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

double meanOf(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// Divides by n - 1, the sample form, so a single value has to return early or it would divide by
// zero.
double standardDeviationOf(const std::vector<double>& values, double mean) {
  if (values.size() < 2) return 0;
  double sum = 0;
  for (const double v : values) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / static_cast<double>(values.size() - 1));
}

// The two-sided p-value of a standard normal statistic.
double normalTwoSided(double z) { return std::erfc(std::fabs(z) / std::sqrt(2.0)); }

}  // namespace

Interval bootstrapMeanInterval(const std::vector<double>& values, std::uint64_t seed,
                               int resamples) {
  const std::size_t n = values.size();
  const double mean = meanOf(values);
  if (n > kLargeSample) {
    const double half =
        1.96 * standardDeviationOf(values, mean) / std::sqrt(static_cast<double>(n));
    return {mean - half, mean + half};
  }
  Random random(seed);
  std::vector<double> means(static_cast<std::size_t>(resamples));
  for (double& m : means) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += values[random.below(n)];
    m = sum / static_cast<double>(n);
  }
  std::sort(means.begin(), means.end());
  // Picks from the sorted means by rounding the position down: with 2000 resamples, 0.025 * 1999 =
  // 49.975 gives index 49 and 0.975 gives index 1949.
  const auto at = [&](double fraction) {
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(means.size() - 1));
    return means[index];
  };
  return {at(0.025), at(0.975)};
}

double pairedPValue(const std::vector<double>& differences, std::uint64_t seed) {
  const std::size_t n = differences.size();
  if (std::all_of(differences.begin(), differences.end(), [](double d) { return d == 0; })) {
    return 1;
  }
  double observed = 0;
  for (const double d : differences) observed += d;
  observed = std::fabs(observed);
  // Sums within a rounding error of the observed one count as reaching it.
  const double tolerance = 1e-9 * (1 + observed);
  if (n > kLargeSample) {
    const double mean = meanOf(differences);
    const double spread =
        standardDeviationOf(differences, mean) / std::sqrt(static_cast<double>(n));
    // Not all differences are zero here, so no spread means they all share one nonzero value;
    // returning 0 avoids dividing by zero.
    return spread == 0 ? 0 : normalTwoSided(mean / spread);
  }
  if (n <= 16) {
    std::uint64_t reaching = 0;
    const std::uint64_t all = 1ULL << n;
    // Bit i of signs negates difference i, so the loop covers every arrangement, at most 65536.
    // For {1, 2} the sums are 3, 1, -1 and -3; two of the four reach the observed 3, giving 0.5.
    for (std::uint64_t signs = 0; signs < all; ++signs) {
      double sum = 0;
      for (std::size_t i = 0; i < n; ++i)
        sum += (signs >> i & 1) ? -differences[i] : differences[i];
      reaching += std::fabs(sum) >= observed - tolerance;
    }
    return static_cast<double>(reaching) / static_cast<double>(all);
  }
  constexpr int kFlips = 10000;
  Random random(seed);
  int reaching = 0;
  for (int f = 0; f < kFlips; ++f) {
    double sum = 0;
    // One draw supplies the signs of up to 64 differences: 100 differences take two draws per
    // flip, the second using only 36 of its bits.
    for (std::size_t i = 0; i < n; i += 64) {
      const std::uint64_t bits = random.next();
      for (std::size_t j = i; j < n && j < i + 64; ++j) {
        sum += (bits >> (j - i) & 1) ? -differences[j] : differences[j];
      }
    }
    reaching += std::fabs(sum) >= observed - tolerance;
  }
  // Counting the observed arrangement as one of the draws keeps the estimate above zero.
  return (reaching + 1.0) / (kFlips + 1.0);
}

}  // namespace tessor::tournament
