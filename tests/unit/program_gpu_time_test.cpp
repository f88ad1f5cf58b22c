// GPU time from timestamps: ticks to nanoseconds, the figures and the TIMING
// gpu line from a table of simulated frames, the frame log's last column,
// and the headroom search's bisection and lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/frame_log.h"
#include "app/frame_pacing.h"
#include "app/gpu_load.h"
#include "app/gpu_time.h"
#include "app/headroom.h"
#include "app/pacing_report.h"

namespace {

// The run's start in nanoseconds, one second in; every pacing time below is an offset from it.
constexpr std::int64_t kStart = 1'000'000'000;
// One millisecond in nanoseconds, the unit of the pacing times.
constexpr std::int64_t kMs = 1'000'000;

// One case for GpuTicksToNs: two counter readings, the counter's rate in Hz and the nanoseconds
// wanted, with -1 meaning the pair gives no GPU time.
struct TicksRow {
  const char* why;
  std::uint64_t begin;
  std::uint64_t end;
  std::uint64_t frequency;
  std::int64_t ns;
};

const TicksRow kTicks[] = {
    {"a 1 GHz counter counts nanoseconds", 1000, 301000, 1000000000, 300000},
    {"a 19.2 MHz counter: 19200 ticks are 1 ms", 5, 19205, 19200000, 1000000},
    {"a 19.2 MHz counter rounds down to the nanosecond", 0, 1, 19200000, 52},
    {"a 10 MHz counter near the top of 64 bits does not overflow", UINT64_MAX - 10000000,
     UINT64_MAX, 10000000, 1000000000},
    {"a span longer than 64-bit nanoseconds is clamped", 0, UINT64_MAX, 1000000000, INT64_MAX},
    {"no time between the two", 77, 77, 1000000000, 0},
    {"an end before its begin has no GPU time", 2000, 1999, 1000000000, -1},
    {"no frequency, no time", 0, 1000, 0, -1},
};

TEST(GpuTime, TicksToNanoseconds) {
  for (const TicksRow& row : kTicks) {
    // The row's reason is streamed with the failure, so a failing case names itself.
    EXPECT_EQ(GpuTicksToNs(row.begin, row.end, row.frequency), row.ns) << row.why;
  }
}

// One frame of a 100 Hz run: the GPU timestamps of its pass, at 19.2 MHz.
struct GpuFrame {
  // What the frame shows; begin and end are raw ticks, converted with kFrequency.
  const char* why;
  std::uint64_t begin;
  std::uint64_t end;
};
// A counter that is not 1 GHz, so the frames exercise the tick conversion and not just the
// difference of the readings.
constexpr std::uint64_t kFrequency = 19200000;  // ticks of 52.083 ns
// 19.2e6 ticks a second divided by 1000.
constexpr std::uint64_t kTicksPerMs = 19200;

// Converted, the frames give 1, 2, NA, 3, 4 and 12 ms. The five timed ones sorted are 1, 2, 3, 4,
// 12, so the nearest-rank p50 is the third, 3 ms, and the p99 is the fifth, 12 ms. At 100 Hz the
// frame is 10 ms, leaving a spare of 10 - 12 = -2 ms.
const GpuFrame kFrames[] = {
    {"1 ms", 0, kTicksPerMs},
    {"2 ms", 100, 100 + 2 * kTicksPerMs},
    {"an end before its begin: NA, not counted", 500, 400},
    {"3 ms: the median of 1, 2, 3, 4 and 12 by nearest rank", 7, 7 + 3 * kTicksPerMs},
    {"4 ms", 0, 4 * kTicksPerMs},
    {"12 ms: longer than the 10 ms frame, so the spare is negative", 0, 12 * kTicksPerMs},
};

// The pacing and the histogram live on the heap, so the histogram's address handed to TimeGpu
// stays the same when the run is returned by value.
struct TimedRun {
  std::unique_ptr<FramePacing> pacing = std::make_unique<FramePacing>();
  std::unique_ptr<MicrosecondHistogram> gpuTimes = std::make_unique<MicrosecondHistogram>();
  PacingFigures figures;
  // The nanoseconds each frame was given, in order, with -1 where it had none.
  std::vector<std::int64_t> gpuNs;
};

// Feeds kFrames to a 100 Hz pacing run. When untimed, no histogram is attached and every frame
// carries -1.
TimedRun RunFrames(bool timed) {
  TimedRun run;
  run.pacing->TimeGpu(timed ? run.gpuTimes.get() : nullptr);
  // 100 Hz gives a 10 ms frame, which the gpu line prints as frame 10.000.
  run.pacing->Begin(kStart, 100.0, true, nullptr);
  // The first wait lands one period after the start, and each later frame one period after the one
  // before.
  std::int64_t t = kStart + 10 * kMs;
  std::uint64_t frame = 0;
  for (const GpuFrame& f : kFrames) {
    PassTimes p;
    p.frame = frame++;
    // Each pass starts 5 ms before its wait, and tP1 follows tP0 by 1000 ns.
    p.tP0 = t - 5 * kMs;
    p.tP1 = p.tP0 + 1000;
    p.tW = t;
    p.wait = WaitOutcome::Signaled;
    // An untimed frame carries -1, the same value that an end before its begin gives.
    p.gpuNs = timed ? GpuTicksToNs(f.begin, f.end, kFrequency) : -1;
    run.gpuNs.push_back(p.gpuNs);
    run.pacing->Add(p);
    t += 10 * kMs;
  }
  // The run ends one period after the last wait.
  run.pacing->Finish(t);
  run.figures = run.pacing->Figures();
  return run;
}

// Formats the whole report into a 2048-byte buffer, building the string from the returned length.
// It returns the first line containing prefix, without its newline, or an empty string if there is
// none. When no newline follows, substr keeps the rest of the text.
std::string ReportLine(const PacingFigures& f, const char* prefix) {
  char text[2048];
  const std::string report(text, FormatPacingReport(f, text, sizeof text));
  const std::size_t at = report.find(prefix);
  if (at == std::string::npos) return "";
  return report.substr(at, report.find('\n', at) - at);
}

TEST(GpuTime, FiguresFromFramesAtAFrequencyThatIsNot1GHz) {
  const TimedRun run = RunFrames(true);
  EXPECT_EQ(run.gpuNs,
            (std::vector<std::int64_t>{1000000, 2000000, -1, 3000000, 4000000, 12000000}));
  const PacingFigures& f = run.figures;
  EXPECT_TRUE(f.gpuTimed);
  // Five, not six: the -1 frame is left out of the count and of the percentiles.
  EXPECT_EQ(f.gpuCount, 5u);
  EXPECT_EQ(f.gpuP50Us, 3000u);
  EXPECT_EQ(f.gpuP99Us, 12000u);
  // The maximum is kept in nanoseconds, unlike the percentiles, which are in microseconds.
  EXPECT_EQ(f.gpuMaxNs, 12000000);
  EXPECT_EQ(ReportLine(f, "TIMING gpu"),
            "TIMING gpu ms: p50 3.000 p99 12.000 max 12.000, frame 10.000, spare p99 -2.000");
  // The line comes right after the present-to-display line.
  EXPECT_NE(ReportLine(f, "TIMING present to display").size(), 0u);
  char text[2048];
  const std::string report(text, FormatPacingReport(f, text, sizeof text));
  // Finding max 5.000 and a newline immediately before the gpu line shows which line the gpu line
  // follows.
  EXPECT_NE(report.find("max 5.000\nTIMING gpu ms:"), std::string::npos) << report;
}

TEST(GpuTime, NoLineWithoutGpuTimeAndNaWithoutData) {
  const TimedRun untimed = RunFrames(false);
  // Without a histogram the report has no gpu line at all.
  EXPECT_EQ(ReportLine(untimed.figures, "TIMING gpu"), "");
  // Asked for, but no frame had a time (the set-up failed): n/a.
  PacingFigures f = untimed.figures;
  // Marking the run as timed while its count is zero gives n/a in place of the figures.
  f.gpuTimed = true;
  EXPECT_EQ(ReportLine(f, "TIMING gpu"), "TIMING gpu ms: n/a");
}

TEST(GpuTime, FrameLogColumn) {
  FrameRow row;
  char text[FrameLog::kMaxRow];
  // FormatFrameRow returns the end of what it wrote; AppendGpuTime appends at that point and
  // returns the new end.
  char* end = FormatFrameRow(text, row);
  row.pass.gpuNs = 1234567;
  end = AppendGpuTime(end, row);
  const std::string line(text, end);
  // 1234567 ns are 1.234567 ms, shown to three decimals as 1.235 and followed by the newline.
  EXPECT_EQ(line.substr(line.rfind(',')), ",1.235\n");
  row.pass.gpuNs = -1;
  end = AppendGpuTime(FormatFrameRow(text, row), row);
  EXPECT_EQ(std::string(text, end).substr(line.rfind(',')), ",NA\n");
}

TEST(GpuLoad, CopiesForALoad) {
  // 8 ms divided by 0.10368 ms a copy is 77.16, giving 77 copies, or 7.98 ms.
  EXPECT_EQ(CopiesFor(8.0, 0.10368), 77u);      // 7.98 ms
  EXPECT_EQ(CopiesFor(0.01, 0.10368), 1u);      // never none
  EXPECT_EQ(CopiesFor(1000.0, 0.001), 65536u);  // at most 65536
  EXPECT_EQ(CopiesFor(8.0, 0.0), 65536u);       // a copy too cheap to time
}

// ---- the headroom search ----

PacingFigures Trial(bool passes, std::uint64_t gpuP99Us) {
  // A 90 Hz trial with 90 frames displayed. A failing trial has 3 missed frames and a second of
  // judder. All 90 frames carry GPU time, so gpuP99Us counts.
  PacingFigures f;
  f.waited = true;
  f.modeRate = true;
  f.modeHz = 90.0;
  // 11,111,111 ns, the 11.111 ms frame that the headroom lines name.
  f.periodNs = 1e9 / 90.0;
  f.displayed = 90;
  f.missed = passes ? 0 : 3;
  f.judderSeconds = passes ? 0 : 1;
  f.gpuCount = 90;
  f.gpuP99Us = gpuP99Us;
  return f;
}

// One simulated search. The GPU passes a trial when its copies are at most largestPassing, except
// the trial of 0 copies, whose outcome is firstPasses.
struct SearchRow {
  const char* why;
  double copyMs;
  std::uint32_t largestPassing;  // the GPU: more copies than this miss vblanks
  bool firstPasses;
  std::vector<std::uint32_t> trials;  // the copies of each trial, in order
  const char* line;
};

// Built on the first call and reused by every later run of the test.
const std::vector<SearchRow>& SearchRows() {
  // In the first row, 11.111 ms divided by 0.10368 ms is 107.2, so the bisection starts at 54 and
  // closes on 104 after 106 and 105 miss; 300 + 104 * 103.68 µs is 11083 µs, the line's 11.083 ms.
  // In the fourth row, 5295 µs is 300 + 4995 copies of 1 µs, the largest passing count tried.
  static const std::vector<SearchRow> rows = {
      {"the default headset's copy at 90 Hz: 108 copies exceed the period",
       0.10368,
       104,
       true,
       {0, 54, 81, 94, 101, 104, 106, 105},
       "HEADROOM: 11.083 ms of GPU work per frame keeps every vblank at 90.000 Hz (99.7 % of the "
       "11.111 ms frame)\n"},
      {"no load misses already: one trial",
       0.10368,
       0,
       false,
       {0},
       "HEADROOM: none (PACING JUDDER with no load)\n"},
      {"every count passes: 12 trials end the search far from the bound of 65536 copies",
       0.0001,
       65536,
       true,
       {0, 32768, 49152, 57344, 61440, 63488, 64512, 65024, 65280, 65408, 65472, 65504},
       "HEADROOM: 6.850 ms of GPU work per frame keeps every vblank at 90.000 Hz (61.6 % of the "
       "11.111 ms frame)\n"},
      {"a cheap copy: 12 trials end the search two copies from the answer",
       0.001,
       5000,
       true,
       {0, 5556, 2778, 4167, 4861, 5208, 5034, 4947, 4990, 5012, 5001, 4995},
       "HEADROOM: 5.295 ms of GPU work per frame keeps every vblank at 90.000 Hz (47.7 % of the "
       "11.111 ms frame)\n"},
  };
  return rows;
}

TEST(Headroom, BisectionFromTheCalibratedBound) {
  for (const SearchRow& row : SearchRows()) {
    HeadroomResult result;
    result.searched = true;
    // The search takes the copy cost in ms and the frame period in ns. Next fills in the next
    // count and returns false once the search is over.
    HeadroomSearch search(row.copyMs, 1e9 / 90.0);
    std::vector<std::uint32_t> tried;
    std::uint32_t copies = 0;
    while (search.Next(result, &copies)) {
      tried.push_back(copies);
      // With no load the row decides the outcome; otherwise the simulated GPU passes up to
      // largestPassing copies.
      const bool passes = copies == 0 ? row.firstPasses : copies <= row.largestPassing;
      // GPU time: 0.3 ms of pattern plus the copies.
      const auto gpuUs = static_cast<std::uint64_t>(300 + copies * row.copyMs * 1000 + 0.5);
      // The trial is recorded in result and fed back to the search before the next call to Next.
      AddTrial(result, search, Trial(passes, gpuUs), copies);
    }
    EXPECT_EQ(tried, row.trials) << row.why;
    // The third and fourth rows use all 12 trials.
    EXPECT_LE(result.trialCount, kMaxHeadroomTrials) << row.why;
    char line[256];
    EXPECT_EQ(std::string(line, FormatHeadroomLine(result, line, sizeof line)), row.line)
        << row.why;
  }
}

TEST(Headroom, LinesOfTheTrialsAndOfAnInterruptedSearch) {
  HeadroomResult result;
  HeadroomSearch search(0.5, 1e9 / 90.0);
  // A passing trial at 300 µs, printed as 0.300 ms.
  AddTrial(result, search, Trial(true, 300), 0);
  PacingFigures noGpu = Trial(false, 0);
  // A failing trial with no GPU samples: its p99 is shown as n/a, even though gpuP99Us is 0.
  noGpu.gpuCount = 0;
  AddTrial(result, search, noGpu, 11);
  char line[160];
  // Trials are indexed from 0 but numbered from 1 in the line.
  EXPECT_EQ(std::string(line, FormatHeadroomTrial(result, 0, line, sizeof line)),
            "HEADROOM trial 1: 0 copies, gpu p99 0.300 ms: PACING PASS\n");
  EXPECT_EQ(std::string(line, FormatHeadroomTrial(result, 1, line, sizeof line)),
            "HEADROOM trial 2: 11 copies, gpu p99 n/a ms: PACING JUDDER\n");
  // Ctrl-C in the first trial: no trial completed.
  HeadroomResult interrupted;
  // Interrupted with no trial recorded, Next stops at once, and the line says so instead of giving
  // a figure.
  interrupted.interrupted = true;
  std::uint32_t copies = 0;
  EXPECT_FALSE(HeadroomSearch(0.5, 1e9 / 90.0).Next(interrupted, &copies));
  EXPECT_EQ(std::string(line, FormatHeadroomLine(interrupted, line, sizeof line)),
            "HEADROOM: none (interrupted)\n");
}

}  // namespace
