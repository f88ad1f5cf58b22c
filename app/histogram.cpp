/*
 * Counts durations in a fixed array of buckets, one per microsecond below the linear bound and
 * then buckets whose edges grow by a thousandth. It answers nearest-rank percentiles by walking
 * the counts. The edge table is built at compile time. Add finds a value's bucket by binary search
 * over it, and PercentileUs reports the bucket's top, capped by the largest value added.
 */
#include "app/histogram.h"

#include <algorithm>

namespace {

// The lower edges of the buckets above the linear range, and one past the
// last: L_0 = 65536 us, L_b+1 = L_b + floor(L_b / 1000).
constexpr auto kLogLows = [] {
  std::array<std::uint64_t, MicrosecondHistogram::kLogBuckets + 1> lows{};
  std::uint64_t low = MicrosecondHistogram::kLinear;
  for (std::uint64_t& l : lows) {
    l = low;
    // E.g. 65536, 65601, 65666: each step adds floor(low / 1000).
    low += low / 1000;
  }
  return lows;
}();

}  // namespace

void MicrosecondHistogram::Clear() {
  counts_.fill(0);
  count_ = 0;
  maxUs_ = 0;
}

void MicrosecondHistogram::Add(std::int64_t ns) {
  const std::uint64_t us = RoundToUs(ns);
  std::size_t bucket;
  if (us < kLinear) {
    bucket = static_cast<std::size_t>(us);
  } else {
    const auto above = std::upper_bound(kLogLows.begin(), kLogLows.end(), us);
    const auto b = static_cast<std::size_t>(above - kLogLows.begin()) - 1;
    // A value at or past the last edge falls into the last bucket, as upper_bound then returns
    // end.
    bucket = static_cast<std::size_t>(kLinear) + std::min(b, kLogBuckets - 1);
  }
  ++counts_[bucket];
  ++count_;
  maxUs_ = std::max(maxUs_, us);
}

std::uint64_t MicrosecondHistogram::PercentileUs(std::uint64_t num, std::uint64_t den) const {
  // Integer ceil(num / den * n): 0.99 * 100 must be rank 99, not 100.
  const std::uint64_t rank = std::max<std::uint64_t>(1, (num * count_ + den - 1) / den);
  std::uint64_t seen = 0;
  for (std::size_t bucket = 0; bucket < counts_.size(); ++bucket) {
    seen += counts_[bucket];
    if (seen < rank) continue;
    std::uint64_t highest;
    if (bucket < kLinear) {
      highest = bucket;
    } else {
      // The next edge minus one is the bucket's top; e.g. the bucket starting at 65536 reports
      // 65600.
      highest = kLogLows[bucket - static_cast<std::size_t>(kLinear) + 1] - 1;
    }
    return std::min(highest, maxUs_);
  }
  return maxUs_;
}
