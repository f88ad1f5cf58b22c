// The frame pacing statistics on synthetic timestamps: the late-wake rule and its ring, the closing
// interval, an unknown period, nearest-rank percentiles from the fixed histogram, the ppm sign,
// every PACING word, the n/a lines, the CSV's rows and its writer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "app/frame_log.h"
#include "app/frame_pacing.h"
#include "app/pacing_report.h"
#include "app/time_text.h"

namespace {

constexpr std::int64_t kStart = 1'000'000'000;  // virtual time starts at 1 s
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kToDisplay = 5 * kMs;  // tW - tP0 of every synthetic frame

struct Rows final : FrameRowSink {
  std::vector<FrameRow> rows;
  void Row(const FrameRow& row) override { rows.push_back(row); }
};

// Feeds one synthetic run to the statistics. The state is about 1.5 MB: it
// lives on the heap, as the program's does.
class Synthetic {
 public:
  explicit Synthetic(double modeHz, bool waits = true) : pacing_(std::make_unique<FramePacing>()) {
    pacing_->Begin(kStart, modeHz, waits, &sink_);
  }

  // A frame presented with status whose wait returned signalled at tW.
  void Shown(std::int64_t tW, std::int32_t status = 0) {
    Pass(tW, status, WaitOutcome::Signaled, false);
  }
  // A pass whose frame was not shown: the wait ended (wait) at tW.
  void Dropped(std::int64_t tW, std::int32_t status = -1, WaitOutcome wait = WaitOutcome::Timeout) {
    Pass(tW, status, wait, false);
  }
  // The pass that ends the loop on the present-error limit: no wait.
  void EndsLoop(std::int64_t tP1, std::int32_t status) {
    PassTimes p;
    p.frame = frame_++;
    p.surface = static_cast<std::uint32_t>(p.frame & 1);
    p.tP0 = tP1 - 1000;
    p.tP1 = tP1;
    p.status = status;
    p.endsLoop = true;
    pacing_->Add(p);
  }
  // A pass of a loop that does not wait.
  void Unwaited(std::int64_t tP0) {
    PassTimes p;
    p.frame = frame_++;
    p.surface = static_cast<std::uint32_t>(p.frame & 1);
    p.tP0 = tP0;
    p.tP1 = tP0 + 1000;
    pacing_->Add(p);
  }

  PacingFigures Finish(std::int64_t endNs) {
    pacing_->Finish(endNs);
    return pacing_->Figures();
  }
  std::string Report(std::int64_t endNs) {
    const PacingFigures f = Finish(endNs);
    char text[2048];
    const std::size_t n = FormatPacingReport(f, text, sizeof text);
    return std::string(text, n);
  }
  // The last line of the report without its newline.
  static std::string Pacing(const std::string& report) {
    const std::size_t at = report.rfind("PACING: ");
    return at == std::string::npos ? report : report.substr(at, report.size() - at - 1);
  }

  const std::vector<FrameRow>& RowsOut() const { return sink_.rows; }
  FramePacing& State() { return *pacing_; }

 private:
  void Pass(std::int64_t tW, std::int32_t status, WaitOutcome wait, bool endsLoop) {
    PassTimes p;
    p.frame = frame_++;
    p.surface = static_cast<std::uint32_t>(p.frame & 1);
    p.tP0 = tW - kToDisplay;
    p.tP1 = p.tP0 + 1000;
    p.tW = tW;
    p.status = status;
    p.wait = wait;
    p.endsLoop = endsLoop;
    pacing_->Add(p);
  }

  std::unique_ptr<FramePacing> pacing_;
  Rows sink_;
  std::uint64_t frame_ = 0;
};

// The wake time of frame i of a 100 Hz run (T = 10 ms exactly).
constexpr std::int64_t kT = 10 * kMs;
std::int64_t At100(std::int64_t i) { return kStart + 20 * kMs + i * kT; }

std::vector<std::int64_t> Column(const std::vector<FrameRow>& rows, std::int64_t FrameRow::*field) {
  std::vector<std::int64_t> out;
  for (const FrameRow& r : rows) out.push_back(r.hasInterval ? r.*field : -1);
  return out;
}

// ---- the figures of a clean run ----

TEST(Pacing, PerfectRunPasses) {
  Synthetic run(100.0);
  for (int i = 0; i <= 100; ++i) run.Shown(At100(i));
  EXPECT_EQ(run.Report(At100(100) + 2000),
            "TIMING refresh: mode 100.000 Hz, measured 100.000 Hz (+0 ppm)\n"
            "TIMING vblanks: 100, missed 0 (0.00 %), late frames 0, dropped frames 0, longest run "
            "0, judder seconds 0\n"
            "TIMING intervals ms: min 10.000 p50 10.000 p90 10.000 p99 10.000 p99.9 10.000 max "
            "10.000 at frame 1, mean 10.000 sd 0.000\n"
            "TIMING lows fps: 1% 100.00, 0.1% 100.00\n"
            "TIMING present to display ms: p50 5.000 p99 5.000 max 5.000\n"
            "PACING: PASS (every vblank had a new frame)\n");
  ASSERT_EQ(run.RowsOut().size(), 101u);
  EXPECT_FALSE(run.RowsOut()[0].hasInterval);
  EXPECT_EQ(run.RowsOut()[100].vblanks, 1);
}

// ---- the late-wake rule ----

TEST(Pacing, LateWakeIsNotAMissedFlip) {
  // Frame 10's thread woke 6 ms late (more than half a period): its interval
  // looks like two vblanks and the next like none, yet every flip was on time.
  Synthetic run(100.0);
  for (int i = 0; i <= 20; ++i) run.Shown(At100(i) + (i == 10 ? 6 * kMs : 0));
  const PacingFigures f = run.Finish(At100(20) + 2000);
  EXPECT_EQ(f.vblanks, 20u);
  EXPECT_EQ(f.missed, 0u);
  EXPECT_EQ(f.lateFrames, 0u);
  const std::vector<std::int64_t> k = Column(run.RowsOut(), &FrameRow::vblanks);
  EXPECT_EQ(k[10], 1);
  EXPECT_EQ(k[11], 1);
  EXPECT_EQ(run.RowsOut()[10].intervalNs, 16 * kMs);
  EXPECT_EQ(run.RowsOut()[11].intervalNs, 4 * kMs);
  // The distribution keeps the intervals as measured.
  EXPECT_EQ(f.maxNs, 16 * kMs);
  EXPECT_EQ(f.maxFrame, 10u);
  EXPECT_EQ(f.minUs, 4000u);
  EXPECT_DOUBLE_EQ(f.measuredHz, 100.0);
}

TEST(Pacing, WakeExactlyHalfAPeriodLateIsAMiss) {
  // A tie: 1.5 periods round up to 2, and the next 0.5 to 1; nothing releases.
  Synthetic run(100.0);
  for (int i = 0; i <= 20; ++i) run.Shown(At100(i) + (i == 10 ? 5 * kMs : 0));
  const PacingFigures f = run.Finish(At100(20) + 2000);
  const std::vector<std::int64_t> k = Column(run.RowsOut(), &FrameRow::vblanks);
  EXPECT_EQ(k[10], 2);
  EXPECT_EQ(k[11], 1);
  EXPECT_EQ(f.missed, 1u);
}

// A burst of late wakes from frame 10 on, length frames long: the lateness
// shows only when the burst ends, length frames after it began.
PacingFigures LateBurst(int length, Synthetic& run) {
  for (int i = 0; i <= 150; ++i) {
    const bool late = i >= 10 && i < 10 + length;
    run.Shown(At100(i) + (late ? 6 * kMs : 0));
  }
  return run.Finish(At100(150) + 2000);
}

TEST(Pacing, LateWakeBurstReleasedWithinTheRing) {
  // The release comes with frame 73, whose row is the 63rd after frame 10's:
  // frame 10's row is still in the ring of 64.
  Synthetic run(100.0);
  const PacingFigures f = LateBurst(63, run);
  EXPECT_EQ(f.missed, 0u);
  const std::vector<std::int64_t> k = Column(run.RowsOut(), &FrameRow::vblanks);
  EXPECT_EQ(k[10], 1);
  EXPECT_EQ(k[73], 1);
  EXPECT_STREQ(PacingWord(f, std::array<char, 128>{}.data(), 128), "PASS");
}

TEST(Pacing, LateWakeBurstLongerThanTheRingCountsAsAMiss) {
  // Frame 74 releases it, 64 rows later: frame 10's row is already final.
  Synthetic run(100.0);
  const PacingFigures f = LateBurst(64, run);
  const std::vector<std::int64_t> k = Column(run.RowsOut(), &FrameRow::vblanks);
  EXPECT_EQ(k[10], 2);
  EXPECT_EQ(k[74], 0);
  EXPECT_EQ(f.missed, 1u);
  EXPECT_EQ(f.vblanks, 150u);
}

TEST(Pacing, LateWakeReleasesTheMostRecentLongInterval) {
  // Frame 5 truly missed a flip (20 ms); frame 10 then woke late: the short
  // interval after frame 10 takes its vblank back from frame 10, not frame 5.
  Synthetic run(100.0);
  for (int i = 0; i <= 20; ++i) {
    run.Shown(At100(i) + (i >= 5 ? kT : 0) + (i == 10 ? 6 * kMs : 0));
  }
  const PacingFigures f = run.Finish(At100(21) + 2000);
  const std::vector<std::int64_t> k = Column(run.RowsOut(), &FrameRow::vblanks);
  EXPECT_EQ(k[5], 2);
  EXPECT_EQ(k[10], 1);
  EXPECT_EQ(k[11], 1);
  EXPECT_EQ(f.missed, 1u);
  EXPECT_EQ(f.vblanks, 21u);
}

// ---- misses, freezes, the closing interval ----

TEST(Pacing, MissedFlipIsJudder) {
  Synthetic run(100.0);
  for (int i = 0; i <= 20; ++i) run.Shown(At100(i) + (i >= 10 ? kT : 0));
  const std::string report = run.Report(At100(21) + 2000);
  EXPECT_NE(report.find("TIMING vblanks: 21, missed 1 (4.76 %), late frames 1, dropped frames 0, "
                        "longest run 1, judder seconds 1\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("max 20.000 at frame 10,"), std::string::npos) << report;
  EXPECT_EQ(Synthetic::Pacing(report),
            "PACING: JUDDER (1 missed vblanks, 0 dropped frames, in 1 seconds)");
  EXPECT_EQ(run.RowsOut()[10].missed, 1);
}

TEST(Pacing, JudderSecondsAreDistinctWholeSeconds) {
  // Misses at 0.3 s, 0.7 s (same second), 1.5 s and 2.2 s after the start.
  Synthetic run(100.0);
  std::int64_t shift = 0;
  for (int i = 0; i <= 250; ++i) {
    if (i == 30 || i == 70 || i == 150 || i == 220) shift += kT;
    run.Shown(At100(i) + shift);
  }
  const PacingFigures f = run.Finish(At100(251) + shift);
  EXPECT_EQ(f.missed, 4u);
  EXPECT_EQ(f.judderSeconds, 3u);
}

TEST(Pacing, ThreeVblanksFrozenFails) {
  Synthetic run(100.0);
  for (int i = 0; i <= 20; ++i) run.Shown(At100(i) + (i >= 10 ? 3 * kT : 0));
  const std::string report = run.Report(At100(24));
  EXPECT_EQ(Synthetic::Pacing(report), "PACING: FAIL (display froze for 3 vblanks)");
}

TEST(Pacing, ClosingIntervalCountsTheFreezeAtTheEnd) {
  // Ten frames shown, then three presents fail and their waits time out: the
  // display shows frame 9 until the loop ends, 3.002 s later.
  Synthetic run(100.0);
  for (int i = 0; i < 10; ++i) run.Shown(At100(i));
  for (int i = 1; i <= 3; ++i) run.Dropped(At100(9) + i * 1000 * kMs);
  const std::int64_t end = At100(9) + 3002 * kMs;
  const std::string report = run.Report(end);
  EXPECT_NE(report.find("TIMING vblanks: 309, missed 299 (96.76 %), late frames 1, dropped frames "
                        "3, longest run 299, judder seconds 1\n"),
            std::string::npos)
      << report;
  // Not an interval of the distribution.
  EXPECT_NE(report.find("max 10.000 at frame 1,"), std::string::npos) << report;
  EXPECT_EQ(Synthetic::Pacing(report), "PACING: FAIL (display froze for 299 vblanks)");
  // The CSV's missed vblanks leave the closing interval out.
  std::int64_t csvMissed = 0;
  for (const FrameRow& r : run.RowsOut()) csvMissed += r.hasInterval ? r.missed : 0;
  EXPECT_EQ(csvMissed, 0);
  ASSERT_EQ(run.RowsOut().size(), 13u);
  EXPECT_EQ(run.RowsOut()[12].fate, FrameFate::Dropped);
}

TEST(Pacing, NoClosingIntervalWhenTheLastFrameWasShown) {
  Synthetic run(100.0);
  for (int i = 0; i < 10; ++i) run.Shown(At100(i));
  run.Dropped(At100(10));
  run.Shown(At100(11));
  const PacingFigures f = run.Finish(At100(11) + 500 * kMs);
  EXPECT_EQ(f.vblanks, 11u);  // frame 11's interval spans two vblanks
  EXPECT_EQ(f.missed, 1u);
  EXPECT_EQ(f.dropped, 1u);
}

TEST(Pacing, ClosingIntervalAfterTheErrorLimitPass) {
  // The eleventh failure ends the loop with -1: that frame is dropped.
  Synthetic run(100.0);
  for (int i = 0; i < 5; ++i) run.Shown(At100(i));
  run.EndsLoop(At100(5), -1);
  const PacingFigures f = run.Finish(At100(4) + 40 * kMs);
  EXPECT_EQ(f.dropped, 1u);
  EXPECT_EQ(f.vblanks, 4u + 4u);
  EXPECT_EQ(f.longestRun, 3u);
  EXPECT_EQ(run.RowsOut().back().fate, FrameFate::Dropped);
  EXPECT_EQ(run.RowsOut().back().pass.wait, WaitOutcome::None);
}

TEST(Pacing, ErrorLimitPassWithHdcpOffIsNeither) {
  // -208 on the pass that ends the loop: shown, never confirmed.
  Synthetic run(100.0);
  for (int i = 0; i < 5; ++i) run.Shown(At100(i), -208);
  run.EndsLoop(At100(5), -208);
  const PacingFigures f = run.Finish(At100(4) + 40 * kMs);
  EXPECT_EQ(f.displayed, 5u);
  EXPECT_EQ(f.dropped, 0u);
  EXPECT_EQ(f.vblanks, 4u);  // no closing interval
  EXPECT_EQ(run.RowsOut().back().fate, FrameFate::Neither);
  char reason[128];
  EXPECT_STREQ(PacingWord(f, reason, sizeof reason), "PASS");
}

// ---- a mode with no usable rate ----

TEST(Pacing, UnknownPeriodIsTheMedianOfTheFirst64Intervals) {
  // 64 intervals of 16 ms, then 100 of 30 ms: the median of all would be
  // 30 ms; the first 64 say 16 ms, so every later interval spans 2 vblanks.
  Synthetic run(0.0);
  std::int64_t t = kStart + 20 * kMs;
  run.Shown(t);
  for (int i = 0; i < 64; ++i) run.Shown(t += 16 * kMs);
  for (int i = 0; i < 100; ++i) run.Shown(t += 30 * kMs);
  const PacingFigures f = run.Finish(t + 2000);
  EXPECT_DOUBLE_EQ(f.periodNs, 16.0 * kMs);
  EXPECT_EQ(f.vblanks, 64u + 200u);
  EXPECT_EQ(f.missed, 100u);
  EXPECT_DOUBLE_EQ(f.measuredHz, 62.5);
  char text[1024];
  const std::string report(text, FormatPacingReport(f, text, sizeof text));
  EXPECT_EQ(report.substr(0, report.find('\n')), "TIMING refresh: mode n/a, measured 62.500 Hz");
}

TEST(Pacing, UnknownPeriodOverFewerThan64Intervals) {
  // 20 intervals: 19 of 16.667 ms and one of 33.333 ms; the median is the
  // 10th smallest.
  Synthetic run(0.0);
  std::int64_t t = kStart + 20 * kMs;
  run.Shown(t);
  for (int i = 1; i <= 20; ++i) run.Shown(t += (i == 7 ? 33'333'334 : 16'666'667));
  const PacingFigures f = run.Finish(t + 2000);
  EXPECT_DOUBLE_EQ(f.periodNs, 16'666'667.0);
  EXPECT_EQ(f.missed, 1u);
  EXPECT_EQ(run.RowsOut()[7].vblanks, 2);
  char reason[128];
  EXPECT_STREQ(PacingWord(f, reason, sizeof reason), "JUDDER");
}

TEST(Pacing, UnknownPeriodWithTheLateWakeRule) {
  // The rule applies once the period is known, in the order of the rows.
  Synthetic run(0.0);
  for (int i = 0; i <= 100; ++i) run.Shown(At100(i) + (i == 10 ? 6 * kMs : 0));
  const PacingFigures f = run.Finish(At100(100) + 2000);
  EXPECT_DOUBLE_EQ(f.periodNs, 10.0 * kMs);
  EXPECT_EQ(f.missed, 0u);
  EXPECT_EQ(run.RowsOut()[10].vblanks, 1);
  EXPECT_EQ(run.RowsOut()[11].vblanks, 1);
}

TEST(Pacing, UnknownPeriodWithoutIntervals) {
  Synthetic run(0.0);
  run.Shown(kStart + 20 * kMs);
  run.Dropped(kStart + 1020 * kMs);
  const std::string report = run.Report(kStart + 1030 * kMs);
  EXPECT_EQ(report,
            "TIMING refresh: mode n/a, measured n/a\n"
            "TIMING vblanks: 0, missed 0 (0.00 %), late frames 0, dropped frames 1, longest run 0, "
            "judder seconds 0\n"
            "TIMING intervals ms: n/a\n"
            "TIMING lows fps: n/a\n"
            "TIMING present to display ms: p50 5.000 p99 5.000 max 5.000\n"
            "PACING: JUDDER (0 missed vblanks, 1 dropped frames, in 0 seconds)\n");
}

TEST(Pacing, UnknownPeriodFixedWhenTheFirstIntervalRowBecomesFinal) {
  // Two frames shown, then 70 dropped passes: the first interval's row must
  // become final before 64 intervals exist, so the period is the median of
  // the intervals there are by then (one).
  Synthetic run(0.0);
  run.Shown(kStart + 20 * kMs);
  run.Shown(kStart + 36 * kMs);
  for (int i = 0; i < 70; ++i) run.Dropped(kStart + (1036 + 1000 * i) * kMs);
  EXPECT_EQ(run.RowsOut().size(), 8u);  // 72 rows, 64 still in the ring
  EXPECT_EQ(run.RowsOut()[1].vblanks, 1);
  const PacingFigures f = run.Finish(kStart + 80'000 * kMs);
  EXPECT_DOUBLE_EQ(f.periodNs, 16.0 * kMs);
}

// ---- the histogram's nearest-rank percentiles ----

TEST(PacingHistogram, NearestRankInIntegers) {
  auto h = std::make_unique<MicrosecondHistogram>();
  for (int us = 1; us <= 100; ++us) h->Add(us * 1000);
  EXPECT_EQ(h->PercentileUs(1, 2), 50u);
  EXPECT_EQ(h->PercentileUs(9, 10), 90u);
  EXPECT_EQ(h->PercentileUs(99, 100), 99u);  // rank 99: 0.99 * 100 in doubles is 99.000...01
  EXPECT_EQ(h->PercentileUs(999, 1000), 100u);
}

TEST(PacingHistogram, RoundsHalfUpToTheMicrosecond) {
  auto h = std::make_unique<MicrosecondHistogram>();
  h->Add(1499);
  EXPECT_EQ(h->PercentileUs(1, 2), 1u);
  h->Clear();
  h->Add(1500);
  EXPECT_EQ(h->PercentileUs(1, 2), 2u);
}

TEST(PacingHistogram, ExactBelow65msAndBucketsAbove) {
  auto h = std::make_unique<MicrosecondHistogram>();
  h->Add(65'535'000);
  EXPECT_EQ(h->PercentileUs(1, 2), 65535u);
  // 100 ms falls in the bucket [99.957, 100.055] ms, which prints its
  // highest value; the same for the median of 100 ms and 200 ms.
  h->Clear();
  h->Add(100 * kMs);
  h->Add(200 * kMs);
  EXPECT_EQ(h->PercentileUs(1, 2), 100055u);
  // No value above the largest added.
  EXPECT_EQ(h->PercentileUs(999, 1000), 200000u);
  h->Clear();
  h->Add(100 * kMs);
  EXPECT_EQ(h->PercentileUs(1, 2), 100000u);
}

TEST(PacingHistogram, LogBucketsAreATenthOfAPercentWide) {
  EXPECT_EQ(MicrosecondHistogram::kLogBuckets, 25691u);
  auto h = std::make_unique<MicrosecondHistogram>();
  // Every value up to 10 s: its bucket's highest value is within 0.1 % above.
  for (std::int64_t us = 65536; us < 10'000'000; us += 7919) {
    h->Clear();
    h->Add(us * 1000);
    h->Add(us * 1000 + 1'000'000'000'000);  // a larger one, so no clamp
    const std::uint64_t p = h->PercentileUs(1, 2);
    ASSERT_GE(p, static_cast<std::uint64_t>(us));
    ASSERT_LE(p, static_cast<std::uint64_t>(us + us / 1000));
  }
  // The largest value a signed 64-bit count holds still has a bucket.
  h->Clear();
  h->Add(INT64_MAX);
  EXPECT_EQ(h->PercentileUs(1, 2), (static_cast<std::uint64_t>(INT64_MAX) + 500) / 1000);
}

// ---- the refresh line ----

std::string RefreshLine(std::int64_t intervalNs) {
  Synthetic run(100.0);
  for (int i = 0; i <= 10; ++i) run.Shown(kStart + i * intervalNs);
  const std::string report = run.Report(kStart + 11 * intervalNs);
  return report.substr(0, report.find('\n'));
}

TEST(Pacing, PpmSignFollowsTheUnroundedValue) {
  EXPECT_EQ(RefreshLine(10'000'001),
            "TIMING refresh: mode 100.000 Hz, measured 100.000 Hz (-0 ppm)");
  EXPECT_EQ(RefreshLine(9'999'999),
            "TIMING refresh: mode 100.000 Hz, measured 100.000 Hz (+0 ppm)");
  EXPECT_EQ(RefreshLine(10'000'000),
            "TIMING refresh: mode 100.000 Hz, measured 100.000 Hz (+0 ppm)");
  EXPECT_EQ(RefreshLine(10'000'100),
            "TIMING refresh: mode 100.000 Hz, measured 99.999 Hz (-10 ppm)");
  EXPECT_EQ(RefreshLine(9'900'000),
            "TIMING refresh: mode 100.000 Hz, measured 101.010 Hz (+10101 ppm)");
}

// ---- every PACING word ----

std::string WordOf(Synthetic& run, std::int64_t end) { return Synthetic::Pacing(run.Report(end)); }

TEST(PacingWord, UnknownWithoutAPresentWaitable) {
  Synthetic run(100.0, false);
  for (int i = 0; i < 30; ++i) run.Unwaited(kStart + i * 400'000);
  const std::string report = run.Report(kStart + 30 * 400'000);
  EXPECT_EQ(report,
            "TIMING refresh: mode 100.000 Hz, measured n/a\n"
            "TIMING vblanks: 0, missed 0 (0.00 %), late frames 0, dropped frames 0, longest run 0, "
            "judder seconds 0\n"
            "TIMING intervals ms: n/a\n"
            "TIMING lows fps: n/a\n"
            "TIMING present to display ms: n/a\n"
            "PACING: UNKNOWN (no present-waitable)\n");
  for (const FrameRow& r : run.RowsOut()) EXPECT_EQ(r.fate, FrameFate::Neither);
}

TEST(PacingWord, FailWhenNoFrameWasDisplayed) {
  Synthetic run(100.0);
  for (int i = 1; i <= 10; ++i) run.Dropped(kStart + i * 1000 * kMs);
  EXPECT_EQ(WordOf(run, kStart + 11000 * kMs), "PACING: FAIL (no frame displayed)");
}

TEST(PacingWord, FailForARunOfZeroFrames) {
  Synthetic run(90.0);
  EXPECT_EQ(run.Report(kStart + 1000),
            "TIMING refresh: mode 90.000 Hz, measured n/a\n"
            "TIMING vblanks: 0, missed 0 (0.00 %), late frames 0, dropped frames 0, longest run 0, "
            "judder seconds 0\n"
            "TIMING intervals ms: n/a\n"
            "TIMING lows fps: n/a\n"
            "TIMING present to display ms: n/a\n"
            "PACING: FAIL (no frame displayed)\n");
}

TEST(PacingWord, UnpacedWhenTheMedianKIsZero) {
  // Frames complete every 1 ms on a 100 Hz mode.
  Synthetic run(100.0);
  for (int i = 0; i <= 50; ++i) run.Shown(kStart + i * kMs);
  EXPECT_EQ(WordOf(run, kStart + 51 * kMs),
            "PACING: UNPACED (median interval 1.000 ms, mode period 10.000 ms)");
}

TEST(PacingWord, UnpacedWithNoRateWhenTheMedianIsBelow2ms) {
  Synthetic run(0.0);
  for (int i = 0; i <= 50; ++i) run.Shown(kStart + i * 1'999'000);
  EXPECT_EQ(WordOf(run, kStart + 51 * 1'999'000),
            "PACING: UNPACED (median interval 1.999 ms, mode period n/a ms)");
  Synthetic slower(0.0);
  for (int i = 0; i <= 50; ++i) slower.Shown(kStart + i * 2 * kMs);
  EXPECT_EQ(WordOf(slower, kStart + 102 * kMs), "PACING: PASS (every vblank had a new frame)");
}

TEST(PacingWord, JudderForADroppedFrameAlone) {
  Synthetic run(100.0);
  for (int i = 0; i < 10; ++i) run.Shown(At100(i));
  run.Dropped(At100(9) + 1000, 0, WaitOutcome::Failed);  // a wait that failed at once
  for (int i = 10; i < 20; ++i) run.Shown(At100(i));
  EXPECT_EQ(WordOf(run, At100(20)),
            "PACING: JUDDER (0 missed vblanks, 1 dropped frames, in 0 seconds)");
}

TEST(PacingWord, UnknownWithOneFrameDisplayed) {
  Synthetic run(100.0);
  run.Shown(At100(0));
  const std::string report = run.Report(At100(0) + 3 * kMs);
  EXPECT_EQ(report.substr(0, report.find('\n')), "TIMING refresh: mode 100.000 Hz, measured n/a");
  EXPECT_EQ(Synthetic::Pacing(report), "PACING: UNKNOWN (one frame displayed)");
}

TEST(PacingWord, OffRateBeyondHalfAPercent) {
  Synthetic run(100.0);
  for (int i = 0; i <= 100; ++i) run.Shown(kStart + i * 10'060'000);  // 99.404 Hz
  EXPECT_EQ(WordOf(run, kStart + 101 * 10'060'000),
            "PACING: OFF-RATE (measured 99.404 Hz, mode 100.000 Hz)");
  Synthetic near(100.0);
  for (int i = 0; i <= 100; ++i) near.Shown(kStart + i * 10'040'000);  // 99.602 Hz: -3984 ppm
  EXPECT_EQ(WordOf(near, kStart + 101 * 10'040'000), "PACING: PASS (every vblank had a new frame)");
}

TEST(PacingWord, OrderFailBeforeJudderAndUnpacedBeforeFail) {
  // Frames 1 ms apart (unpaced) with one 50 ms gap: UNPACED wins over FAIL.
  Synthetic run(100.0);
  std::int64_t t = kStart;
  for (int i = 0; i <= 50; ++i) run.Shown(t += (i == 25 ? 50 : 1) * kMs);
  EXPECT_EQ(WordOf(run, t + kMs),
            "PACING: UNPACED (median interval 1.000 ms, mode period 10.000 ms)");
}

TEST(Pacing, BeginAgainStartsAfresh) {
  auto pacing = std::make_unique<FramePacing>();
  Rows sink;
  auto feed = [&](std::int64_t stretch) {
    for (int i = 0; i <= 20; ++i) {
      PassTimes p;
      p.frame = static_cast<std::uint64_t>(i);
      p.tW = At100(i) + (i >= 10 ? stretch : 0);
      p.tP0 = p.tW - kToDisplay;
      p.tP1 = p.tP0 + 1000;
      p.wait = WaitOutcome::Signaled;
      pacing->Add(p);
    }
    pacing->Finish(At100(30));
  };
  pacing->Begin(kStart, 100.0, true, &sink);
  feed(200 * kMs);
  EXPECT_EQ(pacing->Figures().missed, 20u);
  pacing->Begin(kStart, 100.0, true, &sink);
  feed(0);
  const PacingFigures f = pacing->Figures();
  EXPECT_EQ(f.missed, 0u);
  EXPECT_EQ(f.vblanks, 20u);
  EXPECT_EQ(f.p999Us, 10000u);
  EXPECT_EQ(f.maxNs, kT);
  EXPECT_EQ(f.toDisplayCount, 21u);
}

// ---- fixed memory ----

TEST(Pacing, StateHasAFixedSize) {
  // Two histograms of 65536 + 25691 buckets, the ring and some sums: about
  // 1.5 MB whatever the run's length.
  EXPECT_LT(sizeof(FramePacing), 1'500'000u);
  EXPECT_GT(sizeof(FramePacing), 2 * (65536 + 25691) * 8u);
}

// ---- the CSV ----

std::string RowText(const FrameRow& row) {
  char text[FrameLog::kMaxRow];
  return std::string(text, FormatFrameRow(text, row));
}

// Durations as the report and the CSV write them: rounded half up to the
// microsecond, the sign of the unrounded value, and no overflow at the ends
// of the range.
TEST(TimeText, RoundsHalfUpAndKeepsTheSign) {
  const struct {
    std::int64_t ns;
    const char* ms;
    const char* seconds;
    const char* why;
  } rows[] = {
      {0, "0.000", "0.000000", "no time"},
      {499, "0.000", "0.000000", "below half a microsecond rounds down"},
      {500, "0.001", "0.000001", "half a microsecond rounds up"},
      {1'013'888'500, "1013.889", "1.013889", "a second and a bit"},
      {-500, "-0.001", "-0.000001", "a negative value rounds its magnitude"},
      {-1, "-0.000", "-0.000000", "the sign stays when the value rounds to zero"},
      {INT64_MAX, "9223372036854.776", "9223372036.854776", "the largest value"},
      {INT64_MIN, "-9223372036854.776", "-9223372036.854776", "the most negative value"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    char text[24];
    EXPECT_EQ(std::string(text, PutMilliseconds(text, row.ns)), row.ms);
    EXPECT_EQ(std::string(text, PutSeconds(text, row.ns)), row.seconds);
  }
  char text[24];
  EXPECT_EQ(std::string(text, PutMillisecondsOfUs(text, 65536)), "65.536");
  EXPECT_EQ(std::string(text, PutMillisecondsOfUs(text, 7)), "0.007");
}

TEST(FrameLogRows, FormatsEachKindOfRow) {
  Synthetic run(100.0);
  run.Shown(At100(0));
  run.Shown(At100(1) + 4000, -208);
  run.Dropped(At100(1) + 1000 * kMs + 499);
  run.EndsLoop(At100(1) + 1001 * kMs, -208);
  run.Finish(At100(1) + 1002 * kMs);
  const std::vector<FrameRow>& rows = run.RowsOut();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(RowText(rows[0]), "0,0,0.015000,NA,0.001,5.000,NA,0,NA,NA,0x0,signaled\n");
  EXPECT_EQ(RowText(rows[1]), "1,1,0.025004,10.004,0.001,5.000,10.004,0,1,0,0xffffff30,signaled\n");
  EXPECT_EQ(RowText(rows[2]), "2,0,1.025000,999.996,0.001,NA,NA,1,NA,NA,0xffffffff,timeout\n");
  EXPECT_EQ(RowText(rows[3]), "3,1,1.030999,5.999,0.001,NA,NA,NA,NA,NA,0xffffff30,none\n");
  EXPECT_STREQ(kFrameLogHeader,
               "Frame,Surface,TimeInSeconds,MsBetweenPresents,MsInPresentAPI,MsUntilDisplayed,"
               "MsBetweenDisplayChange,Dropped,VblanksElapsed,MissedVblanks,PresentStatus,"
               "WaitResult\n");
}

TEST(FrameLogRows, WaitFailedAndUnwaitedRows) {
  Synthetic run(100.0, false);
  run.Unwaited(kStart + 1500);
  run.Finish(kStart + 3000);
  EXPECT_EQ(RowText(run.RowsOut()[0]), "0,0,0.000002,NA,0.001,NA,NA,NA,NA,NA,0x0,none\n");
  Synthetic failed(100.0);
  failed.Dropped(At100(0), 0, WaitOutcome::Failed);
  failed.Finish(At100(1));
  EXPECT_EQ(RowText(failed.RowsOut()[0]), "0,0,0.015000,NA,0.001,NA,NA,1,NA,NA,0x0,failed\n");
}

TEST(FrameLogRows, LongestRowFitsTheBound) {
  FrameRow row;
  row.pass.frame = UINT64_MAX;
  row.pass.surface = 1;
  row.pass.tP0 = INT64_MIN / 2;
  row.pass.tP1 = INT64_MAX / 2;
  row.pass.tW = INT64_MAX / 2;
  row.pass.status = INT32_MIN;
  row.pass.wait = WaitOutcome::Signaled;
  row.fate = FrameFate::Displayed;
  row.sinceStartNs = INT64_MAX;
  row.hasBetweenPresents = true;
  row.betweenPresentsNs = INT64_MIN + 1;
  row.hasInterval = true;
  row.intervalNs = INT64_MAX;
  row.vblanks = INT64_MIN;
  row.missed = INT64_MIN;
  EXPECT_LT(RowText(row).size(), FrameLog::kMaxRow);
}

std::string ReadFile(const char* path) {
  std::string text;
  if (std::FILE* f = std::fopen(path, "rb")) {
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
    std::fclose(f);
  }
  return text;
}

TEST(FrameLogFile, WritesHeaderAndRowsInBlocks) {
  char path[] = "/tmp/dmcheck-framelog-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  auto log = std::make_unique<FrameLog>();
  ASSERT_TRUE(log->Open(path));
  // Only the header so far, still in the buffer.
  EXPECT_EQ(ReadFile(path), "");
  FrameRow row;
  row.pass.wait = WaitOutcome::None;
  std::string expected = kFrameLogHeader;
  for (std::uint64_t i = 0; i < 2000; ++i) {
    row.pass.frame = i;
    log->Row(row);
    expected += RowText(row);
  }
  // 2000 rows do not fit in one buffer: whole blocks are already out.
  const std::string partial = ReadFile(path);
  EXPECT_GT(partial.size(), 0u);
  EXPECT_EQ(expected.compare(0, partial.size(), partial), 0);
  EXPECT_TRUE(log->Flush());
  EXPECT_EQ(ReadFile(path), expected);
  log->Close();
  std::remove(path);
}

// A sweep's log: the Case column first, each row with its case's number,
// and the frames of each case counted from 0. Enough rows to cross blocks
// with the longer rows.
TEST(FrameLogFile, SweepRowsCarryTheirCase) {
  char path[] = "/tmp/dmcheck-framelog-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  auto log = std::make_unique<FrameLog>();
  ASSERT_TRUE(log->Open(path, true));
  FrameRow row;
  row.pass.wait = WaitOutcome::None;
  std::string expected = std::string("Case,") + kFrameLogHeader;
  for (const std::uint32_t number : {1u, 4294967295u}) {
    log->SetCase(number);
    for (std::uint64_t i = 0; i < 1500; ++i) {
      row.pass.frame = i;
      log->Row(row);
      expected += std::to_string(number) + "," + RowText(row);
    }
  }
  log->Close();
  EXPECT_EQ(ReadFile(path), expected);
  std::remove(path);
}

TEST(FrameLogFile, CannotOpen) {
  FrameLog log;
  EXPECT_FALSE(log.Open("/nonexistent-dir/run.csv"));
  EXPECT_FALSE(log.IsOpen());
}

TEST(FrameLogFile, WriteFailureIsReportedOnce) {
  auto log = std::make_unique<FrameLog>();
  ASSERT_TRUE(log->Open("/dev/full"));
  FrameRow row;
  for (int i = 0; i < 5000; ++i) log->Row(row);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(log->Flush());
  log->WarnIfIncomplete();
  log->WarnIfIncomplete();
  log->Close();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: frame log /dev/full is incomplete\n");
}

}  // namespace
