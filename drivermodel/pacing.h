// Scan-out timing of a direct-mode display.
#pragma once

#include <cstdint>

namespace sim::driver {

// Vblank n of a display whose mode was set at originNs falls at
// originNs + floor(n * 1e9 * denominator / numerator) ns, computed exactly. A
// rate with a zero numerator or denominator scans out at 60 Hz.

// The index of the first vblank strictly after tNs (0 when tNs is before the
// origin: vblank 0 is the mode set itself).
std::uint64_t FirstVblankIndexAfter(std::int64_t originNs, std::int64_t tNs,
                                    std::uint32_t numerator, std::uint32_t denominator);
// The time of vblank n; the largest time when it is past what 64 bits hold.
std::int64_t VblankTimeNs(std::int64_t originNs, std::uint64_t n, std::uint32_t numerator,
                          std::uint32_t denominator);
// The time of the first vblank strictly after tNs.
std::int64_t FirstVblankAfterNs(std::int64_t originNs, std::int64_t tNs, std::uint32_t numerator,
                                std::uint32_t denominator);

}  // namespace sim::driver
