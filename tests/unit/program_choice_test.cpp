/*
 * Checks the pure helpers the check run uses: display mode scoring and choice, the surface-to-view
 * format map, the upload row pitch, the moving bar's offset, the frame rate and the final verdict.
 * Modes are built by a local helper. Mode choice runs through a table of parameter cases that
 * cover ranking, explicit requests, ties and empty lists. Every expected number is a worked case
 * of the function under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/discovery.h"
#include "app/image.h"
#include "app/present.h"
#include "app/surfaces.h"

namespace {

// Only version, size, refresh fraction and format are set; every other field stays zero. The
// format defaults to 0.
DirectModeDisplayMode Mode(std::uint32_t w, std::uint32_t h, std::uint32_t num, std::uint32_t den,
                           std::uint32_t format = 0) {
  DirectModeDisplayMode m = {};
  m.version = kDisplayModeVersion;
  m.width = w;
  m.height = h;
  m.refreshNumerator = num;
  m.refreshDenominator = den;
  m.format = format;
  return m;
}

// The score is the pixel count less 10000 per hertz away from 75 Hz. For example, 2160×1200 =
// 2592000, and at 90 Hz that loses 15 × 10000, giving 2442000. A zero denominator counts as 0 Hz
// and costs 750000. Format 22 adds one point.
TEST(ModeScore, CountsPixelsLessRefreshDistance) {
  EXPECT_DOUBLE_EQ(ModeScore(Mode(2160, 1200, 90000, 1000)), 2442000.0);
  EXPECT_DOUBLE_EQ(ModeScore(Mode(2160, 1200, 72000, 1000)), 2562000.0);
  EXPECT_DOUBLE_EQ(ModeScore(Mode(3840, 2160, 60, 1)), 8144400.0);
  EXPECT_DOUBLE_EQ(ModeScore(Mode(800, 600, 60, 0)), -270000.0);
  EXPECT_DOUBLE_EQ(ModeScore(Mode(2160, 1200, 90000, 1000, 22)), 2442001.0);
}

TEST(ModeScore, RefreshOfZeroDenominatorIsZero) {
  // The unsigned numerator is divided as it is, so 0xFFFFFFFF over 1 stays 4294967295 and never
  // turns negative.
  EXPECT_EQ(RefreshRateHz(Mode(1, 1, 90, 0)), 0.0);
  // Both taken as unsigned before the division.
  EXPECT_DOUBLE_EQ(RefreshRateHz(Mode(1, 1, 0xFFFFFFFFu, 1)), 4294967295.0);
}

struct ChoiceCase {
  std::vector<DirectModeDisplayMode> modes;
  int requested;
  int expected;
};

// Lets gtest name a failing case by its mode count and request instead of dumping the vector's
// bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.modes.size() << " modes, requested " << c.requested;
}

class ModeChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ModeChoice, PicksIndex) {
  const ChoiceCase& c = GetParam();
  EXPECT_EQ(
      ChooseModeIndex(c.modes.data(), static_cast<std::uint32_t>(c.modes.size()), c.requested),
      c.expected);
}

// These score 2442001 (90 Hz), 2142001 (120 Hz) and 2562001 (72 Hz), so the best is index 2, even
// though it has the lowest refresh rate.
const std::vector<DirectModeDisplayMode> kDefaultModes = {Mode(2160, 1200, 90000, 1000, 22),
                                                          Mode(2160, 1200, 120000, 1000, 22),
                                                          Mode(2160, 1200, 72000, 1000, 22)};

// An in-range request wins regardless of score. A negative or out-of-range request falls back to
// the best score. Ties keep the earlier mode unless format 22 adds its point. A list whose only
// score is below -1.0 yields -1, yet an explicit index still takes that mode. An empty list always
// yields -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeChoice,
    ::testing::Values(ChoiceCase{kDefaultModes, -1, 2},  // by score
                      ChoiceCase{kDefaultModes, 0, 0},   // by index, whatever its score
                      ChoiceCase{kDefaultModes, 3, 2},   // out of range: best score
                      ChoiceCase{kDefaultModes, -7, 2},  // negative: best score
                      ChoiceCase{
                          {Mode(100, 100, 75, 1), Mode(100, 100, 75, 1)}, -1, 0},  // tie: first
                      ChoiceCase{{Mode(100, 100, 75, 1), Mode(100, 100, 75, 1, 22)}, -1, 1},
                      ChoiceCase{{Mode(100, 100, 75, 1, 22), Mode(100, 100, 75, 1)}, -1, 0},
                      ChoiceCase{{Mode(800, 600, 60, 0)}, -1, -1},  // nothing above -1.0
                      ChoiceCase{{Mode(800, 600, 60, 0)}, 0, 0}, ChoiceCase{{}, -1, -1},
                      ChoiceCase{{}, 0, -1}));

// The render-target view's format for each surface format the driver may
// hand out. A surface format without a mapping is used as it is, and the run
// prints its WARNING line (the whole run is tests/system/cases/run/format-87.case).
TEST(FormatMap, TypelessToTyped) {
  const struct {
    int surface;
    int view;
    bool mapped;  // false: the WARNING line
    const char* why;
  } rows[] = {
      {9, 10, true, "R16G16B16A16 typeless is drawn as 16-bit float"},
      {23, 24, true, "R10G10B10A2 typeless is drawn as UNORM"},
      {27, 28, true, "R8G8B8A8 typeless is drawn as UNORM: the image is swizzled into it"},
      {90, 87, true, "B8G8R8A8 typeless, the shipped scenarios' surfaces, is drawn as UNORM"},
      {92, 88, true, "B8G8R8X8 typeless is drawn as UNORM, with no warning"},
      {87, 87, false, "B8G8R8A8 UNORM is already typed: used as it is, after the warning"},
      {88, 88, false, "B8G8R8X8 UNORM is already typed: used as it is, after the warning"},
      {28, 28, false, "R8G8B8A8 UNORM is already typed: used as it is, after the warning"},
      {29, 29, false, "sRGB is never mapped to: the surface's own format, after the warning"},
      {0, 0, false, "an unknown format is passed on, after the warning"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The out flag starts as the opposite of the expected value, so the check only passes if
    // TypedRenderTargetFormat writes it.
    bool mapped = !row.mapped;
    EXPECT_EQ(TypedRenderTargetFormat(static_cast<DXGI_FORMAT>(row.surface), &mapped), row.view);
    EXPECT_EQ(mapped, row.mapped);
  }
}

// Each row is 4 bytes per pixel rounded up to a multiple of 256. For example, 2160 × 4 = 8640
// rounds up to 8704, and 65 × 4 = 260 rounds up to 512.
TEST(UploadPitch, RoundsRowsToTheTexturePitch) {
  EXPECT_EQ(UploadPitch(1920), 7680u);
  EXPECT_EQ(UploadPitch(2160), 8704u);
  EXPECT_EQ(UploadPitch(1), 256u);
  EXPECT_EQ(UploadPitch(64), 256u);
  EXPECT_EQ(UploadPitch(65), 512u);
}

// The offset is floor((t mod 4) / 4 × (argument − 64)). At 2.0 s with 960 this gives 896 / 2 =
// 448, and at 4.0 s it wraps back to 0.
TEST(BarOffset, SweepsEachHalfEveryFourSeconds) {
  EXPECT_EQ(BarOffset(0.0, 960), 0);
  EXPECT_EQ(BarOffset(2.0, 960), 448);
  EXPECT_EQ(BarOffset(3.999, 960), 895);
  EXPECT_EQ(BarOffset(4.0, 960), 0);
  EXPECT_EQ(BarOffset(1.0, 1080), 254);
}

// Zero elapsed time returns 0 rather than dividing by zero; 144 frames in 2 s gives 72.
TEST(FramesPerSecond, ZeroElapsedGivesZeroNotNaN) {
  EXPECT_EQ(FramesPerSecond(10, 0.0), 0.0);
  EXPECT_EQ(FramesPerSecond(0, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(FramesPerSecond(144, 2.0), 72.0);
}

// The rows show these rules. No frames always fails. Any present error makes the run MARGINAL.
// Otherwise the frame rate must be strictly above 0.93 of the target: for 90 Hz the bound is 83.7,
// so 83.71 passes. The target becomes 75 when the refresh is 1.0 or less (bound 69.75), and at
// 1.01 Hz even 1.0 fps passes.
TEST(Verdict, Boundaries) {
  const struct {
    std::uint64_t frames, errors;
    double fps, refresh;
    const char* verdict;
  } cases[] = {
      {0, 0, 0.0, 90.0, "FAIL"},
      {0, 11, 0.0, 90.0, "FAIL"},
      {100, 0, 83.71, 90.0, "PASS"},
      {100, 0, 90.0 * 0.93, 90.0, "MARGINAL"},  // exactly the bound is not enough
      {100, 1, 500.0, 90.0, "MARGINAL"},
      {10, 11, 1000.0, 90.0, "MARGINAL"},
      {100, 0, 69.76, 0.0, "PASS"},  // target 75 when the refresh is 1.0 or less
      {100, 0, 69.75, 1.0, "MARGINAL"},
      {100, 0, 1.0, 1.01, "PASS"},
  };
  for (const auto& c : cases) {
    RunStats stats;
    stats.frames = c.frames;
    stats.presentErrors = c.errors;
    // A large timeout count is set to show it does not change the verdict.
    stats.waitTimeouts = 1000;  // plays no part
    EXPECT_STREQ(Verdict(stats, c.fps, c.refresh), c.verdict) << c.frames << " " << c.fps;
  }
}

}  // namespace
