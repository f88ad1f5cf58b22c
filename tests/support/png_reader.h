// A PNG file read back as RGBA rows with libpng's simplified reader, for the
// tests that look at dmsim's captures.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace support {

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const {
    return &rgba[(y * width + x) * 4];
  }
};

// An empty picture, after a test failure, when path cannot be read.
inline Picture ReadPng(const std::filesystem::path& path) {
  Picture p;
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << "cannot read " << path;
    return p;
  }
  image.format = PNG_FORMAT_RGBA;
  p.width = image.width;
  p.height = image.height;
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) {
    ADD_FAILURE() << "cannot decode " << path;
  }
  return p;
}

}  // namespace support
