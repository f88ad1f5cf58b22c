// Small PNG files made by the tests themselves with libpng: any colour type
// and bit depth, a palette and tRNS, Adam7 interlacing. Samples are given one
// a channel, row by row, and packed for the depth here.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fixture {

struct PngSpec {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colorType = PNG_COLOR_TYPE_RGB;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<std::uint16_t> samples;      // channels a pixel, row-major
  std::vector<std::uint8_t> palette;       // r, g, b a entry (palette type)
  std::vector<std::uint8_t> paletteAlpha;  // tRNS of a palette
  std::vector<std::uint16_t> transparent;  // tRNS of grey (1) or colour (3)
};

inline int Channels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

// One row packed as the file stores it: samples below 8 bits share bytes,
// most significant first; 16-bit samples are big-endian.
inline std::vector<png_byte> PackRow(const PngSpec& spec, std::uint32_t y) {
  const std::size_t perRow =
      std::size_t{spec.width} * static_cast<std::size_t>(Channels(spec.colorType));
  std::vector<png_byte> row((perRow * static_cast<std::size_t>(spec.bitDepth) + 7) / 8, 0);
  for (std::size_t i = 0; i < perRow; ++i) {
    const std::uint16_t v = spec.samples.at(y * perRow + i);
    if (spec.bitDepth == 16) {
      row[i * 2] = static_cast<png_byte>(v >> 8);
      row[i * 2 + 1] = static_cast<png_byte>(v & 0xFF);
    } else if (spec.bitDepth == 8) {
      row[i] = static_cast<png_byte>(v);
    } else {
      const std::size_t bit = i * static_cast<std::size_t>(spec.bitDepth);
      const int shift = 8 - spec.bitDepth - static_cast<int>(bit % 8);
      row[bit / 8] = static_cast<png_byte>(row[bit / 8] | (v << shift));
    }
  }
  return row;
}

// Writes spec to path; false when libpng refuses it.
inline bool WritePng(const std::string& path, const PngSpec& spec) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<std::vector<png_byte>> rows;
  for (std::uint32_t y = 0; y < spec.height; ++y) rows.push_back(PackRow(spec, y));
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  volatile bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty()) {
      std::vector<png_color> colors;
      for (std::size_t i = 0; i + 2 < spec.palette.size(); i += 3) {
        colors.push_back({spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
      }
      png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
    }
    if (!spec.paletteAlpha.empty()) {
      png_set_tRNS(png, info, spec.paletteAlpha.data(), static_cast<int>(spec.paletteAlpha.size()),
                   nullptr);
    } else if (!spec.transparent.empty()) {
      png_color_16 key = {};
      if (spec.transparent.size() == 1) {
        key.gray = spec.transparent[0];
      } else {
        key.red = spec.transparent[0];
        key.green = spec.transparent[1];
        key.blue = spec.transparent[2];
      }
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  const bool written = ok;
  return std::fclose(file) == 0 && written;
}

}  // namespace fixture
