// The --image file checked once for the run, before anything is acquired. A
// PNG is decoded then, and its pixels kept for every upload of the run (one
// copy, however many cases); a raw file is counted against each mode and read
// at the upload.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/png_image.h"

// Whether the image can be shown on a mode, and the FATAL line when not.
struct ImageFit {
  enum class Problem {
    None,
    CannotOpen,    // a raw file that cannot be opened for reading
    TooShort,      // a raw file with fewer bytes than the mode wants
    WrongSize,     // a PNG whose picture is of another size
    CannotDecode,  // a PNG the decoder refused (call and result)
  };
  Problem problem = Problem::None;
  PictureSize mode;          // the size asked about
  std::uint64_t bytes = 0;   // raw: bytes read, up to wanted (the file's size when TooShort)
  std::uint64_t wanted = 0;  // raw: width * height * 4, one BGRX pixel each
  PictureSize picture;       // WrongSize: the picture's
  const char* call = nullptr;
  HRESULT result = 0;

  // The line a run on the mode ends with (no newline); empty for None.
  std::string FatalLine(const char* path) const;
  // A sweep's NOT RUN reason: the size problems only (a file that cannot be
  // read or decoded fails in its case, as in a single run); empty otherwise.
  std::string NotRunReason() const;
};

class ImageCheck {
 public:
  ImageCheck() = default;
  // path is --image; sizes are those of the modes the run may show it on (a
  // PNG's pixels are converted only for a picture of one of them). Nothing
  // is read yet.
  ImageCheck(const char* path, std::vector<PictureSize> sizes)
      : path_(path), sizes_(std::move(sizes)) {}

  // Reads the file's signature and decodes a PNG, the first time only.
  void Check();
  // Whether the image can be shown on a mode of width x height (checked
  // first if need be): a PNG by its one decode, a raw file counted for each
  // mode as the upload reads it.
  ImageFit Fit(std::uint32_t width, std::uint32_t height);

  const char* Path() const { return path_; }
  bool Png() const { return png_; }  // after Check
  // A PNG's rows of blue, green, red and alpha, once Fit said None for it.
  const std::vector<std::uint8_t>& Pixels() const { return pixels_; }

 private:
  void Decode(const std::vector<PictureSize>& sizes);

  const char* path_ = nullptr;
  std::vector<PictureSize> sizes_;
  bool checked_ = false;
  bool png_ = false;
  PngDecode decode_;
  std::vector<std::uint8_t> pixels_;
};
