// The search of --headroom: the largest number of load copies a frame that
// keeps every vblank, found by bisection over trials of the measured loop.
// Plain logic and text: the trials themselves are the present phase's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/frame_pacing.h"

// A search runs at most this many trials, the first (with no load) included.
constexpr std::uint32_t kMaxHeadroomTrials = 12;

struct HeadroomTrial {
  std::uint32_t copies = 0;
  bool hasGpu = false;  // the trial measured some GPU time
  std::uint64_t gpuP99Us = 0;
  const char* word = "";  // its PACING word
};

// What the search found, for the HEADROOM line and the JSON result.
struct HeadroomResult {
  bool searched = false;     // the first trial began
  bool interrupted = false;  // Ctrl-C ended a trial
  double copyMs = 0.0;       // one copy's calibrated GPU time
  double modeHz = 0.0;
  double periodNs = 0.0;  // the first trial's T
  std::uint32_t trialCount = 0;
  HeadroomTrial trials[kMaxHeadroomTrials];
  // The largest passing trial; -1 when none passed.
  std::int32_t best = -1;
  // The bound of kMaxLoadCopies copies was tried and passed.
  bool atLeast = false;
};

// The bisection: between a passing count (0, the first trial's) and the
// smallest count whose calibrated time exceeds the period (failing without a
// trial; at most one above kMaxLoadCopies).
class HeadroomSearch {
 public:
  HeadroomSearch(double copyMs, double periodNs);
  // The copies of the next trial; false when the search is done.
  bool Next(const HeadroomResult& result, std::uint32_t* copies) const;
  // Takes a completed trial's PACING word into the bounds.
  void Judge(bool passed, std::uint32_t copies);
  std::uint32_t Passing() const { return pass_; }
  std::uint32_t Failing() const { return fail_; }

 private:
  std::uint32_t pass_ = 0;
  std::uint32_t fail_ = 0;
};

// Adds a completed trial to result and judges it; the first trial that does
// not pass ends the search.
void AddTrial(HeadroomResult& result, HeadroomSearch& search, const PacingFigures& figures,
              std::uint32_t copies);

// "HEADROOM trial %u: ..." of trial index (from 0), with its LF.
std::size_t FormatHeadroomTrial(const HeadroomResult& result, std::uint32_t index, char* out,
                                std::size_t size);
// The "HEADROOM: ..." line, with its LF.
std::size_t FormatHeadroomLine(const HeadroomResult& result, char* out, std::size_t size);
