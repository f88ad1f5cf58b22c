#include "app/image_check.h"

#include <cstdio>

namespace {

// Lines are put together whole, never through a buffer: a long path is not
// cut.
std::string Text(std::uint64_t n) { return std::to_string(n); }
std::string Text(const PictureSize& size) { return Text(size.width) + "x" + Text(size.height); }
std::string Hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "%lx",
                static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
  return text;
}

// A raw file: its bytes counted up to what a mode of width x height wants,
// without holding them.
ImageFit CheckImageFile(const char* path, std::uint32_t width, std::uint32_t height) {
  ImageFit fit;
  fit.mode = {width, height};
  fit.wanted = static_cast<std::uint64_t>(width) * height * 4;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    fit.problem = ImageFit::Problem::CannotOpen;
    return fit;
  }
  // Counted as the upload reads it (fread), not from the file's metadata, so
  // that what passes here is what the upload will find.
  char chunk[64 * 1024];
  while (fit.bytes < fit.wanted) {
    const std::uint64_t left = fit.wanted - fit.bytes;
    const std::size_t ask = left < sizeof chunk ? static_cast<std::size_t>(left) : sizeof chunk;
    const std::size_t got = std::fread(chunk, 1, ask, file);
    fit.bytes += got;
    if (got < ask) break;
  }
  std::fclose(file);
  if (fit.bytes < fit.wanted) fit.problem = ImageFit::Problem::TooShort;
  return fit;
}

}  // namespace

std::string ImageFit::FatalLine(const char* path) const {
  const std::string file = path;
  switch (problem) {
    case Problem::None:
      break;
    case Problem::CannotOpen:
      return "FATAL: cannot open " + file;
    case Problem::TooShort:
      return "FATAL: " + file + " is " + Text(bytes) + " bytes, mode wants " + Text(wanted) + " (" +
             Text(mode) + "*4)";
    case Problem::WrongSize:
      return "FATAL: " + file + " is " + Text(picture) + ", mode wants " + Text(mode);
    case Problem::CannotDecode:
      return "FATAL: cannot decode " + file + " (" + call + " = 0x" + Hex(result) + ")";
  }
  return {};
}

std::string ImageFit::NotRunReason() const {
  if (problem == Problem::TooShort) {
    return "image is " + Text(bytes) + " bytes, mode wants " + Text(wanted);
  }
  if (problem == Problem::WrongSize) return "image is " + Text(picture);
  return {};
}

void ImageCheck::Decode(const std::vector<PictureSize>& sizes) {
  decode_ = DecodePng(path_, sizes, pixels_);
}

void ImageCheck::Check() {
  if (checked_) return;
  checked_ = true;
  png_ = HasPngSignature(path_);
  if (png_) Decode(sizes_);
}

ImageFit ImageCheck::Fit(std::uint32_t width, std::uint32_t height) {
  Check();
  if (!png_) return CheckImageFile(path_, width, height);
  ImageFit fit;
  fit.mode = {width, height};
  // As a decode for this one mode would answer: a failure before the size
  // was known, then the size, then a failure converting it.
  if (decode_.sized && !(decode_.picture == fit.mode)) {
    fit.problem = ImageFit::Problem::WrongSize;
    fit.picture = decode_.picture;
    return fit;
  }
  // A size none of the run's modes had (a surface the driver made of
  // another size than its mode) was not converted: it is, now.
  if (decode_.problem == PngDecode::Problem::WrongSize) Decode({fit.mode});
  if (decode_.problem == PngDecode::Problem::CannotDecode) {
    fit.problem = ImageFit::Problem::CannotDecode;
    fit.call = decode_.call;
    fit.result = decode_.result;
  }
  return fit;
}
