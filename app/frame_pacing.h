// Frame pacing statistics (--timing, --csv): what the display showed, frame by
// frame, from the clock reads of the present loop. Pure logic on integer
// nanoseconds; the report's text is app/pacing_report.h.
//
// Fixed memory: two histograms (three with GPU time), running sums and the ring of the last 64
// passes. Nothing here allocates, so a pass that feeds it allocates nothing
// and a run of any length needs the same memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "app/histogram.h"

// How the pass's wait on the present-waitable ended.
enum class WaitOutcome : std::uint8_t { None, Signaled, Timeout, Failed };

// What one pass that called Present12 read and got.
struct PassTimes {
  std::uint64_t frame = 0;    // as in "Present12 = 0x%x at frame %llu"
  std::uint32_t surface = 0;  // 0 or 1
  std::int64_t tP0 = 0;       // right before Present12
  std::int64_t tP1 = 0;       // right after Present12
  std::int64_t tW = 0;        // right after the wait; only when wait is not None
  std::int32_t status = 0;    // Present12's status
  WaitOutcome wait = WaitOutcome::None;
  bool endsLoop = false;    // the pass that ended the loop on the present-error limit
  std::int64_t gpuNs = -1;  // the pass's GPU time; -1 when it has none
};

enum class FrameFate : std::uint8_t { Displayed, Dropped, Neither };

// One final row: the pass and what the statistics made of it (the CSV's row).
struct FrameRow {
  PassTimes pass;
  FrameFate fate = FrameFate::Neither;
  std::int64_t sinceStartNs = 0;    // tP0 - start
  bool hasBetweenPresents = false;  // false on the first row
  std::int64_t betweenPresentsNs = 0;
  bool hasInterval = false;     // a displayed frame after the first displayed one
  std::int64_t intervalNs = 0;  // D_i
  std::int64_t vblanks = 0;     // k_i after the late-wake rule
  std::int64_t missed = 0;      // max(0, k_i - 1)
};

// Receives each row once it is final, in frame order.
class FrameRowSink {
 public:
  virtual void Row(const FrameRow& row) = 0;

 protected:
  ~FrameRowSink() = default;
};

// Everything the report prints, as numbers.
struct PacingFigures {
  bool waited = false;    // the loop waited on a present-waitable
  bool modeRate = false;  // the mode has a usable rate
  double modeHz = 0;
  double periodNs = 0;    // T; 0 when unknown
  bool measured = false;  // some interval spans one vblank
  double measuredHz = 0;
  double ppm = 0;

  std::uint64_t vblanks = 0;
  std::uint64_t missed = 0;
  std::uint64_t lateFrames = 0;
  std::uint64_t dropped = 0;
  std::uint64_t longestRun = 0;
  std::uint64_t judderSeconds = 0;
  std::uint64_t displayed = 0;

  std::uint64_t intervals = 0;  // the distribution's count
  std::uint64_t minUs = 0, p50Us = 0, p90Us = 0, p99Us = 0, p999Us = 0;
  std::int64_t maxNs = 0;
  std::uint64_t maxFrame = 0;
  double meanNs = 0;
  double sdNs = 0;
  bool medianKZero = false;

  std::uint64_t toDisplayCount = 0;
  std::uint64_t toDisplayP50Us = 0, toDisplayP99Us = 0;
  std::int64_t toDisplayMaxNs = 0;

  bool gpuTimed = false;       // the run measures GPU time (the report has its line)
  std::uint64_t gpuCount = 0;  // frames with a GPU time
  std::uint64_t gpuP50Us = 0, gpuP99Us = 0;
  std::int64_t gpuMaxNs = 0;
};

class FramePacing {
 public:
  static constexpr std::size_t kRing = 64;

  // start: the clock read just before the loop. modeHz: chosenRefreshHz.
  // waits: the loop waits on a present-waitable. sink may be null.
  void Begin(std::int64_t startNs, double modeHz, bool waits, FrameRowSink* sink);
  // One pass that called Present12, at the end of the pass.
  void Add(const PassTimes& pass);
  // The loop ended: every row becomes final; endNs is the clock read after
  // the loop, for the closing interval.
  void Finish(std::int64_t endNs);
  // The run ended inside the loop (a FATAL): every row becomes final, there
  // is no closing interval and no report.
  void Abandon();
  // The passes carry GPU times, counted into histogram (owned by the
  // caller, so that a run without GPU time does not carry its memory); the
  // figures then have them. Kept from one Begin to the next.
  void TimeGpu(MicrosecondHistogram* histogram) { gpuHist_ = histogram; }
  bool Begun() const { return begun_; }
  bool Ended() const { return ended_; }

  PacingFigures Figures() const;

 private:
  FrameRow& At(std::size_t age);  // 0: the oldest row in the ring
  void FinalizeOldest();
  void FixPeriod();
  void Classify(std::size_t age);  // k of the ring's row at age, and the late-wake rule
  std::int64_t Vblanks(std::int64_t ns) const;
  void Count(const FrameRow& row);
  void CountSpan(std::int64_t k, std::int64_t tWNs);

  bool begun_ = false;
  bool ended_ = false;
  FrameRowSink* sink_ = nullptr;
  std::int64_t start_ = 0;
  double modeHz_ = 0;
  bool waits_ = false;
  double periodNs_ = 0;  // 0: not known yet

  std::array<FrameRow, kRing> ring_{};
  std::size_t head_ = 0;  // index of the oldest row
  std::size_t size_ = 0;
  std::size_t bigInRing_ = 0;           // ring rows whose k is 2 or more
  std::uint64_t pendingIntervals_ = 0;  // ring rows with an interval but no k yet

  bool anyPass_ = false;
  std::int64_t lastP0_ = 0;
  bool anyDisplayed_ = false;
  std::int64_t lastDisplayedW_ = 0;
  bool lastDropped_ = false;

  // Counted as rows become final.
  std::uint64_t vblanks_ = 0, missed_ = 0, late_ = 0, dropped_ = 0, longest_ = 0;
  std::uint64_t judderSeconds_ = 0;
  std::int64_t lastJudderSecond_ = -1;
  std::uint64_t displayed_ = 0;
  std::uint64_t intervals_ = 0, kZero_ = 0, kOne_ = 0;
  std::uint64_t sumOneNs_ = 0;
  std::uint64_t sumNs_ = 0;
  std::uint64_t sumSqLo_ = 0, sumSqHi_ = 0;  // 128-bit sum of squares
  std::int64_t minNs_ = 0, maxNs_ = 0;
  std::uint64_t maxFrame_ = 0;
  std::int64_t toDisplayMaxNs_ = 0;
  MicrosecondHistogram* gpuHist_ = nullptr;
  std::int64_t gpuMaxNs_ = 0;
  MicrosecondHistogram intervalsHist_;
  MicrosecondHistogram toDisplayHist_;
};
