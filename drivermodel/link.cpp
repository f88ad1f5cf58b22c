/*
 * Turns a mode's timing and a link's rate and lanes into kbit/s figures, and applies the decoder
 * checks that decide whether a mode is refused. Every product is formed in 128-bit integers and is
 * clamped to kFigureLimit only when it is stored. CheckModeOnLink joins the two halves:
 * ComputeLinkFigures always runs, CompressionRefusal gives the first decoder reason, and the
 * bandwidth verdict replaces None only when the link is trained.
 */
#include "drivermodel/link.h"

#include <algorithm>

namespace drivermodel {

namespace {

// GCC's and Clang's 128-bit integer: every product of 32-bit figures here
// fits it without wrapping.
__extension__ using Wide = unsigned __int128;

constexpr std::uint64_t kPpm = 1000000;
constexpr std::uint64_t kSscPpm = 6000;
constexpr std::uint64_t kFecPpm = 24016;

// Clamps rather than truncates, so a figure equal to kFigureLimit marks an overflow, which the
// fits test in ComputeLinkFigures then rejects.
std::uint64_t Saturated(Wide value) {
  return value > kFigureLimit ? kFigureLimit : static_cast<std::uint64_t>(value);
}

// Rounds up, so a requirement is never understated. Callers never pass zero: ScanRate replaces a
// zero denominator, and the slice count is checked to be at least 1 first.
Wide CeilDiv(Wide numerator, Wide denominator) {
  return numerator / denominator + (numerator % denominator != 0 ? 1 : 0);
}

// The four rates below UHBR10 use 8b/10b; every other LinkRate is treated as 128b/132b.
bool EightBTenB(LinkRate rate) {
  return rate == LinkRate::RBR || rate == LinkRate::HBR || rate == LinkRate::HBR2 ||
         rate == LinkRate::HBR3;
}

// Coding efficiency in parts per million; 128b/132b's includes its FEC.
std::uint64_t CodingPpm(LinkRate rate) { return EightBTenB(rate) ? 800000 : 967100; }

// The scan-out rate as a fraction: 60/1 when either part is 0.
struct Rate {
  std::uint32_t numerator;
  std::uint32_t denominator;
};
Rate ScanRate(const ModeTiming& mode) {
  if (mode.rateNumerator == 0 || mode.rateDenominator == 0) return {60, 1};
  return {mode.rateNumerator, mode.rateDenominator};
}

// Pixels a frame times the frames a second, and the denominator of that rate
// in thousands: their quotient is the pixel clock in kHz.
Wide PixelsPerFrameTimesRate(const ModeTiming& mode) {
  return Wide{mode.htotal} * mode.vtotal * ScanRate(mode).numerator;
}

Wide RateDenominatorTimesThousand(const ModeTiming& mode) {
  return Wide{ScanRate(mode).denominator} * 1000;
}

// Bits per pixel on the link, times 16: compressed, or three components.
std::uint64_t LinkBppx16(std::uint32_t bitsPerComponent, const ModeTiming& mode) {
  // A dscMode other than 1 counts as uncompressed here. The factor 48 is three components times
  // 16, so 8 bits a component gives 384, which is 24 bpp.
  return mode.dscMode == 1 ? mode.bppx16 : std::uint64_t{48} * bitsPerComponent;
}

}  // namespace

const char* RefusalName(LinkRefusal refusal) {
  switch (refusal) {
    case LinkRefusal::None:
      return nullptr;
    case LinkRefusal::DscMode:
      return "dsc-mode";
    case LinkRefusal::DscVersion:
      return "dsc-version";
    case LinkRefusal::Slices:
      return "slices";
    case LinkRefusal::SliceWidth:
      return "slice-width";
    case LinkRefusal::SliceRate:
      return "slice-rate";
    case LinkRefusal::Bpp:
      return "bpp";
    case LinkRefusal::DscRefused:
      return "dsc-refused";
    case LinkRefusal::Bandwidth:
      return "bandwidth";
  }
  return nullptr;
}

std::uint64_t LaneRateKbps(LinkRate rate) {
  switch (rate) {
    case LinkRate::RBR:
      return 1620000;
    case LinkRate::HBR:
      return 2700000;
    case LinkRate::HBR2:
      return 5400000;
    case LinkRate::HBR3:
      return 8100000;
    case LinkRate::UHBR10:
      return 10000000;
    case LinkRate::UHBR13_5:
      return 13500000;
    case LinkRate::UHBR20:
      return 20000000;
  }
  return 0;
}

std::uint64_t AvailableKbps(const LinkConfig& link) {
  // HBR3 on 4 lanes: 8,100,000 × 4 × 800,000 / 1,000,000 = 25,920,000 kbit/s.
  return Saturated(Wide{LaneRateKbps(link.rate)} * link.lanes * CodingPpm(link.rate) / kPpm);
}

std::uint64_t PixelClockKHz(const ModeTiming& mode) {
  // htotal 2080, vtotal 1134 at 60/1: 2080 × 1134 × 60 = 141,523,200, divided by 1000 and rounded
  // up gives 141,524 kHz.
  return Saturated(CeilDiv(PixelsPerFrameTimesRate(mode), RateDenominatorTimesThousand(mode)));
}

LinkFigures ComputeLinkFigures(const LinkConfig& link, std::uint32_t bitsPerComponent,
                               const ModeTiming& mode) {
  LinkFigures f;
  f.pixelClockKHz = PixelClockKHz(mode);
  // Up to 96 bits of pixels and rate times 14 of bits per pixel.
  const Wide required = CeilDiv(PixelsPerFrameTimesRate(mode) * LinkBppx16(bitsPerComponent, mode),
                                RateDenominatorTimesThousand(mode) * 16);
  // The extra 16 in the divisor undoes the bppx16 scaling: 141,523,200 × 384 / 16,000 gives
  // 3,396,557 kbit/s, rounded up.
  f.requiredKbps = Saturated(required);
  f.availableKbps = AvailableKbps(link);
  // The SSC share applies at any rate; the FEC share applies only to compressed modes on 8b/10b
  // rates.
  f.overheadPpm =
      (link.ssc ? kSscPpm : 0) + (EightBTenB(link.rate) && mode.dscMode == 1 ? kFecPpm : 0);
  // A saturated figure never fits. Otherwise the comparison is required × (1 + overhead) ≤
  // available, cross-multiplied to stay in integers: 3,396,557 × 1,006,000 ≤ 25,920,000 ×
  // 1,000,000, so that mode fits.
  f.fits = f.requiredKbps < kFigureLimit && f.availableKbps < kFigureLimit &&
           Wide{f.requiredKbps} * (kPpm + f.overheadPpm) <= Wide{f.availableKbps} * kPpm;
  return f;
}

LinkRefusal CompressionRefusal(const DscCaps& caps, bool dscRefused, const ModeTiming& mode) {
  // The checks return the first failure, in the order of LinkRefusal.
  if (mode.dscMode == 0) return LinkRefusal::None;
  if (mode.dscMode != 1) return LinkRefusal::DscMode;
  if (std::find(caps.versions.begin(), caps.versions.end(), mode.dscVer) == caps.versions.end()) {
    return LinkRefusal::DscVersion;
  }
  if (mode.slices < 1) return LinkRefusal::Slices;
  const auto slices = static_cast<std::uint32_t>(mode.slices);
  // 3840 pixels over 4 slices gives slice width 960, which is then compared with maxSliceWidth.
  if (mode.width % slices != 0) return LinkRefusal::Slices;
  if (caps.maxSlices != 0 && slices > caps.maxSlices) return LinkRefusal::Slices;
  if (caps.maxSliceWidth != 0 && mode.width / slices > caps.maxSliceWidth) {
    return LinkRefusal::SliceWidth;
  }
  // Each slice decodes its share of the pixel clock, rounded up.
  if (caps.sliceRateKHz != 0 && CeilDiv(PixelClockKHz(mode), slices) > Wide{caps.sliceRateKHz}) {
    return LinkRefusal::SliceRate;
  }
  if (mode.bppx16 < caps.minBppx16 || mode.bppx16 > caps.maxBppx16) return LinkRefusal::Bpp;
  // A display that takes no compression is reported only after the mode's own fields pass.
  if (dscRefused) return LinkRefusal::DscRefused;
  return LinkRefusal::None;
}

LinkCheck CheckModeOnLink(const LinkConfig& link, std::uint32_t bitsPerComponent,
                          const DscCaps& caps, bool dscRefused, const ModeTiming& mode,
                          bool trainsLink) {
  LinkCheck check;
  check.figures = ComputeLinkFigures(link, bitsPerComponent, mode);
  check.reason = CompressionRefusal(caps, dscRefused, mode);
  check.decodable = check.reason == LinkRefusal::None;
  // Bandwidth never masks a decoder refusal, and the figures are filled in even for a refused
  // mode.
  if (check.decodable && trainsLink && !check.figures.fits) check.reason = LinkRefusal::Bandwidth;
  return check;
}

}  // namespace drivermodel
