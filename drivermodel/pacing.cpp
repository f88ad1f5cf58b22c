/*
 * Maps vblank indices to nanosecond times and back for a display whose mode was set at originNs,
 * using exact integer arithmetic. FirstVblankAfterNs chains the two directions: it finds the
 * index, then converts it to a time.
 */
#include "drivermodel/pacing.h"

#include <limits>

namespace sim::driver {
namespace {

// Products of a 64-bit time and a 32-bit rate need more than 64 bits.
__extension__ using U128 = unsigned __int128;

constexpr std::uint64_t kNsPerSecond = 1000000000u;

// Each function applies this, so both directions agree on the same 60 Hz fallback and never divide
// by zero.
void Normalise(std::uint32_t& numerator, std::uint32_t& denominator) {
  if (numerator == 0 || denominator == 0) {
    numerator = 60;
    denominator = 1;
  }
}

}  // namespace

std::uint64_t FirstVblankIndexAfter(std::int64_t originNs, std::int64_t tNs,
                                    std::uint32_t numerator, std::uint32_t denominator) {
  Normalise(numerator, denominator);
  if (tNs < originNs) return 0;
  const U128 sinceOrigin = static_cast<U128>(static_cast<std::uint64_t>(tNs - originNs));
  const U128 periodNumerator = static_cast<U128>(kNsPerSecond) * denominator;  // per numerator
  // Smallest n with floor(n * P / num) > d, i.e. n * P >= (d + 1) * num.
  const U128 needed = (sinceOrigin + 1) * numerator;
  // At 60/1 with tNs − originNs = 16,666,666: needed = 16,666,667 × 60 = 1,000,000,020, and the
  // ceiling over 1e9 gives n = 2, because vblank 1 falls exactly at 16,666,666, which is not
  // strictly after.
  return static_cast<std::uint64_t>((needed + periodNumerator - 1) / periodNumerator);
}

std::int64_t VblankTimeNs(std::int64_t originNs, std::uint64_t n, std::uint32_t numerator,
                          std::uint32_t denominator) {
  Normalise(numerator, denominator);
  const U128 periodNumerator = static_cast<U128>(kNsPerSecond) * denominator;
  // Floor division: at 144/1, n = 1 gives 6,944,444 ns.
  const U128 offset = static_cast<U128>(n) * periodNumerator / numerator;
  // Compares offset with the room left above originNs instead of forming the sum.
  const U128 limit = static_cast<U128>(std::numeric_limits<std::int64_t>::max() - originNs);
  if (offset > limit) return std::numeric_limits<std::int64_t>::max();
  return originNs + static_cast<std::int64_t>(offset);
}

std::int64_t FirstVblankAfterNs(std::int64_t originNs, std::int64_t tNs, std::uint32_t numerator,
                                std::uint32_t denominator) {
  return VblankTimeNs(originNs, FirstVblankIndexAfter(originNs, tNs, numerator, denominator),
                      numerator, denominator);
}

}  // namespace sim::driver
