// A histogram of durations in whole microseconds, of fixed size, for the
// frame pacing statistics' percentiles. Nothing here allocates.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>

// Nanoseconds as whole microseconds, rounded half up; 0 for no time or less.
constexpr std::uint64_t RoundToUs(std::int64_t ns) {
  if (ns <= 0) return 0;
  return (static_cast<std::uint64_t>(ns) + 500) / 1000;
}

// Buckets above the linear range: bucket b holds [L_b, L_b+1) microseconds
// with L_0 = 65536 and L_b+1 = L_b + floor(L_b / 1000), up to the largest
// value a signed 64-bit nanosecond count rounds to.
constexpr std::uint64_t kHistogramLinearUs = 65536;
constexpr std::uint64_t kHistogramLargestUs = (static_cast<std::uint64_t>(INT64_MAX) + 500) / 1000;
constexpr std::size_t CountLogBuckets() {
  std::size_t n = 0;
  for (std::uint64_t low = kHistogramLinearUs; low <= kHistogramLargestUs; low += low / 1000) ++n;
  return n;
}

// Values in whole microseconds, rounded half up from nanoseconds: one bucket
// per microsecond below 65.536 ms, buckets 0.1 % wide above.
class MicrosecondHistogram {
 public:
  static constexpr std::uint64_t kLinear = kHistogramLinearUs;
  static constexpr std::size_t kLogBuckets = CountLogBuckets();

  void Clear();
  void Add(std::int64_t ns);
  std::uint64_t Count() const { return count_; }
  // The nearest-rank value of rank ceil(num / den * n), in microseconds: the
  // highest value its bucket stands for, no higher than the largest value
  // added. Count() must not be 0.
  std::uint64_t PercentileUs(std::uint64_t num, std::uint64_t den) const;

 private:
  std::array<std::uint64_t, kLinear + kLogBuckets> counts_{};
  std::uint64_t count_ = 0;
  std::uint64_t maxUs_ = 0;
};
