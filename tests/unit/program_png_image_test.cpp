// --image with a PNG: a table of small pictures the test makes (each colour
// type and bit depth, tRNS, interlaced) run through the whole program on the
// simulated machine, with the bytes both surfaces must hold; and the files
// that must be refused, with their one FATAL line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/machine_fixture.h"
#include "../support/png_writer.h"
#include "drivermodel/driver_model.h"
#include "sim/d3d12/sim_gpu.h"
#include "sim/driver/sim_driver.h"
#include "sim/imaging/imaging.h"
#include "sim/machine.h"

namespace {

namespace fs = std::filesystem;
using Pixels = std::vector<std::uint8_t>;

// Expected surface bytes, one pixel each, in the BGRA surface's order.
Pixels Bgra(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 0xFF) {
  // Alpha defaults to opaque, so rows without transparency only need to give the three colours.
  return {b, g, r, a};
}
// All three colour bytes are equal, so byte order does not matter for grey; only alpha sits apart,
// in the fourth byte.
Pixels Grey(std::uint8_t v, std::uint8_t a = 0xFF) { return {v, v, v, a}; }
// Concatenates the pixels in the order given, so the first three pixels are the top row of the 3x2
// picture and the next three the bottom row.
Pixels Joined(std::initializer_list<Pixels> pixels) {
  Pixels all;
  for (const Pixels& p : pixels) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Every picture is 3x2, the mode's size. 16-bit samples repeat their byte
// (0xABAB), where keeping the high byte and rounding agree.
struct DecodeRow {
  // Used both as the PNG's file name and as the test's name suffix, so it must be unique within
  // the table and hold only letters, digits and underscores.
  const char* name;
  const char* why;
  fixture::PngSpec spec;
  // Always 24 bytes for a 3x2 picture: six pixels of four bytes each, top row first.
  Pixels expected;
};

// Samples are flat and row-major, one value per channel per pixel in the PNG's own depth. For
// palette pictures each sample is an index. The size is fixed at 3x2 to match the only mode in
// Scenario.
fixture::PngSpec Spec(int colorType, int depth, std::vector<std::uint16_t> samples) {
  fixture::PngSpec spec;
  spec.width = 3;
  spec.height = 2;
  spec.colorType = colorType;
  spec.bitDepth = depth;
  spec.samples = std::move(samples);
  return spec;
}

// Three entries; a one-bit picture has room for two.
fixture::PngSpec WithPalette(fixture::PngSpec spec, std::vector<std::uint8_t> alpha = {}) {
  // Nine bytes make three RGB entries: (10,20,30), (40,50,60) and (70,80,90).
  spec.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  // A 1-bit index reaches only 0 and 1, so the palette is cut to its first two entries (six
  // bytes).
  if (spec.bitDepth == 1) spec.palette.resize(6);
  // Empty means no tRNS chunk. A list shorter than the palette leaves the remaining entries
  // opaque, as palette4_trns expects.
  spec.paletteAlpha = std::move(alpha);
  return spec;
}

// The key is one sample for grey and three for RGB, at the picture's own bit depth.
fixture::PngSpec WithKey(fixture::PngSpec spec, std::vector<std::uint16_t> key) {
  spec.transparent = std::move(key);
  return spec;
}

fixture::PngSpec Interlaced(fixture::PngSpec spec) {
  spec.interlaced = true;
  return spec;
}

// Six pixels of four channels. The alphas 0xFF, 0x80, 0, 0x7F, 0x01 and 0xFE cover both ends and
// both sides of the midpoint, so premultiplying or rounding the alpha would change the expected
// bytes.
const std::vector<std::uint16_t> kRgba8 = {1,    2,    3,    0xFF, 0xFF, 0,    0,    0x80,
                                           0,    0xFF, 0,    0,    0,    0,    0xFF, 0x7F,
                                           0x10, 0x20, 0x30, 0x01, 0xFE, 0xFD, 0xFC, 0xFE};
// The same channel values come back, only reordered into BGRA, because straight alpha must not
// scale the colours.
const Pixels kRgba8Expected =
    Joined({Bgra(1, 2, 3, 0xFF), Bgra(0xFF, 0, 0, 0x80), Bgra(0, 0xFF, 0, 0),
            Bgra(0, 0, 0xFF, 0x7F), Bgra(0x10, 0x20, 0x30, 0x01), Bgra(0xFE, 0xFD, 0xFC, 0xFE)});
const Pixels kPalette = Joined({Bgra(10, 20, 30), Bgra(40, 50, 60), Bgra(70, 80, 90)});

// Row order matters: PngSweep takes index 9 and expects it to be rgba8.
std::vector<DecodeRow> DecodeRows() {
  return {
      {"grey8", "grey repeated into blue, green and red, opaque",
       Spec(PNG_COLOR_TYPE_GRAY, 8, {0, 0x40, 0xFF, 0x12, 0x80, 0x7F}),
       Joined({Grey(0), Grey(0x40), Grey(0xFF), Grey(0x12), Grey(0x80), Grey(0x7F)})},
      {"grey1", "one bit: black or white", Spec(PNG_COLOR_TYPE_GRAY, 1, {0, 1, 1, 1, 0, 0}),
       Joined({Grey(0), Grey(0xFF), Grey(0xFF), Grey(0xFF), Grey(0), Grey(0)})},
      {"grey2", "two bits scale by 0x55", Spec(PNG_COLOR_TYPE_GRAY, 2, {0, 1, 2, 3, 2, 1}),
       Joined({Grey(0), Grey(0x55), Grey(0xAA), Grey(0xFF), Grey(0xAA), Grey(0x55)})},
      {"grey4", "four bits scale by 0x11", Spec(PNG_COLOR_TYPE_GRAY, 4, {0, 5, 0xA, 0xF, 1, 0xE}),
       Joined({Grey(0), Grey(0x55), Grey(0xAA), Grey(0xFF), Grey(0x11), Grey(0xEE)})},
      {"grey16", "16 bits to 8",
       Spec(PNG_COLOR_TYPE_GRAY, 16, {0xABAB, 0, 0xFFFF, 0x1212, 0x8080, 0x7F7F}),
       Joined({Grey(0xAB), Grey(0), Grey(0xFF), Grey(0x12), Grey(0x80), Grey(0x7F)})},
      {"grey_alpha8", "straight alpha into the fourth byte, grey not premultiplied",
       Spec(PNG_COLOR_TYPE_GRAY_ALPHA, 8,
            {0x10, 0xFF, 0x20, 0x80, 0x30, 0, 0x40, 0x7F, 0x50, 1, 0x60, 0xFE}),
       Joined({Grey(0x10, 0xFF), Grey(0x20, 0x80), Grey(0x30, 0), Grey(0x40, 0x7F), Grey(0x50, 1),
               Grey(0x60, 0xFE)})},
      {"grey_alpha16", "grey and alpha both 16 bits to 8",
       Spec(PNG_COLOR_TYPE_GRAY_ALPHA, 16,
            {0x1010, 0xFFFF, 0x2020, 0x8080, 0xABAB, 0, 0, 0x4040, 0xFFFF, 0x1212, 0x5555, 0xCDCD}),
       Joined({Grey(0x10, 0xFF), Grey(0x20, 0x80), Grey(0xAB, 0), Grey(0, 0x40), Grey(0xFF, 0x12),
               Grey(0x55, 0xCD)})},
      {"rgb8", "red and blue change places, opaque",
       Spec(PNG_COLOR_TYPE_RGB, 8,
            {1, 2, 3, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0x10, 0x20, 0x30, 0xFE, 0xFD, 0xFC}),
       Joined({Bgra(1, 2, 3), Bgra(0xFF, 0, 0), Bgra(0, 0xFF, 0), Bgra(0, 0, 0xFF),
               Bgra(0x10, 0x20, 0x30), Bgra(0xFE, 0xFD, 0xFC)})},
      {"rgb16", "each channel 16 bits to 8",
       Spec(PNG_COLOR_TYPE_RGB, 16,
            {0x0101, 0x0202, 0x0303, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0x1010, 0x2020,
             0x3030, 0xFEFE, 0xFDFD, 0xFCFC}),
       Joined({Bgra(1, 2, 3), Bgra(0xFF, 0, 0), Bgra(0, 0xFF, 0), Bgra(0, 0, 0xFF),
               Bgra(0x10, 0x20, 0x30), Bgra(0xFE, 0xFD, 0xFC)})},
      {"rgba8", "straight alpha, colours untouched by it",
       Spec(PNG_COLOR_TYPE_RGB_ALPHA, 8, kRgba8), kRgba8Expected},
      {"rgba16", "colour and alpha 16 bits to 8",
       Spec(PNG_COLOR_TYPE_RGB_ALPHA, 16,
            [] {
              // Each 8-bit value v becomes v*0x101, e.g. 0x80 becomes 0x8080. The high byte then
              // equals the 8-bit value, so rgba16 can share kRgba8Expected.
              std::vector<std::uint16_t> wide;
              for (std::uint16_t v : kRgba8) wide.push_back(static_cast<std::uint16_t>(v * 0x101));
              return wide;
            }()),
       kRgba8Expected},
      {"rgba8_interlaced", "Adam7 passes put back in place",
       Interlaced(Spec(PNG_COLOR_TYPE_RGB_ALPHA, 8, kRgba8)), kRgba8Expected},
      {"palette8", "palette entries, opaque without tRNS",
       WithPalette(Spec(PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2, 2, 1, 0})),
       Joined({Bgra(10, 20, 30), Bgra(40, 50, 60), Bgra(70, 80, 90), Bgra(70, 80, 90),
               Bgra(40, 50, 60), Bgra(10, 20, 30)})},
      {"palette4_trns", "tRNS gives the first entries alpha; the rest stay opaque",
       WithPalette(Spec(PNG_COLOR_TYPE_PALETTE, 4, {0, 1, 2, 2, 1, 0}), {0x00, 0x80}),
       Joined({Bgra(10, 20, 30, 0), Bgra(40, 50, 60, 0x80), Bgra(70, 80, 90), Bgra(70, 80, 90),
               Bgra(40, 50, 60, 0x80), Bgra(10, 20, 30, 0)})},
      {"palette2", "two-bit indices",
       WithPalette(Spec(PNG_COLOR_TYPE_PALETTE, 2, {2, 0, 1, 1, 2, 0})),
       Joined({Bgra(70, 80, 90), Bgra(10, 20, 30), Bgra(40, 50, 60), Bgra(40, 50, 60),
               Bgra(70, 80, 90), Bgra(10, 20, 30)})},
      {"palette1_interlaced", "one-bit indices, interlaced",
       Interlaced(WithPalette(Spec(PNG_COLOR_TYPE_PALETTE, 1, {1, 0, 1, 0, 1, 1}))),
       Joined({Bgra(40, 50, 60), Bgra(10, 20, 30), Bgra(40, 50, 60), Bgra(10, 20, 30),
               Bgra(40, 50, 60), Bgra(40, 50, 60)})},
      {"grey8_key", "a grey tRNS key becomes alpha 0 on that grey only",
       WithKey(Spec(PNG_COLOR_TYPE_GRAY, 8, {0, 0x40, 0xFF, 0x40, 0x80, 0x7F}), {0x40}),
       Joined({Grey(0), Grey(0x40, 0), Grey(0xFF), Grey(0x40, 0), Grey(0x80), Grey(0x7F)})},
      {"rgb8_key", "a colour tRNS key becomes alpha 0 on that colour only",
       WithKey(Spec(PNG_COLOR_TYPE_RGB, 8,
                    {0xFF, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0, 1, 0, 0, 0}),
               {0xFF, 0, 0}),
       Joined({Bgra(0xFF, 0, 0, 0), Bgra(0, 0xFF, 0), Bgra(0xFF, 0, 0, 0), Bgra(0, 0, 0xFF),
               Bgra(0xFF, 0, 1), Bgra(0, 0, 0)})},
      {"rgb16_key", "a 16-bit key is matched on all 16 bits, before they become 8",
       WithKey(Spec(PNG_COLOR_TYPE_RGB, 16,
                    {0xFFFF, 0, 0, 0xFFFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF, 0, 0}),
               {0xFFFF, 0, 0}),
       Joined({Bgra(0xFF, 0, 0, 0), Bgra(0xFF, 0, 0), Bgra(0, 0, 0), Bgra(0, 0, 0), Bgra(0, 0, 0),
               Bgra(0xFF, 0, 0, 0)})},
  };
}

// A 3x2 display whose surfaces are of format (90: typeless BGRA, viewed as
// 87); their release is refused, so
// that the surfaces can be read after the run.
std::string Scenario(int format) {
  // A status of -1 refuses ReleaseDirectModeDisplay. The single mode is 3x2 at 75/1 Hz, and only
  // the surface format varies between calls.
  return R"({"driver": {"statuses": {"ReleaseDirectModeDisplay": -1},
                        "displays": [{"surfaceFormat": )" +
         std::to_string(format) + R"(, "modes": [
                          {"width": 3, "height": 2, "refresh": [75, 1], "format": 22}]}]}})";
}

class PngFiles {
 public:
  // The process id in the folder name keeps test processes that run at the same time apart.
  // create_directories does not fail if the folder already exists.
  PngFiles() : dir_(fs::temp_directory_path() / ("dmcheck-png-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
  }
  // Deleting the folder on destruction removes every PNG the test wrote. Copying is deleted so
  // that two objects never remove the same folder.
  ~PngFiles() { fs::remove_all(dir_); }
  PngFiles(const PngFiles&) = delete;
  PngFiles& operator=(const PngFiles&) = delete;
  // Only joins the name onto the folder; the file is created by whoever writes to the path.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

struct ProgramRun {
  int code = 0;
  std::string out;
  std::string err;
};

// The program on the 3x2 machine; path as the second argument makes the
// duration 0, so no frame is drawn over the picture.
ProgramRun RunWithImage(const std::string& path, int format) {
  // Installs the 3x2 scenario before the run, and the callers read surfaces straight after it,
  // expecting this run's surfaces.
  fixture::InstallForProgram(Scenario(format));
  // Both streams are captured before the run, and the GetCaptured calls below end each capture and
  // return its text.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ProgramRun run;
  // "x" and "0" are the positional arguments, and the 0 is what keeps any frame from being drawn
  // over the picture.
  run.code = fixture::RunProgram({"dmcheck", "x", "0", "--image", path, "--no-force-dsc"});
  run.out = testing::internal::GetCapturedStdout();
  run.err = testing::internal::GetCapturedStderr();
  return run;
}

// Returns an empty vector when the index is past the last surface or the lookup fails. A missing
// surface then shows up as a mismatch against the 24 expected bytes instead of an out-of-range
// read.
Pixels SurfaceBytes(std::size_t index) {
  const auto& surfaces = fixture::Machine().driver().model().Surfaces();
  if (surfaces.size() <= index) return {};
  sim::gpu::SurfaceView view;
  if (!sim::gpu::LookUpSurface(surfaces[index].shared, &view)) return {};
  Pixels bytes;
  for (std::uint32_t y = 0; y < view.height; ++y) {
    // rowPitch may be larger than width*4, so only width*4 bytes of each row are copied. For width
    // 3 that is 12 bytes per row and 24 bytes in all.
    const std::uint8_t* row = view.pixels + std::size_t{y} * view.rowPitch;
    bytes.insert(bytes.end(), row, row + std::size_t{view.width} * 4);
  }
  return bytes;
}

// Nothing of the decode is left behind: every imaging object released and
// COM uninitialised, on every way out.
void ExpectNothingOfTheDecodeHeld() {
  // Every object still held after the run must be neither a COM initialisation nor any imaging
  // object whose name starts with IWIC.
  for (const nlohmann::json& e : fixture::Events("held")) {
    const std::string what = e.value("what", "");
    EXPECT_NE(e.value("kind", ""), "com") << e.dump();
    // rfind with position 0 only matches at the start, so this is a prefix test.
    EXPECT_EQ(what.rfind("IWIC", 0), std::string::npos) << e.dump();
  }
  // Any validation the simulated machine recorded during the run fails the test here.
  EXPECT_TRUE(fixture::Machine().record.Validations().empty());
}

// Failures name the row, not its bytes.
void PrintTo(const DecodeRow& row, std::ostream* os) { *os << row.name; }

class PngDecodeTable : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(PngDecodeTable, BothSurfacesHoldThePicture) {
  const DecodeRow& row = GetParam();
  PngFiles files;
  const std::string path = files.Path(std::string(row.name) + ".png");
  // ASSERT stops the test if the file could not be written, because every check below would fail
  // for that reason alone.
  ASSERT_TRUE(fixture::WritePng(path, row.spec));

  const ProgramRun bgra = RunWithImage(path, 90);
  EXPECT_EQ(bgra.code, 0) << bgra.err;
  // The line must name the exact path, the PNG size and the two surfaces it was loaded into.
  EXPECT_NE(bgra.out.find("static image " + path + " (PNG 3x2) loaded into 2 surfaces\n"),
            std::string::npos)
      << bgra.out;
  // Both surfaces must hold the same picture.
  EXPECT_EQ(SurfaceBytes(0), row.expected);
  EXPECT_EQ(SurfaceBytes(1), row.expected);
  ExpectNothingOfTheDecodeHeld();

  // An RGBA surface takes the same picture with red and blue exchanged.
  Pixels rgba = row.expected;
  // Swaps bytes 0 and 2 of each four-byte pixel. For example, Bgra(1,2,3) = {3,2,1,0xFF} becomes
  // {1,2,3,0xFF}.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  // Format 28 is the RGBA surface; the program must log the swizzle and store red first.
  const ProgramRun swizzled = RunWithImage(path, 28);
  EXPECT_EQ(swizzled.code, 0) << swizzled.err;
  EXPECT_NE(swizzled.out.find("image swizzled BGRX -> RGBA for surface format\n"),
            std::string::npos);
  EXPECT_EQ(SurfaceBytes(0), rgba);
  EXPECT_EQ(SurfaceBytes(1), rgba);
}

// The name generator makes test names such as
// Pictures/PngDecodeTable.BothSurfacesHoldThePicture/grey8.
INSTANTIATE_TEST_SUITE_P(Pictures, PngDecodeTable, ::testing::ValuesIn(DecodeRows()),
                         [](const auto& param) { return std::string(param.param.name); });

// Files that cannot be shown: the one FATAL line, exit 10, no image loaded.
struct RefusedRow {
  // Used as both the file name and the test name suffix.
  const char* name;
  const char* why;
  // Writes the file at path; returns the FATAL line expected for it.
  std::string (*make)(const std::string& path);
};

// The temporary ofstream truncates any existing file and is closed at the end of the statement, so
// the bytes are on disk before the function returns.
std::string Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Reads the whole file in binary mode, so no bytes are translated.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fills every sample with 0x5A, width*height*3 of them, because only the size matters to these
// callers.
fixture::PngSpec Rgb(std::uint32_t width, std::uint32_t height) {
  fixture::PngSpec spec = Spec(PNG_COLOR_TYPE_RGB, 8, {});
  spec.width = width;
  spec.height = height;
  spec.samples.assign(std::size_t{width} * height * 3, 0x5A);
  return spec;
}

const RefusedRow kRefused[] = {
    {"wider", "one pixel wider than the mode",
     [](const std::string& path) {
       fixture::WritePng(path, Rgb(4, 2));
       // Four pixels wide against the mode's three, so the size check refuses the file before any
       // pixels are used.
       return "FATAL: " + path + " is 4x2, mode wants 3x2\n";
     }},
    {"shorter", "one row short of the mode",
     [](const std::string& path) {
       fixture::WritePng(path, Rgb(3, 1));
       return "FATAL: " + path + " is 3x1, mode wants 3x2\n";
     }},
    {"truncated", "cut in the middle of its pixel data: the decoder refuses it whole",
     [](const std::string& path) {
       fixture::WritePng(path, Rgb(3, 2));
       const std::string whole = ReadAll(path);
       // Keeps the first half of the file plus 8 bytes, which cuts into the pixel data after the
       // header.
       Write(path, whole.substr(0, whole.size() / 2 + 8));
       return "FATAL: cannot decode " + path +
              " (IWICImagingFactory::CreateDecoderFromFilename = 0x88982f07)\n";
     }},
    {"not_png", "named .png without the signature: read as a raw file, as before",
     [](const std::string& path) {
       Write(path, "not a picture");
       // "not a picture" is 13 bytes, and a raw file for a 3x2 mode needs 3*2*4 = 24 bytes.
       return "FATAL: " + path + " is 13 bytes, mode wants 24 (3x2*4)\n";
     }},
};

void PrintTo(const RefusedRow& row, std::ostream* os) { *os << row.name; }

class PngRefused : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(PngRefused, OneFatalLineAndNothingLoaded) {
  const RefusedRow& row = GetParam();
  PngFiles files;
  const std::string path = files.Path(std::string(row.name) + ".png");
  // The file is written and the expected line built before the run, because the line contains the
  // path.
  const std::string fatal = row.make(path);
  const ProgramRun run = RunWithImage(path, 90);
  // Exit code 10 goes with a FATAL line.
  EXPECT_EQ(run.code, 10);
  // Standard error must hold exactly that one line and nothing else.
  EXPECT_EQ(run.err, fatal);
  // No "static image" line may appear, which shows that no image was loaded.
  EXPECT_EQ(run.out.find("static image"), std::string::npos) << run.out;
  ExpectNothingOfTheDecodeHeld();
}

INSTANTIATE_TEST_SUITE_P(Files, PngRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& param) { return std::string(param.param.name); });

// How often a run decoded the file and converted its picture: the simulated
// imaging library's decoder creations and pixel copies.
struct DecodeCount {
  std::uint64_t decoders = 0;
  std::uint64_t conversions = 0;
  // The defaulted equality compares both counts, so EXPECT_EQ on whole DecodeCount values works;
  // PrintTo below makes a mismatch readable.
  friend bool operator==(const DecodeCount&, const DecodeCount&) = default;
};
void PrintTo(const DecodeCount& n, std::ostream* os) {
  *os << n.decoders << " decoders, " << n.conversions << " conversions";
}
// Reads the simulated imaging library's call counters by method name. They cover the whole run,
// not a single case.
DecodeCount Decodes() {
  const sim::imaging::Imaging& imaging = fixture::Machine().imaging();
  return {imaging.Calls("IWICImagingFactory::CreateDecoderFromFilename"),
          imaging.Calls("IWICFormatConverter::CopyPixels")};
}

// Searching again from at+1 counts every start position, including overlapping ones. The lines
// counted here end in a newline, so they cannot overlap.
std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A 3x2 picture, decoded once per run whatever the number of cases, and
// converted only when some mode of the run has its size.
struct OnceRow {
  const char* name;
  const char* why;
  // A JSON array built with Modes, put in as the display's "modes".
  std::string modes;  // the display's modes (JSON)
  bool sweep;
  // The program's expected exit code: 0 when some case showed the picture, 10 when no mode had its
  // size.
  int code;
  DecodeCount count;
  std::size_t loaded;  // "static image" lines: the cases that showed the picture
};

// Height is always 2, so the width alone decides whether the 3x2 picture fits; the refresh is
// hz/1.
std::string Mode(int width, int hz) {
  return R"({"width": )" + std::to_string(width) + R"(, "height": 2, "refresh": [)" +
         std::to_string(hz) + R"(, 1], "format": 22})";
}
std::string Modes(std::initializer_list<std::string> modes) {
  std::string list;
  // Puts ", " only between entries, so Modes({a, b}) gives "[a, b]".
  for (const std::string& mode : modes) list += (list.empty() ? "" : ", ") + mode;
  return "[" + list + "]";
}

std::vector<OnceRow> OnceRows() {
  return {
      {"single_run",
       "the pre-flight decodes; the upload uses its pixels",
       Modes({Mode(3, 75)}),
       false,
       0,
       {1, 1},
       1},
      {"single_run_other_size",
       "a picture the mode cannot show is sized, never converted",
       Modes({Mode(4, 75)}),
       false,
       10,
       {1, 0},
       0},
      {"sweep_of_three",
       "three cases of the picture's size share one decode",
       Modes({Mode(3, 75), Mode(3, 60), Mode(3, 90)}),
       true,
       0,
       {1, 1},
       3},
      {"sweep_one_mode_of_three",
       "the other sizes are NOT RUN by the same decode",
       Modes({Mode(4, 75), Mode(3, 60), Mode(5, 90)}),
       true,
       0,
       {1, 1},
       1},
      {"sweep_no_mode",
       "no mode of its size: sized once, never converted",
       Modes({Mode(4, 75), Mode(5, 60)}),
       true,
       10,
       {1, 0},
       0},
  };
}

void PrintTo(const OnceRow& row, std::ostream* os) { *os << row.name; }

class PngDecodedOnce : public ::testing::TestWithParam<OnceRow> {};

TEST_P(PngDecodedOnce, PerRun) {
  const OnceRow& row = GetParam();
  PngFiles files;
  const std::string path = files.Path("chart.png");
  ASSERT_TRUE(fixture::WritePng(path, Rgb(3, 2)));
  // Neither a surface format nor a refused release is set here, because these rows only count
  // calls and log lines.
  fixture::InstallForProgram(R"({"driver": {"displays": [{"modes": )" + row.modes + "}]}}");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The duration here is 0.05, not 0.
  std::vector<std::string> args = {"dmcheck", "x", "0.05", "--image", path, "--no-force-dsc"};
  // With --sweep the run has one case per mode; without it the run has a single case.
  if (row.sweep) args.push_back("--sweep");
  const int code = fixture::RunProgram(args);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, row.code) << err;
  // Decoder creations and conversions are counted over the whole run, so a sweep that decoded
  // again per case would show more than one.
  EXPECT_EQ(Decodes(), row.count);
  EXPECT_EQ(CountOf(out, "static image " + path + " (PNG 3x2) loaded into 2 surfaces\n"),
            row.loaded)
      << out;
  ExpectNothingOfTheDecodeHeld();
}

INSTANTIATE_TEST_SUITE_P(Runs, PngDecodedOnce, ::testing::ValuesIn(OnceRows()),
                         [](const auto& param) { return std::string(param.param.name); });

// The sweep's cases share the one decoded copy: an RGBA surface takes it
// with blue and red exchanged in every case, the copy itself untouched (a
// second exchange would give the first case's bytes back). The last case's
// release is refused, so that its surfaces can be read.
TEST(PngSweep, EveryCaseSwizzlesFromTheSameCopy) {
  PngFiles files;
  const std::string path = files.Path("chart.png");
  // Index 9 of DecodeRows; the assertion below stops the test if the table's order changes.
  const DecodeRow row = DecodeRows()[9];  // rgba8: every channel differs
  ASSERT_STREQ(row.name, "rgba8");
  ASSERT_TRUE(fixture::WritePng(path, row.spec));
  // The release refusal starts at the second call, the last of the two cases, so only that case's
  // surfaces stay readable afterwards.
  fixture::InstallForProgram(
      R"({"driver": {"statuses": {"ReleaseDirectModeDisplay": {"status": -1, "first": 2}},
                     "displays": [{"surfaceFormat": 28, "modes": )" +
      Modes({Mode(3, 75), Mode(3, 60)}) + "}]}}");
  testing::internal::CaptureStdout();
  const int code =
      fixture::RunProgram({"dmcheck", "x", "0", "--image", path, "--no-force-dsc", "--sweep"});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  // One swizzle line per case, two in all.
  EXPECT_EQ(CountOf(out, "image swizzled BGRX -> RGBA for surface format\n"), 2u) << out;
  Pixels rgba = row.expected;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  // The bytes show exactly one exchange. If the second case had swizzled the first case's swizzled
  // copy, the bytes would be back in BGRA order.
  EXPECT_EQ(SurfaceBytes(0), rgba);
  EXPECT_EQ(SurfaceBytes(1), rgba);
  // One decode and one conversion serve both cases.
  EXPECT_EQ(Decodes(), (DecodeCount{1, 1}));
}

// A sweep none of whose modes can show the picture ends with the FATAL line
// of its first case's mode, the whole path in it however long.
TEST(PngSweep, FatalLineKeepsALongPath) {
  PngFiles files;
  // The file name alone is 244 characters, so the FATAL line has to carry a path longer than 240
  // characters.
  const std::string path = files.Path(std::string(240, 'p') + ".png");
  ASSERT_TRUE(fixture::WritePng(path, Rgb(3, 2)));
  fixture::InstallForProgram(R"({"driver": {"displays": [{"modes": )" +
                             Modes({Mode(4, 75), Mode(5, 60)}) + "}]}}");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code =
      fixture::RunProgram({"dmcheck", "x", "0", "--image", path, "--no-force-dsc", "--sweep"});
  // Ends the stdout capture; its text is not checked.
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 10);
  // The first case's mode is 4x2, so its size is the one named.
  EXPECT_EQ(err, "FATAL: " + path + " is 3x2, mode wants 4x2\n");
}

// The two libraries come from the system directory with the search flag, a
// copy planted beside the program is never loaded, and nothing is imported:
// the program resolves COM's entries by name.
TEST(PngLibraries, LoadedFromTheSystemDirectoryOnly) {
  PngFiles files;
  const std::string path = files.Path("chart.png");
  ASSERT_TRUE(fixture::WritePng(path, Rgb(3, 2)));
  // Copies of both libraries are planted in C:\Tools; the checks below require that only the
  // system32 paths are loaded.
  fixture::InstallForProgram(R"({"windows": {"files": {
      "C:\\Tools\\ole32.dll": "planted", "C:\\Tools\\windowscodecs.dll": "planted"}},
    "driver": {"displays": [{"modes": [
      {"width": 3, "height": 2, "refresh": [75, 1], "format": 22}]}]}})");
  testing::internal::CaptureStdout();
  const int code = fixture::RunProgram({"dmcheck", "x", "0", "--image", path, "--no-force-dsc"});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  std::vector<fixture::Load> loads;
  for (const nlohmann::json& e : fixture::Events("LoadLibraryExW")) {
    const std::string name = e.value("name", "");
    // Only the two libraries are checked; any other LoadLibraryExW events are skipped.
    if (name == "ole32.dll" || name == "windowscodecs.dll") {
      EXPECT_EQ(e.value("path", ""), "C:\\Windows\\system32\\" + name);
      // A missing "flags" field reads as 0, which fails the comparison below.
      loads.push_back({name, e.value("flags", 0u)});
    }
  }
  // Exactly one load of each library, ole32.dll first, and both with flags 0x800.
  EXPECT_EQ(loads,
            (std::vector<fixture::Load>{{"ole32.dll", 0x800}, {"windowscodecs.dll", 0x800}}));
  ExpectNothingOfTheDecodeHeld();
}

}  // namespace
