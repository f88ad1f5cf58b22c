/*
 * Writes a GPU surface to a PNG file. CapturePng checks that the format can be decoded, converts
 * each row into a packed 8-bit RGB buffer, encodes it through libpng into path plus ".tmp", and
 * renames that file to path only after a clean flush and close. PngWriter owns the file and the
 * libpng structures, so every early return closes and removes the temporary file. libpng errors
 * come back by longjmp into WriteRows. PrepareCaptureDir creates the directory and proves it
 * writable by making and removing a probe file.
 */
#include "sim/capture.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "sim/d3d12/gpu_formats.h"

namespace sim {

namespace {

// Owns the temporary file until Commit renames it to its name: a capture that
// fails part-way leaves no file behind.
struct PngWriter {
  std::string temporary;
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Runs on every failing return; a file still held here means Commit never took it, so the
  // partial temporary is removed.
  ~PngWriter() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (file != nullptr) {
      std::fclose(file);
      std::remove(temporary.c_str());
    }
  }
  bool Commit(const std::string& path, std::string* err) {
    // Buffered write errors, such as a full disk, surface only at the flush; errno is saved
    // because fclose may change it.
    const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
    const int flushError = errno;
    std::FILE* closing = file;
    // Cleared before closing, so the destructor never closes the same stream a second time.
    file = nullptr;
    const bool closed = std::fclose(closing) == 0;
    if (!flushed || !closed) {
      *err = std::strerror(flushed ? errno : flushError);
    } else if (std::rename(temporary.c_str(), path.c_str()) != 0) {
      *err = std::strerror(errno);
    } else {
      return true;
    }
    // Reached on a failed flush, close or rename; a successful rename has already returned.
    std::remove(temporary.c_str());
    return false;
  }
};

// Warnings are dropped; only errors reach the caller.
void PngWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp; the message is kept for the caller.
void PngError(png_structp png, png_const_charp message) {
  // The error pointer is CapturePng's err string, so the message lands in the caller's error.
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text != nullptr) *text = message;
  // Does not return: control resumes at the setjmp in WriteRows, which then returns false.
  png_longjmp(png, 1);
}

// Writes rows already converted; separate so that no C++ object with a
// destructor lives across the setjmp.
bool WriteRows(PngWriter& writer, std::uint32_t width, std::uint32_t height,
               std::vector<png_bytep>& rows, bool fast) {
  // Nonzero only when PngError has jumped back here.
  if (setjmp(png_jmpbuf(writer.png))) return false;
  png_init_io(writer.png, writer.file);
  if (fast) {
    // Level 1 and the Sub filter alone do less work per row at the cost of a larger file.
    png_set_compression_level(writer.png, 1);
    png_set_filter(writer.png, 0, PNG_FILTER_SUB);
  }
  // Bit depth 8 and RGB match the three bytes per pixel that the rows hold.
  png_set_IHDR(writer.png, writer.info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer.png, writer.info);
  png_write_image(writer.png, rows.data());
  png_write_end(writer.png, writer.info);
  return true;
}

}  // namespace

bool CapturePng(const std::string& path, const gpu::SurfaceView& surface, std::string* error,
                PngEffort effort) {
  const bool fast = effort == PngEffort::Fast;
  std::string scratch;
  // With no error pointer, messages go to a scratch string, so later code can assign err
  // unconditionally.
  std::string& err = error != nullptr ? *error : scratch;
  gpu::FormatInfo info = gpu::DescribeFormat(surface.format);
  std::uint8_t probe[8] = {};
  std::uint8_t rgba[4];
  // Decoding one probe pixel tests that the format converts before any row is touched.
  if (info.bytesPerPixel == 0 || !gpu::DecodeToRgba8(surface.format, probe, rgba)) {
    err = "cannot convert surface format " + std::to_string(surface.format) + " to PNG";
    return false;
  }
  if (surface.pixels == nullptr || surface.width == 0 || surface.height == 0 ||
      surface.rowPitch < std::uint64_t{surface.width} * info.bytesPerPixel) {
    err = "surface has no pixels to capture";
    return false;
  }
  // RGB: scan-out shows no alpha, and for X formats the fourth byte is padding.
  std::vector<std::uint8_t> image(std::size_t{surface.width} * surface.height * 3);
  // Pointers into image, which lives until the function returns and so outlasts WriteRows.
  std::vector<png_bytep> rows(surface.height);
  for (std::uint32_t y = 0; y < surface.height; ++y) {
    // The source steps by rowPitch, which may include padding; the destination is packed at width
    // times 3.
    const std::uint8_t* src = surface.pixels + std::size_t{y} * surface.rowPitch;
    std::uint8_t* dst = image.data() + std::size_t{y} * surface.width * 3;
    gpu::DecodeRowToRgb8(surface.format, src, surface.width, dst);
    rows[y] = dst;
  }
  PngWriter writer;
  // Placed beside the target, so the rename stays within one file system.
  writer.temporary = path + ".tmp";
  writer.file = std::fopen(writer.temporary.c_str(), "wb");
  if (writer.file == nullptr) {
    err = std::strerror(errno);
    return false;
  }
  writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, PngError, PngWarning);
  // The info structure needs the write structure, so it is created only after that succeeds.
  if (writer.png != nullptr) writer.info = png_create_info_struct(writer.png);
  if (writer.png == nullptr || writer.info == nullptr) {
    err = "cannot start the PNG encoder";
    return false;
  }
  // Cleared so that a nonzero errno after a failure comes from this write.
  errno = 0;
  if (!WriteRows(writer, surface.width, surface.height, rows, fast)) {
    // libpng's stdio writer says only "Write Error"; errno says why.
    if (errno != 0 && std::ferror(writer.file)) err = std::strerror(errno);
    return false;
  }
  return writer.Commit(path, &err);
}

bool PrepareCaptureDir(const std::string& dir, std::string* error) {
  std::error_code ec;
  // The error_code form reports failure instead of throwing; an existing directory is not an
  // error.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot create the capture directory: " + ec.message();
    return false;
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    *error = "cannot create the capture directory: not a directory";
    return false;
  }
  // Permission bits do not tell (root, read-only mounts): make a file.
  std::string probe = dir + "/.dmsim-probe-XXXXXX";
  // mkstemp fills in the XXXXXX in place and creates the file exclusively, so no existing file is
  // touched.
  const int fd = mkstemp(probe.data());
  if (fd < 0) {
    *error = std::string("cannot write in the capture directory: ") + std::strerror(errno);
    return false;
  }
  close(fd);
  std::remove(probe.c_str());
  return true;
}

}  // namespace sim
