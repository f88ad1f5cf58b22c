// The simulated GPU paints a frame only when something reads it; with
// --paint-eagerly it paints every frame as its batch completes. Both must
// give the same run: every capture byte for byte, the trace, the output and
// the exit code. The table holds every shipped scenario and the runs of the
// capture tests, and a few runs whose work is copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "../support/dmsim_process.h"
#include "../support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One run made twice, once painting lazily and once with --paint-eagerly; the frames string is
// passed verbatim to --capture-frames, args go after the "--", and why is shown by SCOPED_TRACE
// when the row fails.
struct Row {
  const char* name;
  // A value whose first character is '{' is taken as inline JSON and written to scenario.json in
  // the run's directory; anything else is passed on as a path.
  const char* scenario;  // a file under the source root, or JSON text ("{...")
  const char* frames;    // --capture-frames
  std::vector<std::string> args;
  const char* why;
};

// Inline scenario text: it starts with '{', so RunOnce writes it to a file rather than treating it
// as a path.
const char* const kSlowGpu = R"({"gpu": {"submitCostUs": 1500000}})";
const char* const kSmallDisplay =
    R"({"driver": {"displays": [{"displayId": "0x80061001", "surfaceFormat": 90,
    "modes": [{"width": 66, "height": 4, "refresh": [90, 1], "format": 22}]}]}})";

// Frame 90 falls after the once-a-second stutters of the scenarios that have them.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"dsc_link",
       "scenarios/dsc-link.json",
       "0,1,90",
       {"x", "1.1", "--mode", "0", "--dsc", "1.2:8:10"},
       "a larger surface, compressed; the mode needs 8 slices"},
      {"dsc_refused",
       "scenarios/dsc-refused.json",
       "0,1,90",
       {"x", "1.1", "--no-force-dsc"},
       "runs only without DSC"},
      {"gpu_hitch",
       "scenarios/gpu-hitch.json",
       "0,1,89,90,91",
       {"x", "1.1"},
       "a slow batch: the display shows a frame twice"},
      {"hdcp_disabled",
       "scenarios/hdcp-disabled.json",
       "0,1,90",
       {"x", "1.1"},
       "statuses the program accepts"},
      {"host_stall",
       "scenarios/host-stall.json",
       "0,1,89,90,91",
       {"x", "1.1"},
       "the program's thread stalls at a vblank"},
      {"late_flip",
       "scenarios/late-flip.json",
       "0,1,89,90,91",
       {"x", "1.1"},
       "a flip one vblank late"},
      {"no_display",
       "scenarios/no-display.json",
       "0",
       {"x", "1"},
       "nothing is presented: no capture either way"},
      {"no_refresh_rate",
       "scenarios/no-refresh-rate.json",
       "0,1,60",
       {"x", "1.1"},
       "a mode without a rate, scanned at 60 Hz"},
      {"present_errors",
       "scenarios/present-errors.json",
       "0,3,4,5,6,7,8",
       {"x", "0.2"},
       "failed presents: frames drawn and never shown"},
      {"stutter_mix",
       "scenarios/stutter-mix.json",
       "0,1,119,240,241",
       {"x", "2.1"},
       "every stutter at once at 120 Hz"},
      {"windows7",
       "scenarios/windows7.json",
       "0,1,90",
       {"x", "1.1"},
       "another loader, the same frames"},
      {"wrong_refresh",
       "scenarios/wrong-refresh.json",
       "0,1,90",
       {"x", "1.1"},
       "the panel scans slower than the mode says"},
      {"capture_pattern",
       "{}",
       "0,1,150,299",
       {"--no-force-dsc", "5"},
       "the capture test's pattern frames: each surface drawn many times over"},
      {"capture_slow_gpu",
       kSlowGpu,
       "0,1,2",
       {"x", "3"},
       "the capture test's slow GPU: frames captured as the GPU finishes them"},
      {"capture_image",
       kSmallDisplay,
       "0,1,2",
       {"x", "0.1", "--no-force-dsc", "--mode", "0", "--image",
        "tests/system/fixtures/pattern-66x4.raw"},
       "the capture test's image: an upload copied into each surface"},
      {"gpu_load",
       "{}",
       "0,1,45",
       {"x", "0.5", "--gpu-load-ms", "2", "--timing"},
       "whole-resource copies and timestamps after the pattern"},
      {"headroom",
       "{}",
       "0,1,30",
       {"x", "0.4", "--headroom"},
       "the copies of a headroom search's trials"},
  };
  return rows;
}

// Binary mode keeps capture bytes exact for the byte-for-byte comparison. A file that cannot be
// opened reads as an empty string.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything a run leaves behind that the lazy and eager modes must agree on.
struct Outcome {
  dmsim::Result result;
  std::string trace;
  // Sorted by file name, so the two runs' captures line up index by index whatever order the
  // directory listing returns.
  std::vector<std::pair<std::string, std::string>> captures;  // name, bytes; sorted
};

// Each mode gets its own directory (lazy/ or eager/), so the trace, captures and scenario file of
// one run never overwrite the other's.
Outcome RunOnce(const Row& row, const fs::path& dir, bool eagerly) {
  fs::create_directories(dir);
  std::string scenario = row.scenario;
  if (scenario.front() == '{') {
    std::ofstream(dir / "scenario.json") << scenario;
    scenario = (dir / "scenario.json").string();
  }
  std::vector<std::string> args = {"--scenario",       scenario,
                                   "--trace",          (dir / "trace").string(),
                                   "--capture",        (dir / "capture").string(),
                                   "--capture-frames", row.frames};
  // Options for dmsim itself go before the "--"; the row's own args follow it, so the flag must be
  // pushed before the separator.
  if (eagerly) args.push_back("--paint-eagerly");
  args.push_back("--");
  args.insert(args.end(), row.args.begin(), row.args.end());
  dmsim::Options options;
  options.dir = dir;
  Outcome out;
  out.result = dmsim::Run(args, options);
  out.trace = ReadWhole(dir / "trace");
  // A run that presents nothing, such as no_display, may leave no capture directory; captures then
  // stays empty and both runs compare equal at size zero.
  if (fs::exists(dir / "capture")) {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir / "capture")) {
      out.captures.emplace_back(entry.path().filename().string(), ReadWhole(entry.path()));
    }
  }
  std::sort(out.captures.begin(), out.captures.end());
  return out;
}

class PaintBothWays : public ::testing::TestWithParam<Row> {};

TEST_P(PaintBothWays, GiveTheSameCapturesTraceAndOutput) {
  const Row& row = GetParam();
  SCOPED_TRACE(row.why);
  support::TempDir dir("dmcheck-paint");
  ASSERT_FALSE(dir.path().empty());
  const Outcome lazy = RunOnce(row, dir.path() / "lazy", false);
  const Outcome eager = RunOnce(row, dir.path() / "eager", true);
  // A non-empty failure on the lazy run stops the test here; the eager run is judged only by
  // comparison with it.
  ASSERT_EQ(lazy.result.failure, "");
  EXPECT_EQ(lazy.result.exitCode, eager.result.exitCode);
  EXPECT_EQ(lazy.result.out, eager.result.out);
  EXPECT_EQ(lazy.result.err, eager.result.err);
  // An empty trace on both sides would make the equality check below pass vacuously.
  EXPECT_FALSE(lazy.trace.empty());
  // EXPECT_TRUE on == keeps the whole trace text out of the failure message, which EXPECT_EQ would
  // print.
  EXPECT_TRUE(lazy.trace == eager.trace) << "the traces differ";
  // Stops the test on a count mismatch, so indexing eager.captures[i] below stays in range.
  ASSERT_EQ(lazy.captures.size(), eager.captures.size());
  for (std::size_t i = 0; i < lazy.captures.size(); ++i) {
    EXPECT_EQ(lazy.captures[i].first, eager.captures[i].first);
    EXPECT_TRUE(lazy.captures[i].second == eager.captures[i].second)
        << lazy.captures[i].first << " differs";
  }
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Row names become test names, so each must be unique and made only of letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Runs, PaintBothWays, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& p) {
                           return std::string(p.param.name);
                         });

// A scenario shipped later gets its row too.
TEST(PaintBothWaysTable, HasARowForEveryShippedScenario) {
  // Inline JSON rows land in the set too, but they never match a "scenarios/..." name. Rows naming
  // files that no longer exist are not detected.
  std::set<std::string> inTable;
  for (const Row& row : Rows()) inTable.insert(row.scenario);
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(SOURCE_ROOT) / "scenarios")) {
    if (entry.path().extension() != ".json") continue;
    const std::string name = "scenarios/" + entry.path().filename().string();
    EXPECT_EQ(inTable.count(name), 1u) << name << " has no row";
  }
}

}  // namespace
