// --frame-code and dmsim's --capture-vblanks: the strip's pixels in captured
// frames (laid out here independently of the program), and what the display
// scans out at each vblank against the trace's flips and the frame captures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/dmsim_process.h"
#include "../support/png_reader.h"
#include "../support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using support::Picture;
using support::ReadPng;

class VblankRun {
 public:
  VblankRun() : dir_("dmcheck-framecode") {}

  // dmsim with the scenario, a trace and captures into the run's folder.
  dmsim::Result Run(const std::string& scenario, std::vector<std::string> dmsimArgs,
                    const std::vector<std::string>& programArgs) {
    std::ofstream(dir_.File("scenario.json")) << scenario;
    std::vector<std::string> args = {
        "--strict",         "--scenario", dir_.File("scenario.json"), "--trace",
        dir_.File("trace"), "--capture",  Captures().string()};
    args.insert(args.end(), dmsimArgs.begin(), dmsimArgs.end());
    args.push_back("--");
    args.insert(args.end(), programArgs.begin(), programArgs.end());
    dmsim::Options options;
    options.dir = dir_.path();
    return dmsim::Run(args, options);
  }

  fs::path Captures() const { return dir_.path() / "captures"; }
  Picture Frame(std::uint64_t n) const {
    return ReadPng(Captures() / ("frame-" + std::to_string(n) + ".png"));
  }
  Picture Vblank(const char* sixDigits) const {
    return ReadPng(Captures() / (std::string("vblank-") + sixDigits + ".png"));
  }
  std::string File(const char* name) const { return dir_.File(name); }

  // vblank -> frame, from the trace's flip events.
  std::map<std::uint64_t, std::uint64_t> Flips() const {
    std::map<std::uint64_t, std::uint64_t> flips;
    std::ifstream in(dir_.File("trace"));
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json e = nlohmann::json::parse(line);
      if (e["call"] == "flip") flips[e["vblank"].get<std::uint64_t>()] = e["frame"];
    }
    return flips;
  }

 private:
  support::TempDir dir_;
};

// A 320x40 mode at 1000 Hz: the smallest that holds the strip (blocks of 8),
// fast enough to reach frame 12345 in a moment.
const char* kSmallFast = R"({"driver": {"displays": [{"modes": [
    {"width": 320, "height": 40, "refresh": [1000000, 1000], "format": 22}]}]}})";

bool Same(const Picture& a, const Picture& b) {
  return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

TEST(FrameCode, StripPixelsOfFrame0And12345) {
  VblankRun run;
  const dmsim::Result result =
      run.Run(kSmallFast, {"--capture-frames", "0,12345"},
              {"x", "12.4", "--mode", "0", "--frame-code", "--json", run.File("r.json")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  constexpr std::uint32_t kBlock = 8;
  for (const std::uint64_t frame : {0ull, 12345ull}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const Picture p = run.Frame(frame);
    ASSERT_EQ(p.width, 320u);
    ASSERT_EQ(p.height, 40u);
    const unsigned code = static_cast<unsigned>((frame & 0xFFFF) ^ ((frame & 0xFFFF) >> 1));
    for (const std::uint32_t left : {0u, 160u}) {
      for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = left; x < left + 160; ++x) {
          const std::uint32_t column = (x - left) / kBlock;
          const std::uint32_t row = y / kBlock;
          if (column >= 1 && column <= 18 && (row == 1 || row == 2)) {
            const std::uint32_t c = column - 1;
            const bool one = c == 0 || (c >= 2 && ((code >> (17 - c)) & 1) != 0);
            const std::uint8_t level = one == (row == 1) ? 255 : 0;
            const std::uint8_t block[4] = {level, level, level, 255};
            ASSERT_EQ(0, std::memcmp(p.At(x, y), block, 4)) << "block pixel " << x << "," << y;
          } else {
            // The pattern, as its last row (below the strip) has it.
            ASSERT_EQ(0, std::memcmp(p.At(x, y), p.At(x, 39), 4))
                << "pattern pixel " << x << "," << y;
          }
        }
      }
    }
  }
  std::ifstream json(run.File("r.json"));
  EXPECT_EQ(nlohmann::json::parse(json)["options"]["frameCode"], true);
}

// A 320x40 mode at 72 Hz.
const char* kSmall72 = R"({"driver": {"displays": [{"modes": [
    {"width": 320, "height": 40, "refresh": [72000, 1000], "format": 22}]}]}})";

TEST(VblankCapture, EachVblankShowsTheFrameLastFlippedAtOrBeforeIt) {
  VblankRun run;
  const dmsim::Result result =
      run.Run(kSmall72, {"--capture-vblanks", "0:12", "--capture-frames", "0,1,2,3,4,5,6,7"},
              {"x", "0.1", "--mode", "0", "--frame-code"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::map<std::uint64_t, std::uint64_t> flips = run.Flips();
  ASSERT_EQ(flips.size(), 8u);
  ASSERT_EQ(flips.begin()->first, 1u) << "the first frame flips at vblank 1";
  // Vblank 0 is the mode set, before any flip; the display is released
  // after vblank 8.
  EXPECT_EQ(result.err,
            "dmsim: --capture-vblanks: before the first flip: 0\n"
            "dmsim: --capture-vblanks: from the display's release on: 9-12\n");
  EXPECT_FALSE(fs::exists(run.Captures() / "vblank-000000.png"));
  EXPECT_FALSE(fs::exists(run.Captures() / "vblank-000009.png"));
  for (const auto& [vblank, frame] : flips) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06llu", static_cast<unsigned long long>(vblank));
    EXPECT_TRUE(Same(run.Vblank(digits), run.Frame(frame))) << "vblank " << vblank;
  }
}

TEST(VblankCapture, FramesOnlyWhenListed) {
  VblankRun run;
  const dmsim::Result result =
      run.Run(kSmall72, {"--capture-vblanks", "1:2"}, {"x", "0.05", "--mode", "0"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(fs::exists(run.Captures() / "vblank-000001.png"));
  EXPECT_TRUE(fs::exists(run.Captures() / "vblank-000002.png"));
  EXPECT_FALSE(fs::exists(run.Captures() / "frame-0.png")) << "not the default 0,1";
  EXPECT_EQ(result.err, "");
}

TEST(VblankCapture, ASurfaceDrawnAgainShowsTheNewDrawingOnceItsWorkHasEnded) {
  // Frame 2 flips 100 vblanks late (90 Hz): the program's wait times out
  // after 1 s and frame 3 is drawn into the surface that shows frame 1. The
  // display shows the new drawing from the first vblank after that work ends,
  // as a real scan-out would, while the trace still says frame 1 flipped.
  VblankRun run;
  const dmsim::Result result = run.Run(
      R"({"driver": {"displays": [{"modes": [
          {"width": 320, "height": 40, "refresh": [90000, 1000], "format": 22}]}],
          "lateFlips": [{"first": 3, "count": 1, "vblanks": 100}]}})",
      {"--capture-vblanks", "91:104", "--capture-frames", "1,2,3"},
      {"x", "1.2", "--mode", "0", "--frame-code"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::map<std::uint64_t, std::uint64_t> flips = run.Flips();
  ASSERT_EQ(flips.at(2), 1u);
  ASSERT_EQ(flips.at(103), 2u);
  ASSERT_EQ(flips.at(104), 3u);
  // Frame 3's GPU work ends between vblanks 92 and 93.
  EXPECT_TRUE(Same(run.Vblank("000092"), run.Frame(1)));
  EXPECT_TRUE(Same(run.Vblank("000093"), run.Frame(3)));
  EXPECT_TRUE(Same(run.Vblank("000102"), run.Frame(3)));
  EXPECT_TRUE(Same(run.Vblank("000103"), run.Frame(2)));
  EXPECT_TRUE(Same(run.Vblank("000104"), run.Frame(3)));
}

}  // namespace
