/*
 * Judges frame pacing figures into one PACING word with a reason, and writes the report --timing
 * prints. FormatPacingReport writes the refresh, vblank, interval, lows and present-to-display
 * lines, the GPU line when GPU time was measured, and ends with the line built from PacingWord, so
 * the report's word matches the one a case records from the same figures. Every line goes into one
 * caller buffer at a running offset clamped to size - 1, so a full buffer truncates later lines
 * yet stays terminated.
 */
#include "app/pacing_report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "app/histogram.h"
#include "app/run_constants.h"
#include "app/time_text.h"

namespace {

// x nanoseconds (not negative) as whole microseconds, rounded half up.
std::uint64_t RoundToUs(double ns) {
  // The negated test also turns NaN into 0. Example: 16666.7 ns is 16.6667 + 0.5, floored to 17
  // us.
  if (!(ns > 0)) return 0;
  return static_cast<std::uint64_t>(std::floor(ns / 1000.0 + 0.5));
}

// Text of a figure in milliseconds, for the report's %s fields.
struct Ms {
  char text[32];
  // PutMillisecondsOfUs returns the end of what it wrote, where the terminator goes.
  explicit Ms(std::uint64_t us) { *PutMillisecondsOfUs(text, us) = '\0'; }
};

// The GPU time line: the frame is the period T, the spare T - p99 (negative
// when the GPU takes longer than a frame).
std::size_t PutGpuLine(const PacingFigures& f, char* out, std::size_t size, std::size_t used) {
  int written = 0;
  if (f.gpuCount == 0) {
    written = std::snprintf(out + used, size - used, "TIMING gpu ms: n/a\n");
  } else {
    // The percentiles are already microseconds; only the maximum is in nanoseconds and needs
    // rounding.
    const Ms p50(f.gpuP50Us), p99(f.gpuP99Us), max(RoundToUs(f.gpuMaxNs));
    char frame[32] = "n/a";
    char spare[32] = "n/a";
    if (f.periodNs > 0) {
      *PutMillisecondsOfUs(frame, RoundToUs(f.periodNs)) = '\0';
      // The spare is worked in nanoseconds: a 90 Hz period of 11111111 ns less a p99 of 9000 us
      // gives 2111111 ns; a p99 of 12000 us gives -888889 ns.
      const auto periodNs = static_cast<std::int64_t>(std::llround(f.periodNs));
      *PutMilliseconds(spare, periodNs - static_cast<std::int64_t>(f.gpuP99Us) * 1000) = '\0';
    }
    written = std::snprintf(out + used, size - used,
                            "TIMING gpu ms: p50 %s p99 %s max %s, frame %s, spare p99 %s\n",
                            p50.text, p99.text, max.text, frame, spare);
  }
  // The same clamp as FormatPacingReport's add, so used never passes the terminator.
  if (written > 0) used = std::min(size - 1, used + static_cast<std::size_t>(written));
  return used;
}

}  // namespace

// The checks run in a fixed order and the first that matches wins: a run that froze and also
// missed vblanks is FAIL, not JUDDER.
const char* PacingWord(const PacingFigures& f, char* reason, std::size_t size) {
  if (!f.waited) {
    std::snprintf(reason, size, "no present-waitable");
    return "UNKNOWN";
  }
  if (f.displayed == 0) {
    std::snprintf(reason, size, "no frame displayed");
    return "FAIL";
  }
  // Unpaced when the median interval spans zero vblanks, or, with no mode rate to compare, when
  // the median is below kUnpacedMedianUs; both need at least one interval.
  if (f.intervals > 0 && (f.medianKZero || (!f.modeRate && f.p50Us < kUnpacedMedianUs))) {
    const Ms median(f.p50Us);
    if (f.modeRate) {
      const Ms period(RoundToUs(f.periodNs));
      std::snprintf(reason, size, "median interval %s ms, mode period %s ms", median.text,
                    period.text);
    } else {
      std::snprintf(reason, size, "median interval %s ms, mode period n/a ms", median.text);
    }
    return "UNPACED";
  }
  if (f.longestRun >= kFreezeVblanks) {
    std::snprintf(reason, size, "display froze for %llu vblanks",
                  static_cast<unsigned long long>(f.longestRun));
    return "FAIL";
  }
  if (f.missed > 0 || f.dropped > 0) {
    std::snprintf(reason, size, "%llu missed vblanks, %llu dropped frames, in %llu seconds",
                  static_cast<unsigned long long>(f.missed),
                  static_cast<unsigned long long>(f.dropped),
                  static_cast<unsigned long long>(f.judderSeconds));
    return "JUDDER";
  }
  // Reached only with nothing missed or dropped; a single displayed frame leaves UNKNOWN rather
  // than PASS.
  if (f.displayed < 2) {
    std::snprintf(reason, size, "one frame displayed");
    return "UNKNOWN";
  }
  // Off-rate needs both a mode rate and a measured rate, and a ppm deviation beyond kOffRatePpm in
  // either direction.
  if (f.modeRate && f.measured && std::fabs(f.ppm) > kOffRatePpm) {
    std::snprintf(reason, size, "measured %.3f Hz, mode %.3f Hz", f.measuredHz, f.modeHz);
    return "OFF-RATE";
  }
  std::snprintf(reason, size, "every vblank had a new frame");
  return "PASS";
}

std::size_t FormatPacingReport(const PacingFigures& f, char* out, std::size_t size) {
  std::size_t used = 0;
  auto add = [&](int written) {
    if (written > 0) used = std::min(size - 1, used + static_cast<std::size_t>(written));
  };
  auto room = [&] { return size - used; };

  // One of four refresh lines, by which of the mode rate and the measured rate exist.
  if (f.modeRate && f.measured) {
    // The sign follows the unrounded value: -0 for a small negative.
    char ppm[48];
    std::snprintf(ppm, sizeof ppm, "%c%.0f", f.ppm < 0 ? '-' : '+', std::fabs(f.ppm));
    add(std::snprintf(out + used, room(),
                      "TIMING refresh: mode %.3f Hz, measured %.3f Hz (%s ppm)\n", f.modeHz,
                      f.measuredHz, ppm));
  } else if (f.modeRate) {
    add(std::snprintf(out + used, room(), "TIMING refresh: mode %.3f Hz, measured n/a\n",
                      f.modeHz));
  } else if (f.measured) {
    add(std::snprintf(out + used, room(), "TIMING refresh: mode n/a, measured %.3f Hz\n",
                      f.measuredHz));
  } else {
    add(std::snprintf(out + used, room(), "TIMING refresh: mode n/a, measured n/a\n"));
  }

  // Zero vblanks gives 0 % instead of dividing by zero; 5 missed of 1000 gives 0.50 %.
  const double missedPercent =
      f.vblanks > 0 ? static_cast<double>(f.missed) * 100.0 / static_cast<double>(f.vblanks) : 0.0;
  add(std::snprintf(
      out + used, room(),
      "TIMING vblanks: %llu, missed %llu (%.2f %%), late frames %llu, dropped frames "
      "%llu, longest run %llu, judder seconds %llu\n",
      static_cast<unsigned long long>(f.vblanks), static_cast<unsigned long long>(f.missed),
      missedPercent, static_cast<unsigned long long>(f.lateFrames),
      static_cast<unsigned long long>(f.dropped), static_cast<unsigned long long>(f.longestRun),
      static_cast<unsigned long long>(f.judderSeconds)));

  if (f.intervals > 0) {
    const Ms min(f.minUs), p50(f.p50Us), p90(f.p90Us), p99(f.p99Us), p999(f.p999Us);
    const Ms max(RoundToUs(f.maxNs)), mean(RoundToUs(f.meanNs)), sd(RoundToUs(f.sdNs));
    add(std::snprintf(out + used, room(),
                      "TIMING intervals ms: min %s p50 %s p90 %s p99 %s p99.9 %s max %s at frame "
                      "%llu, mean %s sd %s\n",
                      min.text, p50.text, p90.text, p99.text, p999.text, max.text,
                      static_cast<unsigned long long>(f.maxFrame), mean.text, sd.text));
  } else {
    add(std::snprintf(out + used, room(), "TIMING intervals ms: n/a\n"));
  }

  // Lows are 1e6 over a percentile in microseconds: a p99 of 12500 us is 80.00 fps. Zero
  // percentiles print n/a instead of dividing by zero.
  if (f.intervals > 0 && f.p99Us > 0 && f.p999Us > 0) {
    add(std::snprintf(out + used, room(), "TIMING lows fps: 1%% %.2f, 0.1%% %.2f\n",
                      1e6 / static_cast<double>(f.p99Us), 1e6 / static_cast<double>(f.p999Us)));
  } else {
    add(std::snprintf(out + used, room(), "TIMING lows fps: n/a\n"));
  }

  if (f.toDisplayCount > 0) {
    const Ms p50(f.toDisplayP50Us), p99(f.toDisplayP99Us), max(RoundToUs(f.toDisplayMaxNs));
    add(std::snprintf(out + used, room(), "TIMING present to display ms: p50 %s p99 %s max %s\n",
                      p50.text, p99.text, max.text));
  } else {
    add(std::snprintf(out + used, room(), "TIMING present to display ms: n/a\n"));
  }

  // Six lines without GPU time, seven with it.
  if (f.gpuTimed) used = PutGpuLine(f, out, size, used);

  char reason[160];
  // The word is recomputed here so the report's PACING line agrees with RecordRan's pacingWord.
  const char* word = PacingWord(f, reason, sizeof reason);
  add(std::snprintf(out + used, room(), "PACING: %s (%s)\n", word, reason));
  return used;
}
