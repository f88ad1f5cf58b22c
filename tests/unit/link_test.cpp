// The link arithmetic: the pixel clock, what a mode needs, what the link
// carries, and the first reason a mode is refused, against figures worked out
// by hand (the 3840x2160 at 120 Hz panel on HBR3 x 4 is the worked example).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "drivermodel/link.h"

namespace {

using drivermodel::CheckModeOnLink;
using drivermodel::DscCaps;
using drivermodel::LinkCheck;
using drivermodel::LinkConfig;
using drivermodel::LinkRate;
using drivermodel::ModeTiming;

// The ceiling, 2^63 - 1, at which saturated_figures expects both the pixel clock and the required
// rate to stop.
constexpr std::uint64_t kMax = 9223372036854775807u;

// Builds a mode from its active size, its totals including blanking, and a refresh rate given as
// the fraction num/den in hertz; the pixel clock is htotal × vtotal × num / den, e.g. 4000 × 2222
// × 120 / 1 = 1,066,560,000 Hz, the 1066560 kHz the worked example expects.
ModeTiming Mode(std::uint32_t width, std::uint32_t height, std::uint32_t htotal,
                std::uint32_t vtotal, std::uint32_t num, std::uint32_t den) {
  ModeTiming m;
  m.width = width;
  m.height = height;
  m.htotal = htotal;
  m.vtotal = vtotal;
  m.rateNumerator = num;
  m.rateDenominator = den;
  return m;
}

// Copies a mode and sets its compression fields; dscMode defaults to 1, the only value the rule at
// the end of the file treats as compressed, and bppx16 is in sixteenths of a bit, so 192 is 12
// bits per pixel: 1066560 × 12 = 12798720.
ModeTiming Dsc(ModeTiming m, std::int32_t version, std::int32_t slices, std::uint32_t bppx16,
               std::int32_t dscMode = 1) {
  m.dscMode = dscMode;
  m.dscVer = version;
  m.slices = slices;
  m.bppx16 = bppx16;
  return m;
}

// The worked example's mode.
const ModeTiming kUhd120 = Mode(3840, 2160, 4000, 2222, 120, 1);

// Caps with only the slice-rate limit set, in kHz. With 4 slices the uhd mode needs ceil(1066560 /
// 4) = 266640 kHz per slice, within 340000; with 2 it needs 533280, hence slice-rate.
DscCaps SliceRate(std::uint32_t kHz) {
  DscCaps caps;
  caps.sliceRateKHz = kHz;
  return caps;
}

// One row: the link and colour depth, the display's DSC caps and whether it refuses DSC, the mode,
// and then the four figures and the verdict that CheckModeOnLink must return.
struct LinkCase {
  const char* name;
  LinkConfig link;
  // Uncompressed, a pixel takes three times this: 6 bits on 33264 kHz is 33264 × 18 = 598752
  // kbit/s.
  std::uint32_t bitsPerComponent;
  // Empty braces give the default caps; the cases with explicit caps list the accepted versions
  // first, so {18} alone makes version 17 a dsc-version refusal.
  DscCaps caps;
  bool dscRefused;
  // A mode whose dscMode is not 1 still gets uncompressed figures: dsc_mode expects 25597440 and
  // overhead 6000 along with its reason.
  ModeTiming mode;
  bool trains;  // SetDisplayMode; CreateSurface does not look at the bandwidth
  // overheadPpm is the parts per million added to requiredKbps before it is compared with
  // availableKbps: 6000 is the 0.6 % of spread spectrum, 30016 also counts FEC for DSC on 8b/10b,
  // and 0 means no SSC.
  std::uint64_t pixelClockKHz, requiredKbps, availableKbps, overheadPpm;
  // The bandwidth verdict is reported even when reason names an earlier refusal, as in
  // bpp_above_and_bandwidth.
  bool fits;
  // The first refusal in the order checked: slices_before_dsc_refused reports a bad slice count
  // ahead of the display's DSC refusal, bpp comes ahead of bandwidth, and saturated_figures
  // reports slice-rate although it does not fit either.
  const char* reason;  // nullptr: accepted
};

// Names a failing case by its name instead of by the struct's bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkArithmetic : public ::testing::TestWithParam<LinkCase> {};

// Besides the figures and the reason, decodable is expected false exactly when the reason is a
// compression refusal, so a bandwidth refusal or an accepted mode leaves it true.
TEST_P(LinkArithmetic, GivesTheFiguresAndTheFirstReason) {
  const LinkCase& c = GetParam();
  const LinkCheck check =
      CheckModeOnLink(c.link, c.bitsPerComponent, c.caps, c.dscRefused, c.mode, c.trains);
  // In products_past_64_bits htotal × vtotal × 2 is near 2^65, yet the clock, (2^32 − 1) × 2 =
  // 8,589,934,590 Hz, comes out exactly as 8589935 kHz; in saturated_figures the true clock passes
  // 2^63 − 1 and stops at kMax.
  EXPECT_EQ(check.figures.pixelClockKHz, c.pixelClockKHz);
  // The required rate is rounded up from the exact clock, not from its kHz figure: 1,077,225,600
  // Hz × 24 / 1000 gives 25853414.4, so 25853415, whereas 1077226 × 24 would be 25853424. In the
  // ssc_last cases the rate 1000/24 cancels the 24 bits, leaving exactly htotal kbit/s.
  EXPECT_EQ(check.figures.requiredKbps, c.requiredKbps);
  // UHBR20 × 4 carries 77,368,000, four times UHBR20 × 1's 19,342,000. In uhbr_dsc_no_second_fec,
  // 2133120 kHz × 18 = 38,396,160, and × 1.006 ≈ 38,626,537 fits under UHBR10 × 4's 38,684,000,
  // while × 1.030016 would not.
  EXPECT_EQ(check.figures.availableKbps, c.availableKbps);
  EXPECT_EQ(check.figures.overheadPpm, c.overheadPpm);
  EXPECT_EQ(check.figures.fits, c.fits);
  // RefusalName gives nullptr for an accepted mode, and EXPECT_STREQ counts two null pointers as
  // equal.
  EXPECT_STREQ(drivermodel::RefusalName(check.reason), c.reason);
  const bool compressionReason = c.reason != nullptr && std::string(c.reason) != "bandwidth";
  EXPECT_EQ(check.decodable, !compressionReason);
}

// The third field turns spread spectrum on; cases on these two links differ only in an overhead of
// 6000 versus 0.
const LinkConfig kHbr3x4 = {LinkRate::HBR3, 4, true};
const LinkConfig kHbr3x4NoSsc = {LinkRate::HBR3, 4, false};

// By the 8b/10b factor, HBR3 × 4 carries 8.1 Gbit/s × 4 × 8/10 = 25,920,000 kbit/s, HBR × 2
// 4,320,000 and RBR × 1 1,296,000. The worked example needs 1066560 × 24 = 25,597,440, and with
// SSC 25,597,440 × 1.006 ≈ 25,751,024 still fits. For the 4040-wide mode 25,853,415 × 1.006 ≈
// 26,008,535 does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkArithmetic,
    ::testing::Values(
        // The worked example: uncompressed at 8 bits it fits with 0.65 % to
        // spare; at 10 bits it does not.
        LinkCase{"example_8_bits_fits",
                 kHbr3x4,
                 8,
                 {},
                 false,
                 kUhd120,
                 true,
                 1066560,
                 25597440,
                 25920000,
                 6000,
                 true,
                 nullptr},
        LinkCase{"example_10_bits_bandwidth",
                 kHbr3x4,
                 10,
                 {},
                 false,
                 kUhd120,
                 true,
                 1066560,
                 31996800,
                 25920000,
                 6000,
                 false,
                 "bandwidth"},
        // CreateSurface checks the compression only: the same mode passes it.
        LinkCase{"example_10_bits_surface_ignores_link",
                 kHbr3x4,
                 10,
                 {},
                 false,
                 kUhd120,
                 false,
                 1066560,
                 31996800,
                 25920000,
                 6000,
                 false,
                 nullptr},
        // DSC on an 8b/10b link adds FEC to the overhead.
        LinkCase{"example_dsc_12_bpp_fits_with_fec",
                 kHbr3x4,
                 10,
                 {},
                 false,
                 Dsc(kUhd120, 18, 4, 192),
                 true,
                 1066560,
                 12798720,
                 25920000,
                 30016,
                 true,
                 nullptr},
        LinkCase{"example_slice_rate_4_slices", kHbr3x4, 8, SliceRate(340000), false,
                 Dsc(kUhd120, 18, 4, 192), true, 1066560, 12798720, 25920000, 30016, true, nullptr},
        LinkCase{"example_slice_rate_2_slices", kHbr3x4, 8, SliceRate(340000), false,
                 Dsc(kUhd120, 18, 2, 192), true, 1066560, 12798720, 25920000, 30016, true,
                 "slice-rate"},
        // ceil(1066560 / 4) is exactly the limit: equal passes.
        LinkCase{"slice_rate_equal_passes", kHbr3x4, 8, SliceRate(266640), false,
                 Dsc(kUhd120, 18, 4, 192), true, 1066560, 12798720, 25920000, 30016, true, nullptr},
        LinkCase{"slice_rate_one_below", kHbr3x4, 8, SliceRate(266639), false,
                 Dsc(kUhd120, 18, 4, 192), true, 1066560, 12798720, 25920000, 30016, true,
                 "slice-rate"},
        // Spread spectrum costs 0.6 %: a mode with less to spare fits only
        // without it.
        LinkCase{"ssc_boundary_no_ssc_fits",
                 kHbr3x4NoSsc,
                 8,
                 {},
                 false,
                 Mode(3840, 2160, 4040, 2222, 120, 1),
                 true,
                 1077226,
                 25853415,
                 25920000,
                 0,
                 true,
                 nullptr},
        LinkCase{"ssc_boundary_ssc_refused",
                 kHbr3x4,
                 8,
                 {},
                 false,
                 Mode(3840, 2160, 4040, 2222, 120, 1),
                 true,
                 1077226,
                 25853415,
                 25920000,
                 6000,
                 false,
                 "bandwidth"},
        // The last kbit/s that fits with SSC, and the first that does not:
        // 25765407 x 1006000 <= 25920000 x 1000000 < 25765408 x 1006000.
        LinkCase{"ssc_last_fitting_kbps",
                 kHbr3x4,
                 8,
                 {},
                 false,
                 Mode(1, 1, 25765407, 1, 1000, 24),
                 true,
                 1073559,
                 25765407,
                 25920000,
                 6000,
                 true,
                 nullptr},
        LinkCase{"ssc_first_refused_kbps",
                 kHbr3x4,
                 8,
                 {},
                 false,
                 Mode(1, 1, 25765408, 1, 1000, 24),
                 true,
                 1073559,
                 25765408,
                 25920000,
                 6000,
                 false,
                 "bandwidth"},
        // 128b/132b's coding has FEC in it: with DSC only SSC is added. With
        // FEC counted again (1.030016) this mode would not fit.
        LinkCase{"uhbr_dsc_no_second_fec",
                 {LinkRate::UHBR10, 4, true},
                 8,
                 {},
                 false,
                 Dsc(Mode(3840, 2160, 4000, 2222, 240, 1), 18, 8, 288),
                 true,
                 2133120,
                 38396160,
                 38684000,
                 6000,
                 true,
                 nullptr},
        LinkCase{"uhbr13_5_two_lanes",
                 {LinkRate::UHBR13_5, 2, true},
                 8,
                 {},
                 false,
                 kUhd120,
                 true,
                 1066560,
                 25597440,
                 26111700,
                 6000,
                 true,
                 nullptr},
        LinkCase{"uhbr20_one_lane",
                 {LinkRate::UHBR20, 1, false},
                 8,
                 {},
                 false,
                 kUhd120,
                 true,
                 1066560,
                 25597440,
                 19342000,
                 0,
                 false,
                 "bandwidth"},
        LinkCase{"rbr_one_lane_6_bits",
                 {LinkRate::RBR, 1, false},
                 6,
                 {},
                 false,
                 Mode(800, 600, 880, 630, 60, 1),
                 true,
                 33264,
                 598752,
                 1296000,
                 0,
                 true,
                 nullptr},
        LinkCase{"hbr_two_lanes_12_bits",
                 {LinkRate::HBR, 2, false},
                 12,
                 {},
                 false,
                 Mode(800, 600, 880, 630, 60, 1),
                 true,
                 33264,
                 1197504,
                 4320000,
                 0,
                 true,
                 nullptr},
        // A rate of 0/0 scans out at 60 Hz.
        LinkCase{"no_rate_is_60_hz",
                 {LinkRate::HBR2, 4, false},
                 8,
                 {},
                 false,
                 Mode(800, 600, 880, 630, 0, 0),
                 true,
                 33264,
                 798336,
                 17280000,
                 0,
                 true,
                 nullptr},
        // Each reason, and their order.
        LinkCase{"dsc_mode",
                 kHbr3x4,
                 8,
                 {},
                 false,
                 Dsc(kUhd120, 18, 4, 192, 2),
                 true,
                 1066560,
                 25597440,
                 25920000,
                 6000,
                 true,
                 "dsc-mode"},
        LinkCase{"dsc_version",
                 kHbr3x4,
                 8,
                 {},
                 false,
                 Dsc(kUhd120, 16, 4, 192),
                 true,
                 1066560,
                 12798720,
                 25920000,
                 30016,
                 true,
                 "dsc-version"},
        LinkCase{"dsc_version_not_in_caps", kHbr3x4, 8, DscCaps{{18}, 0, 0, 0, 96, 384}, false,
                 Dsc(kUhd120, 17, 4, 192), true, 1066560, 12798720, 25920000, 30016, true,
                 "dsc-version"},
        LinkCase{"no_slices",
                 kHbr3x4,
                 8,
                 {},
                 false,
                 Dsc(kUhd120, 18, 0, 192),
                 true,
                 1066560,
                 12798720,
                 25920000,
                 30016,
                 true,
                 "slices"},
        LinkCase{"slices_not_dividing_width",
                 kHbr3x4,
                 8,
                 {},
                 false,
                 Dsc(kUhd120, 18, 7, 192),
                 true,
                 1066560,
                 12798720,
                 25920000,
                 30016,
                 true,
                 "slices"},
        LinkCase{"more_slices_than_caps", kHbr3x4, 8, DscCaps{{17, 18}, 4, 0, 0, 96, 384}, false,
                 Dsc(kUhd120, 18, 8, 192), true, 1066560, 12798720, 25920000, 30016, true,
                 "slices"},
        LinkCase{"slice_width", kHbr3x4, 8, DscCaps{{17, 18}, 0, 1280, 0, 96, 384}, false,
                 Dsc(kUhd120, 18, 2, 192), true, 1066560, 12798720, 25920000, 30016, true,
                 "slice-width"},
        LinkCase{"bpp_below",
                 kHbr3x4,
                 8,
                 {},
                 false,
                 Dsc(kUhd120, 18, 4, 95),
                 true,
                 1066560,
                 6332700,
                 25920000,
                 30016,
                 true,
                 "bpp"},
        LinkCase{"bpp_above_and_bandwidth",
                 kHbr3x4,
                 8,
                 {},
                 false,
                 Dsc(kUhd120, 18, 4, 400),
                 true,
                 1066560,
                 26664000,
                 25920000,
                 30016,
                 false,
                 "bpp"},
        LinkCase{"dsc_refused",
                 kHbr3x4,
                 8,
                 {},
                 true,
                 Dsc(kUhd120, 18, 4, 192),
                 true,
                 1066560,
                 12798720,
                 25920000,
                 30016,
                 true,
                 "dsc-refused"},
        LinkCase{"slices_before_dsc_refused",
                 kHbr3x4,
                 8,
                 {},
                 true,
                 Dsc(kUhd120, 18, 7, 192),
                 true,
                 1066560,
                 12798720,
                 25920000,
                 30016,
                 true,
                 "slices"},
        LinkCase{"no_compression_on_refusing_display",
                 kHbr3x4,
                 8,
                 {},
                 true,
                 kUhd120,
                 true,
                 1066560,
                 25597440,
                 25920000,
                 6000,
                 true,
                 nullptr},
        // Products past 64 bits: exact when the quotient is small...
        LinkCase{"products_past_64_bits",
                 kHbr3x4,
                 8,
                 {},
                 false,
                 Mode(1, 1, 4294967295u, 4294967295u, 2, 4294967295u),
                 true,
                 8589935,
                 206158431,
                 25920000,
                 6000,
                 false,
                 "bandwidth"},
        // ...and 2^63 - 1 when it is not, which never fits.
        LinkCase{"saturated_figures",
                 {LinkRate::UHBR20, 4, true},
                 12,
                 SliceRate(4294967295u),
                 false,
                 Dsc(Mode(1, 1, 4294967295u, 4294967295u, 4294967295u, 1), 18, 1, 384),
                 true,
                 kMax,
                 kMax,
                 77368000,
                 6000,
                 false,
                 "slice-rate"}),
    [](const ::testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.name); });

// Default totals add 80 pixels across and a twentieth, rounded up, down, in 64 bits: 2160 + 108 =
// 2268, and 4294967295 + 80 no longer fits 32 bits.
TEST(LinkTotals, DefaultsAddBlankingIn64Bits) {
  EXPECT_EQ(drivermodel::DefaultHtotal(3840), 3920u);
  EXPECT_EQ(drivermodel::DefaultVtotal(2160), 2268u);
  EXPECT_EQ(drivermodel::DefaultVtotal(1201), 1262u);  // a twentieth, rounded up
  EXPECT_EQ(drivermodel::DefaultVtotal(0), 0u);
  EXPECT_EQ(drivermodel::DefaultHtotal(4294967295u), 4294967375u);
  // 4294967295 × 21 / 20 = 4509715659.75, rounded up to 4509715660.
  EXPECT_EQ(drivermodel::DefaultVtotal(4294967295u), 4509715660u);
}

// With the default caps the compression rule takes exactly what the driver
// took before there was a link: DSC off; or 1.1 or 1.2 with slices dividing
// the width and 6 to 24 bits per pixel, on a display that takes DSC.
TEST(LinkCompressionRule, DefaultsAcceptWhatTheOldRuleAccepted) {
  // The rule spelled out directly, compared with CompressionRefusal under default caps over every
  // combination below.
  const auto oldRule = [](const ModeTiming& m, bool refused) {
    if (m.dscMode == 0) return true;
    if (m.dscMode != 1 || refused) return false;
    // Testing slices < 1 first keeps a negative count out of the cast and a zero out of the
    // modulo.
    if (m.slices < 1 || m.width % static_cast<std::uint32_t>(m.slices) != 0) return false;
    if (m.dscVer != 17 && m.dscVer != 18) return false;
    return m.bppx16 >= 96 && m.bppx16 <= 384;
  };
  // 4 × 5 × 8 × 6 × 2 = 1920 combinations; on a width of 2160, slice counts 1, 3, 4 and 2160
  // divide it while 7 and 4320 do not.
  for (const std::int32_t dscMode : {0, 1, 2, -1}) {
    for (const std::int32_t version : {0, 16, 17, 18, 19}) {
      for (const std::int32_t slices : {-4, 0, 1, 3, 4, 7, 2160, 4320}) {
        for (const std::uint32_t bppx16 : {0u, 95u, 96u, 200u, 384u, 385u}) {
          for (const bool refused : {false, true}) {
            const ModeTiming m =
                Dsc(Mode(2160, 1200, 2240, 1260, 90, 1), version, slices, bppx16, dscMode);
            // Only acceptance is compared, not which reason is given; the streamed values identify
            // the failing combination.
            EXPECT_EQ(drivermodel::CompressionRefusal(DscCaps{}, refused, m) ==
                          drivermodel::LinkRefusal::None,
                      oldRule(m, refused))
                << dscMode << " " << version << " " << slices << " " << bppx16 << " " << refused;
          }
        }
      }
    }
  }
}

}  // namespace
