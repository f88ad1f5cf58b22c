#include "app/frame_pacing.h"

#include <algorithm>
#include <cmath>

#include "app/run_constants.h"
#include "driver/status.h"

namespace {

// 128-bit unsigned arithmetic for the exact sum of squared nanoseconds; both
// targets' compilers (GCC for Linux and mingw-w64, clang) have the type.
__extension__ typedef unsigned __int128 Uint128;

std::int64_t NearestRankIndex(std::uint64_t n) {  // the median's, from 0
  return static_cast<std::int64_t>((n + 1) / 2) - 1;
}

// Present12's statuses that show the frame: success, and success with HDCP
// off.
bool ShowsFrame(std::int32_t status) {
  return status == kDriverOk || status == kDriverHdcpDisabled;
}

}  // namespace

void FramePacing::Begin(std::int64_t startNs, double modeHz, bool waits, FrameRowSink* sink) {
  // Everything but the histograms' arrays is reset field by field: a value
  // assignment of the whole object would need a temporary of its size.
  begun_ = true;
  ended_ = false;
  sink_ = sink;
  start_ = startNs;
  modeHz_ = modeHz;
  waits_ = waits;
  periodNs_ = HasUsableRate(modeHz) ? 1e9 / modeHz : 0.0;
  head_ = size_ = bigInRing_ = 0;
  pendingIntervals_ = 0;
  anyPass_ = anyDisplayed_ = lastDropped_ = false;
  lastP0_ = lastDisplayedW_ = 0;
  vblanks_ = missed_ = late_ = dropped_ = longest_ = judderSeconds_ = 0;
  lastJudderSecond_ = -1;
  displayed_ = intervals_ = kZero_ = kOne_ = sumOneNs_ = sumNs_ = sumSqLo_ = sumSqHi_ = 0;
  minNs_ = maxNs_ = toDisplayMaxNs_ = gpuMaxNs_ = 0;
  maxFrame_ = 0;
  // Begin runs between the loop's start read and its first pass: a fresh
  // state's histograms are already empty, and clearing 1.5 MB is not free.
  if (intervalsHist_.Count() > 0) intervalsHist_.Clear();
  if (toDisplayHist_.Count() > 0) toDisplayHist_.Clear();
  if (gpuHist_ != nullptr && gpuHist_->Count() > 0) gpuHist_->Clear();
}

FrameRow& FramePacing::At(std::size_t age) { return ring_[(head_ + age) % kRing]; }

std::int64_t FramePacing::Vblanks(std::int64_t ns) const {
  return static_cast<std::int64_t>(std::floor(static_cast<double>(ns) / periodNs_ + 0.5));
}

void FramePacing::Add(const PassTimes& pass) {
  if (size_ == kRing) FinalizeOldest();
  FrameRow& row = At(size_);
  row = FrameRow{};
  row.pass = pass;
  const bool shown = ShowsFrame(pass.status) && pass.wait == WaitOutcome::Signaled;
  if (!waits_) {
    row.fate = FrameFate::Neither;  // nothing is known of any frame
  } else if (shown) {
    row.fate = FrameFate::Displayed;
  } else if (pass.endsLoop && pass.status == kDriverHdcpDisabled) {
    row.fate = FrameFate::Neither;  // shown, never confirmed
  } else {
    row.fate = FrameFate::Dropped;
  }
  row.sinceStartNs = pass.tP0 - start_;
  row.hasBetweenPresents = anyPass_;
  row.betweenPresentsNs = pass.tP0 - lastP0_;
  anyPass_ = true;
  lastP0_ = pass.tP0;
  if (row.fate == FrameFate::Displayed) {
    if (anyDisplayed_) {
      row.hasInterval = true;
      row.intervalNs = pass.tW - lastDisplayedW_;
    }
    anyDisplayed_ = true;
    lastDisplayedW_ = pass.tW;
  }
  lastDropped_ = row.fate == FrameFate::Dropped;
  ++size_;
  if (!row.hasInterval) return;
  if (periodNs_ > 0) {
    Classify(size_ - 1);
  } else if (++pendingIntervals_ == kRing) {
    FixPeriod();
  }
}

// T of a mode with no usable rate: the median (nearest rank) of the first 64
// intervals, or of all there are when fewer. They are all still in the ring:
// the period is fixed at the latest when the first of them becomes final.
void FramePacing::FixPeriod() {
  std::array<std::int64_t, kRing> values{};
  std::size_t n = 0;
  for (std::size_t age = 0; age < size_ && n < kRing; ++age) {
    if (At(age).hasInterval) values[n++] = At(age).intervalNs;
  }
  if (n == 0) return;
  std::sort(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
  const std::int64_t median = values[static_cast<std::size_t>(NearestRankIndex(n))];
  periodNs_ = static_cast<double>(std::max<std::int64_t>(median, 1));
  pendingIntervals_ = 0;
  for (std::size_t age = 0; age < size_; ++age) {
    if (At(age).hasInterval) Classify(age);
  }
}

// k_i, and the late-wake rule: a k of 0 takes one vblank back from the most
// recent interval still in the ring that spans two or more.
void FramePacing::Classify(std::size_t age) {
  FrameRow& row = At(age);
  std::int64_t k = Vblanks(row.intervalNs);
  if (k == 0 && bigInRing_ > 0) {
    for (std::size_t older = age; older-- > 0;) {
      FrameRow& earlier = At(older);
      if (earlier.hasInterval && earlier.vblanks >= 2) {
        if (--earlier.vblanks < 2) --bigInRing_;
        k = 1;
        break;
      }
    }
  }
  row.vblanks = k;
  if (k >= 2) ++bigInRing_;
}

void FramePacing::FinalizeOldest() {
  FrameRow& row = At(0);
  if (row.hasInterval && !(periodNs_ > 0)) FixPeriod();
  if (row.hasInterval) {
    row.missed = std::max<std::int64_t>(0, row.vblanks - 1);
    if (row.vblanks >= 2) --bigInRing_;
  }
  Count(row);
  if (sink_ != nullptr) sink_->Row(row);
  head_ = (head_ + 1) % kRing;
  --size_;
}

void FramePacing::CountSpan(std::int64_t k, std::int64_t tWNs) {
  const auto vblanks = static_cast<std::uint64_t>(std::max<std::int64_t>(k, 0));
  vblanks_ += vblanks;
  if (vblanks < 2) return;
  const std::uint64_t missed = vblanks - 1;
  missed_ += missed;
  ++late_;
  longest_ = std::max(longest_, missed);
  const std::int64_t second = (tWNs - start_) / 1000000000;
  if (second != lastJudderSecond_) {
    ++judderSeconds_;
    lastJudderSecond_ = second;
  }
}

void FramePacing::Count(const FrameRow& row) {
  if (gpuHist_ != nullptr && row.pass.gpuNs >= 0) {
    if (gpuHist_->Count() == 0 || row.pass.gpuNs > gpuMaxNs_) gpuMaxNs_ = row.pass.gpuNs;
    gpuHist_->Add(row.pass.gpuNs);
  }
  if (row.fate == FrameFate::Dropped) ++dropped_;
  if (row.fate != FrameFate::Displayed) return;
  ++displayed_;
  const std::int64_t toDisplay = row.pass.tW - row.pass.tP0;
  toDisplayHist_.Add(toDisplay);
  if (displayed_ == 1 || toDisplay > toDisplayMaxNs_) toDisplayMaxNs_ = toDisplay;
  if (!row.hasInterval) return;
  CountSpan(row.vblanks, row.pass.tW);
  const std::int64_t d = row.intervalNs;
  ++intervals_;
  if (row.vblanks == 0) ++kZero_;
  if (row.vblanks == 1) {
    ++kOne_;
    sumOneNs_ += static_cast<std::uint64_t>(d);
  }
  const auto ud = static_cast<std::uint64_t>(std::max<std::int64_t>(d, 0));
  sumNs_ += ud;
  Uint128 sq = (static_cast<Uint128>(sumSqHi_) << 64) | sumSqLo_;
  sq += static_cast<Uint128>(ud) * ud;
  sumSqHi_ = static_cast<std::uint64_t>(sq >> 64);
  sumSqLo_ = static_cast<std::uint64_t>(sq);
  if (intervals_ == 1 || d < minNs_) minNs_ = d;
  if (intervals_ == 1 || d > maxNs_) {
    maxNs_ = d;
    maxFrame_ = row.pass.frame;
  }
  intervalsHist_.Add(d);
}

void FramePacing::Abandon() {
  while (size_ > 0) FinalizeOldest();
  ended_ = true;
}

void FramePacing::Finish(std::int64_t endNs) {
  while (size_ > 0) FinalizeOldest();
  // The closing interval: the display still shows the last displayed frame.
  if (lastDropped_ && anyDisplayed_ && periodNs_ > 0) {
    CountSpan(Vblanks(endNs - lastDisplayedW_), endNs);
  }
  ended_ = true;
}

PacingFigures FramePacing::Figures() const {
  PacingFigures f;
  f.waited = waits_;
  f.modeRate = HasUsableRate(modeHz_);
  f.modeHz = modeHz_;
  f.periodNs = periodNs_;
  f.vblanks = vblanks_;
  f.missed = missed_;
  f.lateFrames = late_;
  f.dropped = dropped_;
  f.longestRun = longest_;
  f.judderSeconds = judderSeconds_;
  f.displayed = displayed_;
  f.intervals = intervals_;
  if (kOne_ > 0 && sumOneNs_ > 0) {
    f.measured = true;
    f.measuredHz = static_cast<double>(kOne_) * 1e9 / static_cast<double>(sumOneNs_);
    if (f.modeRate) f.ppm = (f.measuredHz - modeHz_) / modeHz_ * 1e6;
  }
  if (intervals_ > 0) {
    f.minUs = RoundToUs(minNs_);
    f.p50Us = intervalsHist_.PercentileUs(1, 2);
    f.p90Us = intervalsHist_.PercentileUs(9, 10);
    f.p99Us = intervalsHist_.PercentileUs(99, 100);
    f.p999Us = intervalsHist_.PercentileUs(999, 1000);
    f.maxNs = maxNs_;
    f.maxFrame = maxFrame_;
    const auto n = static_cast<double>(intervals_);
    f.meanNs = static_cast<double>(sumNs_) / n;
    // Population variance: (n * sum(d^2) - sum(d)^2) / n^2, the numerator
    // exact in 128 bits.
    const Uint128 sumSq = (static_cast<Uint128>(sumSqHi_) << 64) | sumSqLo_;
    const Uint128 sum = sumNs_;
    const Uint128 a = sumSq * intervals_;
    const Uint128 b = sum * sum;
    const double numerator = a > b ? static_cast<double>(a - b) : 0.0;
    f.sdNs = std::sqrt(numerator / (n * n));
    // The median k is 0 when at least ceil(n / 2) of the k are 0.
    f.medianKZero = kZero_ >= (intervals_ + 1) / 2;
  }
  f.toDisplayCount = toDisplayHist_.Count();
  if (f.toDisplayCount > 0) {
    f.toDisplayP50Us = toDisplayHist_.PercentileUs(1, 2);
    f.toDisplayP99Us = toDisplayHist_.PercentileUs(99, 100);
    f.toDisplayMaxNs = toDisplayMaxNs_;
  }
  f.gpuTimed = gpuHist_ != nullptr;
  f.gpuCount = f.gpuTimed ? gpuHist_->Count() : 0;
  if (f.gpuCount > 0) {
    f.gpuP50Us = gpuHist_->PercentileUs(1, 2);
    f.gpuP99Us = gpuHist_->PercentileUs(99, 100);
    f.gpuMaxNs = gpuMaxNs_;
  }
  return f;
}
