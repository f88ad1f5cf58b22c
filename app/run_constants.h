// The numbers the run chooses its mode by and judges it by, named once.
#pragma once

#include <cstdint>

// A refresh rate counts only above 1 Hz: a mode with a zero denominator or a
// rate of 1 Hz or less has none.
constexpr bool HasUsableRate(double hz) { return hz > 1.0; }

// The mode score: pixels, less kScorePerHzAway per hertz away from
// kPreferredRefreshHz, plus kPreferredFormatBonus for kPreferredModeFormat
// (which so wins a tie). Without --mode, only a mode scoring above
// kUnusableScore is chosen.
constexpr double kPreferredRefreshHz = 75.0;
constexpr double kScorePerHzAway = 10000.0;
constexpr std::int32_t kPreferredModeFormat = 22;
constexpr double kPreferredFormatBonus = 1.0;
constexpr double kUnusableScore = -1.0;

// The verdict: PASS when no present failed and the rate is above
// kPassShareOfTarget of the mode's rate, or of kTargetWithoutRateHz for a
// mode without one.
constexpr double kTargetWithoutRateHz = 75.0;
constexpr double kPassShareOfTarget = 0.93;

// The PACING word: a freeze anyone sees, a rate off the mode's, and (for a
// mode without a rate) a median interval too short to be paced to vblank.
constexpr std::uint64_t kFreezeVblanks = 3;
constexpr double kOffRatePpm = 5000.0;  // 0.5 %
constexpr std::uint64_t kUnpacedMedianUs = 2000;
