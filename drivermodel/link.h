// The display's link and its compression limits: whether a mode's pixels fit
// the cable, and whether the display decodes the compression it is sent. The
// figures are DisplayPort's, in integers: rates per lane, 8b/10b or
// 128b/132b coding, spread-spectrum and FEC overhead. Plain C++ with no host
// header, so that every host of the driver model computes the same figures.
#pragma once

#include <cstdint>
#include <vector>

namespace drivermodel {

// Any figure larger than this is this: only absurd totals and rates give one.
inline constexpr std::uint64_t kFigureLimit = 9223372036854775807u;  // 2^63 - 1

enum class LinkRate { RBR, HBR, HBR2, HBR3, UHBR10, UHBR13_5, UHBR20 };

struct LinkConfig {
  LinkRate rate = LinkRate::HBR3;
  std::uint32_t lanes = 4;
  bool ssc = true;  // spread-spectrum clocking
};

// What the display's decoder takes; a limit of 0 is no limit.
struct DscCaps {
  std::vector<std::int32_t> versions = {17, 18};
  std::uint32_t maxSlices = 0;
  std::uint32_t maxSliceWidth = 0;
  std::uint32_t sliceRateKHz = 0;  // pixels per second one slice decodes, in thousands
  std::uint32_t minBppx16 = 96;
  std::uint32_t maxBppx16 = 384;
};

// A mode as the driver receives it: size, totals, scan-out rate and the DSC
// fields written into it.
struct ModeTiming {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t htotal = 0;
  std::uint32_t vtotal = 0;
  // The rate the panel scans out at; 60 Hz where either part is 0.
  std::uint32_t rateNumerator = 0;
  std::uint32_t rateDenominator = 0;
  std::int32_t dscMode = 0;
  std::int32_t dscVer = 0;
  std::int32_t slices = 0;
  std::uint32_t bppx16 = 0;
};

struct LinkFigures {
  std::uint64_t pixelClockKHz = 0;
  std::uint64_t requiredKbps = 0;
  std::uint64_t availableKbps = 0;
  std::uint64_t overheadPpm = 0;
  bool fits = false;
};

// Why a mode is refused, in the order the checks apply.
enum class LinkRefusal {
  None,
  DscMode,
  DscVersion,
  Slices,
  SliceWidth,
  SliceRate,
  Bpp,
  DscRefused,
  Bandwidth
};

// The refusal's name in the trace (`slice-rate`); nullptr for None.
const char* RefusalName(LinkRefusal refusal);

// A total left out of the scenario: width + 80 pixels a line, height plus a
// twentieth (rounded up) lines a frame. 64 bits: the caller refuses a total
// that does not fit 32.
// Inline, so that the scenario reader fills them in without the model.
inline std::uint64_t DefaultHtotal(std::uint32_t width) { return std::uint64_t{width} + 80; }
inline std::uint64_t DefaultVtotal(std::uint32_t height) {
  return std::uint64_t{height} + (std::uint64_t{height} + 19) / 20;
}

// Kilobits a second one lane of the rate carries before coding.
std::uint64_t LaneRateKbps(LinkRate rate);

// What the link carries after coding, in kbit/s.
std::uint64_t AvailableKbps(const LinkConfig& link);

std::uint64_t PixelClockKHz(const ModeTiming& mode);

// The pixel clock, what the mode needs and what the link carries, and
// whether the first fits the second.
LinkFigures ComputeLinkFigures(const LinkConfig& link, std::uint32_t bitsPerComponent,
                               const ModeTiming& mode);

// The compression rule: None when the display decodes what the mode carries
// (a mode without compression always), else the first reason. dscRefused is
// a display that takes no compression at all.
LinkRefusal CompressionRefusal(const DscCaps& caps, bool dscRefused, const ModeTiming& mode);

// What an operation finds when it checks a mode on a display with a link.
struct LinkCheck {
  LinkFigures figures;
  bool decodable = false;
  // The first reason that applies; bandwidth only when the operation trains
  // the link (SetDisplayMode does, CreateSurface does not).
  LinkRefusal reason = LinkRefusal::None;
};

LinkCheck CheckModeOnLink(const LinkConfig& link, std::uint32_t bitsPerComponent,
                          const DscCaps& caps, bool dscRefused, const ModeTiming& mode,
                          bool trainsLink);

}  // namespace drivermodel
