#include "app/image_check.h"

#include <cstdarg>
#include <cstdio>

namespace {

// A line of any length: a long path is never cut.
std::string Formatted(const char* format, ...) DM_PRINTF_LIKE(1, 2);
std::string Formatted(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  return line;
}

unsigned long long Wide(std::uint64_t n) { return static_cast<unsigned long long>(n); }

}  // namespace

std::string ImageFit::FatalLine(const char* path) const {
  switch (problem) {
    case Problem::None:
      break;
    case Problem::CannotOpen:
      return Formatted("FATAL: cannot open %s", path);
    case Problem::TooShort:
      return Formatted("FATAL: %s is %llu bytes, mode wants %llu (%ux%u*4)", path, Wide(bytes),
                       Wide(wanted), mode.width, mode.height);
    case Problem::WrongSize:
      return Formatted("FATAL: %s is %ux%u, mode wants %ux%u", path, picture.width, picture.height,
                       mode.width, mode.height);
    case Problem::CannotDecode:
      return Formatted("FATAL: cannot decode %s (%s = 0x%lx)", path, call,
                       static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
  }
  return {};
}

std::string ImageFit::NotRunReason() const {
  if (problem == Problem::TooShort) {
    return Formatted("image is %llu bytes, mode wants %llu", Wide(bytes), Wide(wanted));
  }
  if (problem == Problem::WrongSize) {
    return Formatted("image is %ux%u", picture.width, picture.height);
  }
  return {};
}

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
