// What the simulated display really shows: the flip events of whole runs of
// the program under GPU hitches, late flips, host stalls and a panel that
// scans at another rate than it reports, exact to the vblank in virtual time.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../support/machine_fixture.h"
#include "sim/machine.h"

namespace {

// A machine with one small mode (chosen by index: its score is poor), so
// that a run costs little: driver holds
// more keys of the driver object, other more top-level keys, mode more keys
// of the mode.
std::string Scenario(const std::string& driver = "", const std::string& other = "",
                     const std::string& rate = "72, 1", const std::string& mode = "") {
  std::string modeText = R"({"width": 64, "height": 32, "format": 22, "refresh": [)" + rate + "]";
  if (!mode.empty()) modeText += ", " + mode;
  std::string text = R"({"driver": {"displays": [{"modes": [)" + modeText + "}]}]";
  if (!driver.empty()) text += ", " + driver;
  text += "}";
  if (!other.empty()) text += ", " + other;
  return text + "}";
}

std::string WithOther(const std::string& other) { return Scenario("", other); }

struct Flip {
  std::uint64_t frame;
  std::uint64_t vblank;
  std::int64_t shownNs;
};

struct RunResult {
  int exitCode = 0;
  std::vector<Flip> flips;
  std::int64_t modeSetNs = 0;
};

RunResult RunProgram(const std::string& scenario, const char* seconds) {
  fixture::InstallForProgram(scenario);
  RunResult run;
  run.exitCode = fixture::RunProgram({"dmcheck", "--no-force-dsc", seconds, "--mode", "0"});
  for (const nlohmann::json& e : fixture::Events("flip")) {
    run.flips.push_back({e["frame"].get<std::uint64_t>(), e["vblank"].get<std::uint64_t>(),
                         e["t_ns"].get<std::int64_t>()});
  }
  for (const nlohmann::json& e : fixture::Events("driver")) {
    if (e["op"] == "SetDisplayMode") run.modeSetNs = e["t_ns"].get<std::int64_t>();
  }
  return run;
}

// The vblank of each frame, frame order.
std::vector<std::uint64_t> Vblanks(const RunResult& run) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < run.flips.size(); ++i) {
    EXPECT_EQ(run.flips[i].frame, i) << "frames reach the screen in the order presented";
    out.push_back(run.flips[i].vblank);
  }
  return out;
}

// Frame f at vblank f + 1 from frame `from` on, shifted by `shift` vblanks.
std::vector<std::uint64_t> Steady(std::size_t frames, std::size_t from = 0,
                                  std::uint64_t shift = 0) {
  std::vector<std::uint64_t> out;
  for (std::size_t f = 0; f < frames; ++f) out.push_back(f + 1 + (f >= from ? shift : 0));
  return out;
}

std::vector<std::uint64_t> Prefix(std::vector<std::uint64_t> v, std::size_t n) {
  if (v.size() > n) v.resize(n);
  return v;
}

struct FlipCase {
  const char* name;
  std::string scenario;
  std::vector<std::uint64_t> vblanks;  // of frames 0, 1, 2, ...
};

// At 72 Hz a frame's work (300 us) ends well inside its vblank period, so an
// unperturbed frame f is shown at vblank f + 1 (vblank 0 is the mode set).
std::vector<FlipCase> FlipCases() {
  return {
      {"unperturbed", Scenario(), Steady(12)},
      // Batch 3 is frame 2's: 20 ms of GPU time runs past vblank 3.
      {"gpu_hitch", WithOther(R"("gpu": {"slowSubmits": [{"first": 3, "count": 1, "us": 20000}]})"),
       Steady(12, 2, 1)},
      // Two entries on one batch: the larger (20 ms) counts, not the sum
      // (30 ms would reach past vblank 4 as well).
      {"gpu_hitch_two_entries_larger_wins",
       WithOther(
           R"("gpu": {"slowSubmits": [{"first": 3, "count": 1, "us": 10000}, {"first": 3, "count": 1, "us": 20000}]})"),
       Steady(12, 2, 1)},
      // 8 ms alone stays inside the period.
      {"gpu_hitch_inside_the_period",
       WithOther(R"("gpu": {"slowSubmits": [{"first": 3, "count": 1, "us": 8000}]})"), Steady(12)},
      // every without count: batches 2, 5, 8, 11 (frames 1, 4, 7, 10).
      {"gpu_hitch_every",
       WithOther(R"("gpu": {"slowSubmits": [{"first": 2, "every": 3, "us": 20000}]})"),
       {1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15}},
      // every with count 2: batches 2 and 5 only.
      {"gpu_hitch_every_count",
       WithOther(R"("gpu": {"slowSubmits": [{"first": 2, "every": 3, "count": 2, "us": 20000}]})"),
       {1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14}},
      // Present 3 (frame 2) flips two vblanks late; the program waits for it.
      {"late_flip", Scenario(R"("lateFlips": [{"first": 3, "count": 1, "vblanks": 2}])"),
       Steady(12, 2, 2)},
      // Two entries on one present add their vblanks.
      {"late_flip_two_entries_add",
       Scenario(
           R"("lateFlips": [{"first": 3, "count": 1, "vblanks": 1}, {"first": 3, "count": 1, "vblanks": 2}])"),
       Steady(12, 2, 3)},
      // Wait 3 (after frame 2) returns 20 ms late, more than a period: frame 3
      // is presented after vblank 4 has passed.
      {"stall_longer_than_a_frame",
       WithOther(R"("windows": {"stalls": [{"first": 3, "count": 1, "us": 20000}]})"),
       Steady(12, 3, 1)},
      // Two entries on one wait add up: 8 + 8 ms is more than a period, 8 ms is not.
      {"stalls_add_up",
       WithOther(
           R"("windows": {"stalls": [{"first": 3, "count": 1, "us": 8000}, {"first": 3, "count": 1, "us": 8000}]})"),
       Steady(12, 3, 1)},
      {"stall_inside_the_period",
       WithOther(R"("windows": {"stalls": [{"first": 3, "count": 1, "us": 8000}]})"), Steady(12)},
  };
}

class FlipTable : public ::testing::TestWithParam<FlipCase> {};

TEST_P(FlipTable, EachFrameIsShownOnItsVblank) {
  const FlipCase& c = GetParam();
  const RunResult run = RunProgram(c.scenario, "0.2");
  ASSERT_EQ(run.exitCode, 0);
  ASSERT_GE(run.flips.size(), c.vblanks.size());
  EXPECT_EQ(Prefix(Vblanks(run), c.vblanks.size()), c.vblanks);
}

INSTANTIATE_TEST_SUITE_P(Stutter, FlipTable, ::testing::ValuesIn(FlipCases()),
                         [](const ::testing::TestParamInfo<FlipCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(Flips, StallsNameTheirWaitsInTheTrace) {
  RunProgram(
      WithOther(R"("windows": {"stalls": [{"first": 2, "every": 4, "count": 2, "us": 700}]})"),
      "0.2");
  const auto stalls = fixture::Events("stall");
  ASSERT_EQ(stalls.size(), 2u);
  EXPECT_EQ(stalls[0]["us"], 700);
}

// A late flip past the program's 1000 ms wait: the wait times out, the next
// present is made while the late frame is still queued, and it takes the
// vblank after it. A stall on the timed-out wait delays that next present.
TEST(Flips, LateFlipThatLandsAfterTheNextPresentKeepsTheOrder) {
  const RunResult run =
      RunProgram(Scenario(R"("lateFlips": [{"first": 3, "count": 1, "vblanks": 80}])",
                          R"("windows": {"stalls": [{"first": 3, "count": 1, "us": 5000}]})"),
                 "1.3");
  ASSERT_EQ(run.exitCode, 0);
  const std::vector<std::uint64_t> vblanks = Vblanks(run);
  ASSERT_GE(vblanks.size(), 6u);
  // Frame 2 would have flipped on vblank 3; 80 late is vblank 83.
  EXPECT_EQ(Prefix(vblanks, 6), (std::vector<std::uint64_t>{1, 2, 83, 84, 85, 86}));
  const auto presents = fixture::Events("present");
  ASSERT_GE(presents.size(), 4u);
  const std::int64_t gap =
      presents[3]["t_ns"].get<std::int64_t>() - presents[2]["t_ns"].get<std::int64_t>();
  // The wait times out after 1000 ms and the stall adds 5 ms, before the next
  // pass's few microseconds of work and its 300 us batch.
  EXPECT_GE(gap, 1'005'000'000);
  EXPECT_LT(gap, 1'006'000'000);
  EXPECT_EQ(fixture::Events("stall").size(), 1u);
}

// The mode reports 60 Hz; the panel scans at 60000/1001 (59.94 Hz).
TEST(Flips, ScanoutRateWithADenominatorSetsTheVblanks) {
  const RunResult run = RunProgram(Scenario("", "", "60, 1", R"("scanout": [60000, 1001])"), "0.2");
  ASSERT_EQ(run.exitCode, 0);
  ASSERT_GE(run.flips.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const Flip& f = run.flips[i];
    EXPECT_EQ(f.vblank, i + 1);
    // floor(n * 1e9 * 1001 / 60000): 16683333, 33366666, 50050000, ...
    const auto n = static_cast<std::int64_t>(f.vblank);
    EXPECT_EQ(f.shownNs - run.modeSetNs, n * 1'000'000'000 * 1001 / 60000) << "frame " << i;
  }
}

// The flips of a run arrive in the trace in time order among its events, and
// none is written for a frame still queued when the display is released.
TEST(Flips, WrittenInTimeOrderAndNotAfterTheRelease) {
  fixture::InstallForProgram(Scenario(R"("statuses": {"GetPresentWaitableObject": -1})"));
  const int code = fixture::RunProgram({"dmcheck", "--no-force-dsc", "0.05", "--mode", "0"});
  ASSERT_EQ(code, 0);
  std::int64_t last = 0;
  std::int64_t releasedNs = -1;
  std::size_t flips = 0;
  for (const nlohmann::json& e : fixture::Machine().trace.Events()) {
    const auto t = e["t_ns"].get<std::int64_t>();
    EXPECT_GE(t, last) << e.dump();
    last = t;
    if (e["call"] == "driver" && e["op"] == "ReleaseDirectModeDisplay") releasedNs = t;
    if (e["call"] == "flip") {
      ++flips;
      EXPECT_EQ(releasedNs, -1) << "a flip after the release: " << e.dump();
    }
  }
  // Without a present-waitable the program presents every 300 us; the display
  // shows one frame a vblank, so most of the frames were still queued.
  const std::size_t presents = fixture::Events("present").size();
  EXPECT_GT(presents, 100u);
  EXPECT_GE(flips, 3u);
  EXPECT_LE(flips, 4u);
}

// The property: the vblanks on which the display showed an old frame, counted
// from the flip events, are those that a model of the program's loop predicts
// from the schedule alone. The model: the pass after a wake at w is ready at
// w + its GPU time; its frame is shown at the first vblank strictly after
// that (plus its late flips), and never on or before the previous frame's;
// the program wakes on that vblank, late by its stalls. Amounts are chosen so
// that no ready time falls within 300 us of a vblank, where the program's own
// microseconds would decide.
TEST(Flips, MissedVblanksMatchAModelOfTheLoop) {
  std::mt19937 random(20261212);
  for (int trial = 0; trial < 40; ++trial) {
    const std::uint32_t hz = std::uniform_int_distribution<std::uint32_t>(60, 144)(random);
    const std::int64_t periodNs = 1'000'000'000 / hz;
    const std::int64_t periodUs = periodNs / 1000;
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    struct Entry {
      std::uint32_t first, every, count, amount;
    };
    std::vector<Entry> slow, late, stalls;
    auto entries = [&](std::vector<Entry>& list, auto amount) {
      const int n = pick(3);
      for (int i = 0; i < n; ++i) {
        list.push_back({static_cast<std::uint32_t>(1 + pick(20)),
                        static_cast<std::uint32_t>(1 + pick(9)),
                        static_cast<std::uint32_t>(1 + pick(4)), amount()});
      }
    };
    // GPU time past the base 300 us: a quarter or three quarters of a period
    // beyond whole periods; stalls half a period beyond whole periods.
    entries(slow, [&] {
      return static_cast<std::uint32_t>(periodUs * pick(3) + periodUs / 4 +
                                        (pick(2) ? periodUs / 2 : 0));
    });
    entries(late, [&] { return static_cast<std::uint32_t>(1 + pick(3)); });
    entries(stalls, [&] { return static_cast<std::uint32_t>(periodUs * pick(2) + periodUs / 2); });
    auto list = [](const std::vector<Entry>& l, const char* key) {
      std::string s = "[";
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (i != 0) s += ", ";
        s += "{\"first\": " + std::to_string(l[i].first) +
             ", \"every\": " + std::to_string(l[i].every) +
             ", \"count\": " + std::to_string(l[i].count) + ", \"" + key +
             "\": " + std::to_string(l[i].amount) + "}";
      }
      return s + "]";
    };
    const std::string scenario =
        Scenario("\"lateFlips\": " + list(late, "vblanks"),
                 "\"gpu\": {\"slowSubmits\": " + list(slow, "us") +
                     "}, \"windows\": {\"stalls\": " + list(stalls, "us") + "}",
                 std::to_string(hz) + ", 1");
    const RunResult run = RunProgram(scenario, "0.5");
    ASSERT_EQ(run.exitCode, 0) << scenario;
    ASSERT_GE(run.flips.size(), 2u) << scenario;

    auto named = [](const std::vector<Entry>& l, std::uint64_t call) {
      std::vector<std::uint32_t> amounts;
      for (const Entry& e : l) {
        if (call >= e.first && (call - e.first) % e.every == 0 &&
            (call - e.first) / e.every < e.count) {
          amounts.push_back(e.amount);
        }
      }
      return amounts;
    };
    // Vblank n at floor(n * period exactly); the model counts whole vblanks
    // after the mode set.
    auto vblankNs = [&](std::uint64_t n) {
      return static_cast<std::int64_t>(n) * 1'000'000'000 / hz;
    };
    std::int64_t wake = 0;  // relative to the mode set
    std::uint64_t previous = 0;
    std::uint64_t modelMissed = 0;
    std::uint64_t flipMissed = 0;
    for (std::size_t k = 0; k < run.flips.size(); ++k) {
      std::int64_t gpuUs = 300;
      for (std::uint32_t a : named(slow, k + 1)) gpuUs = std::max<std::int64_t>(gpuUs, a);
      const std::int64_t ready = wake + gpuUs * 1000;
      std::uint64_t n = static_cast<std::uint64_t>(ready * hz / 1'000'000'000) + 1;
      while (vblankNs(n) <= ready) ++n;
      for (std::uint32_t v : named(late, k + 1)) n += v;
      if (k > 0 && n <= previous) n = previous + 1;
      if (k > 0) modelMissed += n - previous - 1;
      if (k > 0) flipMissed += run.flips[k].vblank - run.flips[k - 1].vblank - 1;
      EXPECT_EQ(run.flips[k].vblank, n) << "frame " << k << " in " << scenario;
      previous = n;
      std::int64_t stallUs = 0;
      for (std::uint32_t s : named(stalls, k + 1)) stallUs += s;
      wake = vblankNs(n) + stallUs * 1000;
    }
    EXPECT_EQ(flipMissed, modelMissed) << scenario;
  }
}

}  // namespace
