// Frame pacing on the simulated machine, in process: the program's report and
// CSV against the display's flip events, which are the truth of what it
// showed.
//
// The central property: over many random stutter schedules (GPU hitches, late
// flips, host stalls, mixed) at 60 to 144 Hz, the missed vblanks the program
// reports equal those the flips show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/machine_fixture.h"
#include "../support/temp_dir.h"
#include "sim/machine.h"
#include "sim/trace.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
  std::vector<json> events;
};

// Runs the program's entry on a fresh machine built from scenario.
void RunProgram(const std::string& scenario, std::vector<std::string> args, ProgramRun* run) {
  fixture::InstallForProgram(scenario);
  args.insert(args.begin(), "dmcheck");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run->code = fixture::RunProgram(args);
  run->out = testing::internal::GetCapturedStdout();
  run->err = testing::internal::GetCapturedStderr();
  run->events = fixture::Machine().trace.Events();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

// The report's vblank line: V and M.
struct Counted {
  unsigned long long vblanks = 0, missed = 0, late = 0, dropped = 0, longest = 0, seconds = 0;
  double percent = 0;
  bool found = false;
};
Counted ReportCounts(const std::string& out) {
  Counted c;
  for (const std::string& line : Lines(out)) {
    if (std::sscanf(line.c_str(),
                    "TIMING vblanks: %llu, missed %llu (%lf %%), late frames %llu, dropped frames "
                    "%llu, longest run %llu, judder seconds %llu",
                    &c.vblanks, &c.missed, &c.percent, &c.late, &c.dropped, &c.longest,
                    &c.seconds) == 7) {
      c.found = true;
    }
  }
  return c;
}

struct Flip {
  std::uint64_t frame;
  std::uint64_t vblank;
};
std::vector<Flip> Flips(const std::vector<json>& events) {
  std::vector<Flip> flips;
  for (const json& e : events) {
    if (e.value("call", "") == "flip") {
      flips.push_back({e["frame"].get<std::uint64_t>(), e["vblank"].get<std::uint64_t>()});
    }
  }
  return flips;
}

// The truth: vblanks on which the display showed an old frame, between the
// first flip and the last.
std::uint64_t MissedByFlips(const std::vector<Flip>& flips) {
  std::uint64_t missed = 0;
  for (std::size_t i = 1; i < flips.size(); ++i)
    missed += flips[i].vblank - flips[i - 1].vblank - 1;
  return missed;
}

std::size_t CountCalls(const std::vector<json>& events, const char* call) {
  std::size_t n = 0;
  for (const json& e : events) n += e.value("call", "") == call ? 1 : 0;
  return n;
}

const char* const kExampleScenario =
    R"({"gpu": {"slowSubmits": [{"first": 72, "every": 72, "us": 20000}]}})";

// ---- the CSV of a run ----

TEST(PacingRun, ExampleCsvRowsMatchTheFlips) {
  support::TempDir dir("dmcheck-pacing");
  const std::string csv = dir.File("run.csv");
  ProgramRun run;
  RunProgram(kExampleScenario, {"--no-force-dsc", "3", "--mode", "2", "--timing", "--csv", csv},
             &run);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("PACING: JUDDER (2 missed vblanks, 0 dropped frames, in 2 seconds)\n"),
            std::string::npos)
      << run.out;
  const std::vector<std::string> lines = Lines(ReadFile(csv));
  ASSERT_EQ(lines.size(), 1u + 214u);
  EXPECT_EQ(lines[0],
            "Frame,Surface,TimeInSeconds,MsBetweenPresents,MsInPresentAPI,MsUntilDisplayed,"
            "MsBetweenDisplayChange,Dropped,VblanksElapsed,MissedVblanks,PresentStatus,WaitResult");
  // Frame 71's GPU work took 20 ms: the program presented it once the work
  // was done, 33.589 ms after frame 70, and it reached the screen at the next
  // vblank, two after frame 70's.
  EXPECT_EQ(lines[1], "0,0,0.000302,NA,0.001,13.587,NA,0,NA,NA,0x0,signaled");
  EXPECT_EQ(lines[71], "70,0,0.972524,13.889,0.001,13.587,13.889,0,1,0,0x0,signaled");
  EXPECT_EQ(lines[72], "71,1,1.006113,33.589,0.001,7.776,27.778,0,2,1,0x0,signaled");
  EXPECT_EQ(lines[73], "72,0,1.014191,8.078,0.001,13.587,13.889,0,1,0,0x0,signaled");
  // Every row's vblanks are the flips' own.
  const std::vector<Flip> flips = Flips(run.events);
  ASSERT_EQ(flips.size(), 214u);
  std::uint64_t missed = 0;
  for (std::size_t i = 1; i < flips.size(); ++i) {
    const std::vector<std::string> f = Split(lines[i + 1]);
    ASSERT_EQ(f.size(), 12u) << lines[i + 1];
    EXPECT_EQ(f[0], std::to_string(flips[i].frame));
    EXPECT_EQ(f[8], std::to_string(flips[i].vblank - flips[i - 1].vblank)) << lines[i + 1];
    missed += std::stoull(f[9]);
  }
  EXPECT_EQ(missed, 2u);
  EXPECT_EQ(MissedByFlips(flips), 2u);
}

TEST(PacingRun, CsvWithoutTimingPrintsNoReport) {
  support::TempDir dir("dmcheck-pacing");
  ProgramRun plain, logged;
  RunProgram("{}", {"--no-force-dsc", "2"}, &plain);
  RunProgram("{}", {"--no-force-dsc", "2", "--csv", dir.File("run.csv")}, &logged);
  EXPECT_EQ(logged.out, plain.out);
  EXPECT_EQ(Lines(ReadFile(dir.File("run.csv"))).size(), 1u + 144u);
}

TEST(PacingRun, WithoutTheOptionsTheClockIsReadAsBefore) {
  // Clock reads are seen through virtual time: each moves it 1 us. Without
  // --timing the run's flips fall exactly where they did before the feature;
  // with it, three more reads per frame shift the presents by 3 us.
  ProgramRun plain, timed;
  RunProgram("{}", {"--no-force-dsc", "2"}, &plain);
  RunProgram("{}", {"--no-force-dsc", "2", "--timing"}, &timed);
  std::vector<std::int64_t> plainPresents, timedPresents;
  for (const json& e : plain.events) {
    if (e["call"] == "present") plainPresents.push_back(e["t_ns"].get<std::int64_t>());
  }
  for (const json& e : timed.events) {
    if (e["call"] == "present") timedPresents.push_back(e["t_ns"].get<std::int64_t>());
  }
  ASSERT_EQ(plainPresents.size(), 144u);
  ASSERT_EQ(timedPresents.size(), 144u);
  // tP0 is read just before Present12: one read, 1 us, on the first frame.
  EXPECT_EQ(timedPresents[0] - plainPresents[0], 1000);
  // Later frames: the wait for the flip absorbs tP1; tW after it and the
  // next tP0 add 2 us to every present.
  for (std::size_t i = 1; i < 144; ++i) {
    ASSERT_EQ(timedPresents[i] - plainPresents[i], 2000) << "frame " << i;
  }
}

TEST(PacingRun, FatalInsideTheLoopStillWritesEveryRow) {
  // The 60th signal of the queue fails (site 349) in the loop: the run ends
  // with FATAL, and the rows still in the ring reach the file.
  support::TempDir dir("dmcheck-pacing");
  const std::string csv = dir.File("run.csv");
  ProgramRun run;
  RunProgram(R"({"gpu": {"failures": [{"method": "ID3D12CommandQueue::Signal", "first": 60,
                 "hresult": "0x887A0005"}]}})",
             {"x", "5", "--timing", "--csv", csv}, &run);
  EXPECT_EQ(run.code, 10);
  EXPECT_NE(run.err.find("FATAL queue->Signal(fence.Get(), ++fenceVal) = 0x887a0005 (line 349)"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("TIMING"), std::string::npos);
  const std::size_t presents = CountCalls(run.events, "present");
  ASSERT_GT(presents, 50u);
  const std::vector<std::string> lines = Lines(ReadFile(csv));
  EXPECT_EQ(lines.size(), 1u + presents);
  EXPECT_EQ(Split(lines.back())[0], std::to_string(presents - 1));
}

TEST(PacingRun, CtrlCEndsAnEndlessRunWithAWholeLog) {
  support::TempDir dir("dmcheck-pacing");
  const std::string csv = dir.File("run.csv");
  ProgramRun run;
  RunProgram(R"({"windows": {"interrupts": [{"first": 100, "count": 1}]}})",
             {"x", "inf", "--timing", "--csv", csv}, &run);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("PACING: PASS (every vblank had a new frame)\n"), std::string::npos)
      << run.out;
  const std::vector<std::string> lines = Lines(ReadFile(csv));
  ASSERT_EQ(lines.size(), 1u + 100u);
  EXPECT_EQ(Split(lines.back())[0], "99");
}

TEST(PacingRun, CsvNamingTheImageByAnotherPathIsRefused) {
  // A link to the image is the image: refused before anything is opened, and
  // the image keeps every byte.
  support::TempDir dir("dmcheck-pacing");
  const std::string image = dir.File("pic.raw");
  std::ofstream(image, std::ios::binary) << std::string(66 * 4 * 4, '\x7f');
  const std::string link = dir.File("link.raw");
  fs::create_symlink(image, link);
  ProgramRun run;
  RunProgram("{}", {"x", "1", "--image", image, "--csv", link}, &run);
  EXPECT_EQ(run.code, 10);
  EXPECT_EQ(run.err, "FATAL: cannot write " + link + "\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(CountCalls(run.events, "LoadLibraryExW"), 0u);
  EXPECT_EQ(CountCalls(run.events, "driver"), 0u);
  EXPECT_EQ(ReadFile(image), std::string(66 * 4 * 4, '\x7f'));
}

TEST(PacingRun, NoPresentWaitableRowsAreNeither) {
  support::TempDir dir("dmcheck-pacing");
  const std::string csv = dir.File("run.csv");
  ProgramRun run;
  RunProgram(R"({"driver": {"statuses": {"GetPresentWaitableObject": -1}}})",
             {"x", "0.01", "--csv", csv}, &run);
  const std::vector<std::string> lines = Lines(ReadFile(csv));
  ASSERT_GT(lines.size(), 2u);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = Split(lines[i]);
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(f[5], "NA");
    EXPECT_EQ(f[6], "NA");
    EXPECT_EQ(f[7], "NA");
    EXPECT_EQ(f[11], "none");
  }
}

TEST(PacingRun, FailedPresentRowsAndTheClosingInterval) {
  // Presents from frame 100 fail: their rows are dropped frames whose waits
  // timed out, and the CSV's missed vblanks leave out the closing interval
  // that the report counts.
  support::TempDir dir("dmcheck-pacing");
  const std::string csv = dir.File("run.csv");
  ProgramRun run;
  RunProgram(R"({"driver": {"statuses": {"Present12": {"status": -1, "first": 101}}}})",
             {"x", "60", "--timing", "--csv", csv}, &run);
  const std::vector<std::string> lines = Lines(ReadFile(csv));
  ASSERT_EQ(lines.size(), 1u + 111u);
  EXPECT_EQ(lines[101].substr(lines[101].find(",NA,NA,")), ",NA,NA,1,NA,NA,0xffffffff,timeout");
  EXPECT_EQ(lines[111].substr(lines[111].find(",NA,NA,")), ",NA,NA,1,NA,NA,0xffffffff,none");
  std::uint64_t csvMissed = 0;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::string missed = Split(lines[i])[9];
    if (missed != "NA") csvMissed += std::stoull(missed);
  }
  EXPECT_EQ(csvMissed, 0u);
  EXPECT_EQ(ReportCounts(run.out).missed, 719u);
}

// ---- the shipped stutter scenarios: the CSV's rows ----

std::string ShippedScenario(const char* name) {
  const std::string text = ReadFile((fs::path(SOURCE_ROOT) / "scenarios" / name).string());
  // Without it the run would be the default machine's, failing far from here.
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

struct Shipped {
  const char* file;
  bool stalls;           // late wakes move a vblank between neighbouring rows
  std::size_t firstRow;  // the frame of the first of the rows below
  std::vector<std::string> rows;
  std::uint64_t missed;
};

void PrintTo(const Shipped& s, std::ostream* os) { *os << s.file; }

class ShippedCsv : public ::testing::TestWithParam<Shipped> {};

// The 10 s runs of the transcripts (tests/system/cases/pacing/shipped-*),
// here with the CSV: the rows of the first stutter exactly, and every row
// against the flips.
TEST_P(ShippedCsv, RowsAgreeWithTheFlips) {
  const Shipped& want = GetParam();
  support::TempDir dir("dmcheck-pacing");
  const std::string csv = dir.File("run.csv");
  ProgramRun run;
  RunProgram(ShippedScenario(want.file), {"x", "10", "--no-force-dsc", "--timing", "--csv", csv},
             &run);
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> lines = Lines(ReadFile(csv));
  const std::vector<Flip> flips = Flips(run.events);
  ASSERT_EQ(lines.size(), 1 + flips.size());
  for (std::size_t i = 0; i < want.rows.size(); ++i) {
    EXPECT_EQ(lines[1 + want.firstRow + i], want.rows[i]);
  }
  std::uint64_t vblanks = 0, missed = 0;
  for (std::size_t i = 1; i < flips.size(); ++i) {
    const std::vector<std::string> f = Split(lines[1 + i]);
    ASSERT_EQ(f.size(), 12u);
    ASSERT_EQ(f[0], std::to_string(flips[i].frame));
    const std::uint64_t k = std::stoull(f[8]);
    // Without stalls each row's vblanks are its flip's; a late wake shifts
    // one to the next row, the sum stays.
    if (!want.stalls) {
      EXPECT_EQ(k, flips[i].vblank - flips[i - 1].vblank) << lines[1 + i];
    }
    vblanks += k;
    missed += std::stoull(f[9]);
  }
  EXPECT_EQ(vblanks, flips.back().vblank - flips.front().vblank);
  EXPECT_EQ(missed, MissedByFlips(flips));
  EXPECT_EQ(missed, want.missed);
  EXPECT_EQ(ReportCounts(run.out).missed, want.missed);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ShippedCsv,
    ::testing::Values(Shipped{"gpu-hitch.json",
                              false,
                              88,
                              {"88,0,0.978080,11.111,0.001,10.809,11.111,0,1,0,0x0,signaled",
                               "89,1,1.004891,26.811,0.001,6.220,22.222,0,2,1,0x0,signaled",
                               "90,0,1.011413,6.522,0.001,10.809,11.111,0,1,0,0x0,signaled"},
                              9},
                      Shipped{"host-stall.json",
                              true,
                              28,
                              {"28,0,0.311413,11.111,0.001,10.809,11.111,0,1,0,0x0,signaled",
                               "29,1,0.322524,11.111,0.001,24.809,25.111,0,2,1,0x0,signaled",
                               "30,0,0.347635,25.111,0.001,7.920,8.222,0,1,0,0x0,signaled"},
                              10},
                      Shipped{"late-flip.json",
                              false,
                              43,
                              {"43,1,0.478080,11.111,0.001,10.809,11.111,0,1,0,0x0,signaled",
                               "44,0,0.489191,11.111,0.001,21.920,22.222,0,2,1,0x0,signaled",
                               "45,1,0.511413,22.222,0.001,10.809,11.111,0,1,0,0x0,signaled"},
                              10},
                      Shipped{"wrong-refresh.json",
                              false,
                              0,
                              {"0,0,0.000302,NA,0.001,10.921,NA,0,NA,NA,0x0,signaled",
                               "1,1,0.011525,11.223,0.001,10.921,11.223,0,1,0,0x0,signaled"},
                              0},
                      Shipped{"stutter-mix.json",
                              true,
                              59,
                              {"59,1,0.495934,8.401,0.001,24.900,25.202,0,3,2,0x0,signaled",
                               "60,0,0.521135,25.202,0.001,8.099,8.401,0,1,0,0x0,signaled",
                               "61,1,0.529536,8.401,0.001,8.099,8.401,0,1,0,0x0,signaled"},
                              20}));

// ---- the central property ----

struct Schedule {
  json scenario;
  std::uint32_t numerator = 0;  // the mode's rate is numerator / 1000 Hz
  std::string text;             // for failure messages
};

// A random stutter schedule. Chosen so that none of the cases where the
// report and the flips differ by definition arise:
// - the panel scans out at the rate its mode reports (no "scanout");
// - every delay stays far below the program's 1000 ms waits (hitches up to
//   60 ms, stalls up to 40 ms, late flips up to 4 vblanks): a timed-out wait
//   would leave its flip's signal for the next wait;
// - no stall is a whole number and a half of periods late, to the
//   microsecond: such a wake is a tie that the rounding settles as a miss;
// - stalls come from one schedule entry, so a late wake keeps its lateness
//   until it ends. Two entries that add up on some waits make the lateness
//   rise or fall in steps of less than half a period, which round away one
//   by one where the late-wake rule (a k of 0 releases a k of 2) sees none;
// - a burst of consecutive late wakes is at most 40 waits long: the ring of
//   64 rows is how far back the rule can release one.
// - no stall on the run's first wait: the program first sees the display at
//   that wake, so a late one shortens the first interval with no interval
//   before it to take the vblank back (the mirror of the next case);
// A stall on one of the run's last waits is left out after the run (below).
Schedule RandomSchedule(std::mt19937_64& rng) {
  auto uniform = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  Schedule s;
  s.numerator = static_cast<std::uint32_t>(uniform(60000, 144000));
  const double periodUs = 1e9 / s.numerator;
  auto entry = [&](std::uint64_t firstMax) {
    json e = {{"first", uniform(1, firstMax)}};
    if (uniform(0, 1) == 1) e["every"] = uniform(2, 150);
    if (uniform(0, 2) > 0) e["count"] = uniform(1, 6);
    return e;
  };
  json gpu = json::array(), flips = json::array(), stalls = json::array();
  const std::uint64_t kinds = uniform(1, 7);  // a bit per kind: mixed runs too
  if (kinds & 1) {
    for (std::uint64_t n = uniform(1, 3); n > 0; --n) {
      json e = entry(300);
      e["us"] = uniform(1, 60000);
      gpu.push_back(e);
    }
  }
  if (kinds & 2) {
    for (std::uint64_t n = uniform(1, 3); n > 0; --n) {
      json e = entry(300);
      e["vblanks"] = uniform(1, 4);
      flips.push_back(e);
    }
  }
  if (kinds & 4) {
    json e = {{"first", uniform(2, 300)}};
    const std::uint64_t every = uniform(1, 3) == 1 ? 1 : uniform(2, 100);
    e["every"] = every;
    e["count"] = every == 1 ? uniform(1, 40) : uniform(1, 8);
    std::uint64_t us;
    do {
      us = uniform(1, 40000);
      const double periods = static_cast<double>(us) / periodUs;
      const double frac = periods - std::floor(periods);
      if (std::fabs(frac - 0.5) * periodUs > 2.0) break;  // 2 us from a tie
    } while (true);
    e["us"] = us;
    stalls.push_back(e);
  }
  s.scenario = {
      {"driver",
       {{"displays",
         {{{"displayId", "0x80061001"},
           {"surfaceFormat", 92},
           {"modes",
            {{{"width", 128}, {"height", 8}, {"refresh", {s.numerator, 1000}}, {"format", 22}}}}}}},
        {"lateFlips", flips}}},
      {"gpu", {{"slowSubmits", gpu}}},
      {"windows", {{"stalls", stalls}}}};
  s.text = s.scenario.dump();
  return s;
}

// The wait (from 1) that each stall event delayed: the presents before it.
std::vector<std::size_t> StalledWaits(const std::vector<json>& events) {
  std::vector<std::size_t> waits;
  std::size_t presents = 0;
  for (const json& e : events) {
    const std::string call = e.value("call", "");
    if (call == "present") ++presents;
    if (call == "stall") waits.push_back(presents);
  }
  return waits;
}

TEST(PacingProperty, ReportedMissedVblanksEqualTheFlips) {
  std::uint64_t seed = 20261212;
  if (const char* text = std::getenv("DMCHECK_PACING_SEED"))
    seed = std::strtoull(text, nullptr, 10);
  std::mt19937_64 rng(seed);
  constexpr int kRuns = 250;
  int compared = 0, stalledAtTheEnd = 0, withMisses = 0;
  for (int i = 0; i < kRuns; ++i) {
    const Schedule s = RandomSchedule(rng);
    ProgramRun run;
    RunProgram(s.text, {"x", "3", "--no-force-dsc", "--mode", "0", "--timing"}, &run);
    ASSERT_EQ(run.code, 0) << s.text << "\n" << run.err;
    // No delay reached a 1000 ms wait, no present failed.
    ASSERT_NE(run.out.find("presentErrors 0, waitTimeouts 0\n"), std::string::npos)
        << s.text << "\n"
        << run.out;
    const std::vector<Flip> flips = Flips(run.events);
    ASSERT_EQ(flips.size(), CountCalls(run.events, "present")) << s.text;
    // A stall on the run's last wait inflates the last interval, and no later
    // frame can show it was a late wake: the report counts a miss there.
    const std::vector<std::size_t> stalled = StalledWaits(run.events);
    if (!stalled.empty() && stalled.back() == flips.size()) {
      ++stalledAtTheEnd;
      continue;
    }
    const Counted c = ReportCounts(run.out);
    ASSERT_TRUE(c.found) << run.out;
    const std::uint64_t truth = MissedByFlips(flips);
    EXPECT_EQ(c.missed, truth) << "seed " << seed << ", run " << i << ": " << s.text << "\n"
                               << run.out;
    EXPECT_EQ(c.vblanks, flips.back().vblank - flips.front().vblank) << s.text;
    ++compared;
    withMisses += truth > 0 ? 1 : 0;
    if (HasFailure()) break;
  }
  // The property says something only if most runs are compared and many of
  // them stutter.
  EXPECT_GE(compared, kRuns * 9 / 10) << stalledAtTheEnd << " runs stalled on their last wait";
  EXPECT_GE(withMisses, kRuns / 2);
  std::printf("compared %d runs (%d with missed vblanks), left out %d stalled on their last wait\n",
              compared, withMisses, stalledAtTheEnd);
}

// ---- where the report and the flips differ by definition ----

// Each of these is a case the property leaves out; the tests pin down how the
// two differ, so that a change in either shows.

TEST(PacingProperty, StallOnTheLastWaitCountsAsAMiss) {
  // 90 Hz for 1 s: 90 waits; an 8 ms stall on the last one.
  ProgramRun run;
  RunProgram(R"({"windows": {"stalls": [{"first": 90, "count": 1, "us": 8000}]}})",
             {"x", "1", "--no-force-dsc", "--mode", "0", "--timing"}, &run);
  ASSERT_NE(run.out.find("PRESENT RESULT: 90 frames"), std::string::npos) << run.out;
  EXPECT_EQ(MissedByFlips(Flips(run.events)), 0u);
  EXPECT_EQ(ReportCounts(run.out).missed, 1u);
}

TEST(PacingProperty, StallOnTheFirstWaitHidesAMiss) {
  // 90 Hz: a 15 ms stall as frame 0 is shown. Frame 1 reaches the screen two
  // vblanks after frame 0 (the truth: one miss), 7.2 ms after the program
  // first saw the display: an interval of 0 vblanks, nothing before it.
  ProgramRun run;
  RunProgram(R"({"windows": {"stalls": [{"first": 1, "count": 1, "us": 15000}]}})",
             {"x", "1", "--no-force-dsc", "--mode", "0", "--timing"}, &run);
  EXPECT_EQ(MissedByFlips(Flips(run.events)), 1u);
  EXPECT_EQ(ReportCounts(run.out).missed, 0u);
}

TEST(PacingProperty, WakeExactlyHalfAPeriodLateCountsAsAMiss) {
  // 100 Hz: a 5000 us stall is exactly half of the 10 ms period.
  ProgramRun run;
  RunProgram(R"({"driver": {"displays": [{"displayId": "0x80061001", "surfaceFormat": 92,
                 "modes": [{"width": 128, "height": 8, "refresh": [100, 1], "format": 22}]}]},
                 "windows": {"stalls": [{"first": 50, "count": 1, "us": 5000}]}})",
             {"x", "1", "--no-force-dsc", "--mode", "0", "--timing"}, &run);
  EXPECT_EQ(MissedByFlips(Flips(run.events)), 0u);
  EXPECT_EQ(ReportCounts(run.out).missed, 1u);
  // 1 us less is no tie: the late-wake rule releases it.
  RunProgram(R"({"driver": {"displays": [{"displayId": "0x80061001", "surfaceFormat": 92,
                 "modes": [{"width": 128, "height": 8, "refresh": [100, 1], "format": 22}]}]},
                 "windows": {"stalls": [{"first": 50, "count": 1, "us": 5001}]}})",
             {"x", "1", "--no-force-dsc", "--mode", "0", "--timing"}, &run);
  EXPECT_EQ(ReportCounts(run.out).missed, 0u);
}

TEST(PacingProperty, PanelAtTheWrongRateMissesByTheModesPeriod) {
  // A 90 Hz mode that scans out at 50 Hz: every flip is on the panel's next
  // vblank (the truth: no miss), each 1.8 of the mode's periods apart.
  ProgramRun run;
  RunProgram(R"({"driver": {"displays": [{"displayId": "0x80061001", "surfaceFormat": 92,
                 "modes": [{"width": 128, "height": 8, "refresh": [90, 1], "format": 22,
                 "scanout": [50, 1]}]}]}})",
             {"x", "1", "--no-force-dsc", "--mode", "0", "--timing"}, &run);
  EXPECT_EQ(MissedByFlips(Flips(run.events)), 0u);
  const Counted c = ReportCounts(run.out);
  EXPECT_EQ(c.missed, 49u);  // 49 intervals of 20 ms, each 2 of 11.111 ms
  EXPECT_NE(run.out.find("PACING: JUDDER"), std::string::npos) << run.out;
}

TEST(PacingProperty, StallsThatAddUpInStepsDiffer) {
  // Two stall entries on frame 50's wait and one on frame 51's: the lateness
  // goes 0.8 of a period, 0.4, then 0. Every flip was on time, but the
  // intervals round to 2, 1 and 1 vblanks: no interval rounds to 0 to release
  // the first one, so the report counts a miss.
  const double period = 1e6 / 90.0;  // us
  json stalls = json::array();
  stalls.push_back({{"first", 50}, {"count", 2}, {"us", static_cast<int>(0.4 * period)}});
  stalls.push_back({{"first", 50}, {"count", 1}, {"us", static_cast<int>(0.4 * period)}});
  ProgramRun run;
  RunProgram(json{{"windows", {{"stalls", stalls}}}}.dump(),
             {"x", "1", "--no-force-dsc", "--mode", "0", "--timing"}, &run);
  EXPECT_EQ(MissedByFlips(Flips(run.events)), 0u);
  EXPECT_EQ(ReportCounts(run.out).missed, 1u);
}

}  // namespace
