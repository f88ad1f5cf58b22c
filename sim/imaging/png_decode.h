// PNG files decoded as the Windows Imaging Component's format converter gives
// them in 32-bit BGRA, with straight alpha: grey and palette expanded,
// transparency (tRNS) to alpha, 16-bit samples to 8 by keeping the high byte,
// opaque pictures with alpha 255. Wine's decoder converts the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::imaging {

struct DecodedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;  // width * 4 bytes a row, no padding
};

// The largest side and area the decoder takes, as a guard against a header
// that asks for more memory than any mode could use (an 8K chart is well
// inside both).
inline constexpr std::uint32_t kMaxPictureSide = 16384;
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{1} << 26;

// Whether bytes begin with the eight-byte PNG signature.
bool IsPng(const std::vector<std::uint8_t>& bytes);

// Decodes the whole file; false (and why in error) when libpng refuses it:
// a truncated or corrupt file, or one larger than kMaxPictureSide.
bool DecodePng(const std::vector<std::uint8_t>& bytes, DecodedPicture& picture, std::string& error);

}  // namespace sim::imaging
