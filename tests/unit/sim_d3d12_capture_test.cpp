// Frame capture writes what the surface holds as 8-bit RGBA.
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "sim/capture.h"
#include "sim/d3d12/gpu_formats.h"
#include "tests/unit/sim_d3d12_fixture.h"

namespace simtest {
namespace {

// A decoded PNG: its size, its pixels as packed 8-bit RGBA, and whether the file itself had alpha.
struct Png {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool alphaChannel = false;  // in the file, before reading as RGBA
};

// Decodes with libpng's simplified API and returns false if the file cannot be opened or decoded.
bool ReadPng(const std::string& path, Png* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // This must be read before the next line sets the format, which replaces what the file said with
  // the format wanted on output.
  out->alphaChannel = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_RGBA;
  out->width = image.width;
  out->height = image.height;
  // Sized only after the format is set to RGBA, so it counts 4 bytes per pixel: 3x2 gives 24.
  out->rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows are packed with no padding, which the pixel indexing in the tests
  // relies on.
  return png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr) != 0;
}

// Each test gets its own directory named after the process id, and TearDown removes it with
// everything written there.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("h2-capture-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(CaptureTest, EightBitFormatsKeepTheirBytesAndPitchIsHonoured) {
  // 3x2 pixels, rows 16 bytes apart; the padding must not show.
  std::vector<std::uint8_t> bgrx(32, 0xEE);
  // Only the first 12 bytes of each 16-byte row are set, so bytes 12 to 15 of each row stay 0xEE;
  // any padding leaking into the image would show up as wrong pixels.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      std::uint8_t* p = &bgrx[static_cast<std::size_t>(y * 16 + x * 4)];
      p[0] = static_cast<std::uint8_t>(10 + x);  // blue
      p[1] = static_cast<std::uint8_t>(20 + y);  // green
      p[2] = 30;                                 // red
      p[3] = 7;  // alpha or X: the display shows neither, captures are opaque
    }
  }
  struct Case {
    std::uint32_t format;
    bool swapped;
  };
  // For the four formats marked swapped, source byte 2 becomes the PNG's red and byte 0 its blue;
  // for the other the bytes are already in RGBA order.
  for (Case c : {Case{88, true}, Case{92, true}, Case{87, true}, Case{90, true}, Case{28, false}}) {
    SCOPED_TRACE("format " + std::to_string(c.format));
    sim::gpu::SurfaceView v;
    v.pixels = bgrx.data();
    v.width = 3;
    v.height = 2;
    v.rowPitch = 16;
    v.format = c.format;
    std::string path = (dir / "frame.png").string();
    std::string error;
    ASSERT_TRUE(sim::CapturePng(path, v, &error)) << error;
    Png png;
    ASSERT_TRUE(ReadPng(path, &png));
    ASSERT_EQ(png.width, 3u);
    ASSERT_EQ(png.height, 2u);
    // Captures are written without an alpha channel in the file.
    EXPECT_FALSE(png.alphaChannel);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        const std::uint8_t* p = &png.rgba[static_cast<std::size_t>((y * 3 + x) * 4)];
        std::uint8_t b = static_cast<std::uint8_t>(10 + x);
        // Swapped: the PNG's red is source byte 2, which is 30; unswapped: it is byte 0, which is
        // 10 + x.
        EXPECT_EQ(p[0], c.swapped ? 30 : b);
        EXPECT_EQ(p[1], 20 + y);
        EXPECT_EQ(p[2], c.swapped ? b : 30);
        // The source alpha of 7 is not kept: every pixel reads back fully opaque.
        EXPECT_EQ(p[3], 255);
      }
    }
  }
}

TEST_F(CaptureTest, WideFormatsAreConvertedToEightBits) {
  // Four fields packed from the low bits up, 10, 10, 10 and 2 bits wide: 1023, 512, 0 and 3; the
  // capture reads 1023 as 255 and 512 as 128.
  std::uint32_t tenBit = 1023u | (512u << 10) | (0u << 20) | (3u << 30);
  sim::gpu::SurfaceView v;
  v.pixels = reinterpret_cast<const std::uint8_t*>(&tenBit);
  v.width = 1;
  v.height = 1;
  v.rowPitch = 4;
  v.format = 24;
  std::string path = (dir / "ten.png").string();
  std::string error;
  ASSERT_TRUE(sim::CapturePng(path, v, &error)) << error;
  Png png;
  ASSERT_TRUE(ReadPng(path, &png));
  EXPECT_EQ(png.rgba, (std::vector<std::uint8_t>{255, 128, 0, 255}));

  // 0.25 of 255 is 63.75, which reads as 64; 2.0 and -1.0 end up as 255 and 0, and alpha is 255 as
  // in every capture.
  std::uint16_t half[4] = {sim::gpu::FloatToHalf(0.25f), sim::gpu::FloatToHalf(2.0f),
                           sim::gpu::FloatToHalf(-1.0f), sim::gpu::FloatToHalf(1.0f)};
  v.pixels = reinterpret_cast<const std::uint8_t*>(half);
  // One pixel of four 16-bit halves is 8 bytes.
  v.rowPitch = 8;
  // Both formats must give the same bytes from the same halves.
  for (std::uint32_t format : {9u, 10u}) {
    v.format = format;
    ASSERT_TRUE(sim::CapturePng(path, v, &error)) << error;
    ASSERT_TRUE(ReadPng(path, &png));
    EXPECT_EQ(png.rgba, (std::vector<std::uint8_t>{64, 255, 0, 255}));
  }
}

TEST_F(CaptureTest, RefusesWhatItCannotWrite) {
  std::uint32_t pixel = 0;
  sim::gpu::SurfaceView v;
  v.pixels = reinterpret_cast<const std::uint8_t*>(&pixel);
  v.width = 1;
  v.height = 1;
  v.rowPitch = 4;
  v.format = 2;  // R32G32B32A32_FLOAT: not a surface format here
  std::string error;
  EXPECT_FALSE(sim::CapturePng((dir / "a.png").string(), v, &error));
  EXPECT_EQ(error, "cannot convert surface format 2 to PNG");
  // A format it cannot convert fails before any file is created.
  EXPECT_FALSE(std::filesystem::exists(dir / "a.png"));
  v.format = 87;
  // An open failure reports the system's text for the error, and the missing directory is not
  // created.
  EXPECT_FALSE(sim::CapturePng((dir / "missing" / "b.png").string(), v, &error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  v.rowPitch = 3;  // shorter than a row
  // The pitch check fails the capture; its error text is not checked here.
  EXPECT_FALSE(sim::CapturePng((dir / "c.png").string(), v, &error));
}

}  // namespace
}  // namespace simtest
