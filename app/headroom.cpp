/*
 * Keeps the books of the --headroom bisection and formats its text. The search holds a passing and
 * a failing copy count, and Next proposes the midpoint or ends the search. AddTrial stores each
 * finished trial's PACING word and GPU p99, narrows the bounds through Judge and tracks the
 * largest passing count. The first trial always runs with 0 copies and sets the mode and period
 * the summary uses. The formatters return the bytes written, capped to the buffer.
 */
#include "app/headroom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/gpu_load.h"
#include "app/histogram.h"
#include "app/pacing_report.h"
#include "app/time_text.h"

namespace {

bool Passes(const char* word) { return std::strcmp(word, "PASS") == 0; }

// A trial's GPU p99 in milliseconds, n/a without one.
struct GpuText {
  char text[32] = "n/a";
  explicit GpuText(const HeadroomTrial& trial) {
    if (trial.hasGpu) *PutMillisecondsOfUs(text, trial.gpuP99Us) = '\0';
  }
};

// snprintf returns the length it wanted. This clamps that to what fit before the terminator, and
// gives 0 on error or with an empty buffer; e.g. 80 wanted into 64 bytes gives 63.
std::size_t Written(int written, std::size_t size) {
  if (written <= 0 || size == 0) return 0;
  return std::min(size - 1, static_cast<std::size_t>(written));
}

}  // namespace

HeadroomSearch::HeadroomSearch(double copyMs, double periodNs) {
  // Starts one above the bound, so the bound itself can still be tried when copyMs or the period
  // is unusable.
  fail_ = kMaxLoadCopies + 1;
  if (!(copyMs > 0.0) || !(periodNs > 0.0)) return;
  // The smallest count whose calibrated time exceeds the period.
  const double over = std::floor(periodNs / 1e6 / copyMs) + 1.0;
  if (over < static_cast<double>(fail_)) fail_ = static_cast<std::uint32_t>(over);
}

bool HeadroomSearch::Next(const HeadroomResult& result, std::uint32_t* copies) const {
  if (result.trialCount == 0) {
    *copies = 0;
    // With no trial yet, the next one runs unloaded unless Ctrl-C came first.
    return !result.interrupted;
  }
  if (result.interrupted || result.trialCount >= kMaxHeadroomTrials) return false;
  // A failing unloaded trial leaves nothing to search, and adjacent bounds mean the largest
  // passing count is found.
  if (!Passes(result.trials[0].word) || fail_ - pass_ <= 1) return false;
  *copies = pass_ + (fail_ - pass_) / 2;
  return true;
}

void HeadroomSearch::Judge(bool passed, std::uint32_t copies) {
  if (passed) {
    pass_ = std::max(pass_, copies);
  } else {
    fail_ = std::min(fail_, copies);
  }
}

void AddTrial(HeadroomResult& result, HeadroomSearch& search, const PacingFigures& figures,
              std::uint32_t copies) {
  if (result.trialCount >= kMaxHeadroomTrials) return;
  const std::uint32_t index = result.trialCount++;
  HeadroomTrial& trial = result.trials[index];
  char reason[160];
  trial.copies = copies;
  trial.word = PacingWord(figures, reason, sizeof reason);
  trial.hasGpu = figures.gpuCount > 0;
  trial.gpuP99Us = figures.gpuP99Us;
  if (index == 0) {
    result.modeHz = figures.modeHz;
    result.periodNs = figures.periodNs;
  }
  const bool passed = Passes(trial.word);
  search.Judge(passed, copies);
  // With >=, a later trial of an equal count replaces the earlier one as best.
  if (passed && (result.best < 0 || copies >= result.trials[result.best].copies)) {
    result.best = static_cast<std::int32_t>(index);
    // The midpoint stays below fail_, which is at most one above the bound, so copies never exceed
    // kMaxLoadCopies and atLeast means the bound itself passed.
    result.atLeast = copies >= kMaxLoadCopies;
  }
}

std::size_t FormatHeadroomTrial(const HeadroomResult& result, std::uint32_t index, char* out,
                                std::size_t size) {
  const HeadroomTrial& trial = result.trials[index];
  const GpuText gpu(trial);
  return Written(
      std::snprintf(out, size, "HEADROOM trial %u: %u copies, gpu p99 %s ms: PACING %s\n",
                    index + 1, trial.copies, gpu.text, trial.word),
      size);
}

std::size_t FormatHeadroomLine(const HeadroomResult& result, char* out, std::size_t size) {
  if (result.trialCount == 0) {
    return Written(std::snprintf(out, size, "HEADROOM: none (interrupted)\n"), size);
  }
  if (result.best < 0) {
    return Written(std::snprintf(out, size, "HEADROOM: none (PACING %s with no load)\n",
                                 result.trials[0].word),
                   size);
  }
  const HeadroomTrial& best = result.trials[result.best];
  const GpuText gpu(best);
  char frame[32];
  *PutMillisecondsOfUs(frame, RoundToUs(static_cast<std::int64_t>(std::llround(result.periodNs)))) =
      '\0';
  // The best trial's p99 as a share of the period: 8,000 us at 16,666,667 ns gives 8e6 /
  // 16,666,667 * 100 = 48.0 %. The share is 0 without GPU time.
  const double percent = result.periodNs > 0 && best.hasGpu
                             ? static_cast<double>(best.gpuP99Us) * 1e3 / result.periodNs * 100.0
                             : 0.0;
  return Written(
      std::snprintf(out, size,
                    "HEADROOM: %s%s ms of GPU work per frame keeps every vblank at "
                    "%.3f Hz (%.1f %% of the %s ms frame)\n",
                    result.atLeast ? "at least " : "", gpu.text, result.modeHz, percent, frame),
      size);
}
