// A PNG given to --image, decoded whole through the Windows Imaging Component
// into rows of blue, green, red and straight alpha, as a raw file holds them.
// ole32.dll and windowscodecs.dll are loaded from the system directory at the
// first decode and kept for the process.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

// A picture's or a mode's width and height.
struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend constexpr bool operator==(const PictureSize&, const PictureSize&) = default;
};

// What a decode found: the picture's size once the decoder told it, and
// whether its pixels were converted.
struct PngDecode {
  enum class Problem {
    None,          // converted: the picture is one of the sizes asked for
    WrongSize,     // the picture is none of them: nothing converted
    CannotDecode,  // a call failed (before or after the size was known)
  };
  Problem problem = Problem::None;
  bool sized = false;  // the decoder told the picture's size
  PictureSize picture;
  const char* call = nullptr;  // CannotDecode: the call that failed
  HRESULT result = 0;          // and what it returned
};

// The libraries and entries are kept for the process; a test that runs the
// program on several simulated machines in one process forgets them between
// machines, as a fresh process would start.
void ForgetImagingLibraries();

// Whether the file's first eight bytes are the PNG signature. A file that
// cannot be opened or is shorter is not a PNG (the raw path reports it).
bool HasPngSignature(const char* path);

// Decodes path, converting its pixels only when the picture is one of sizes
// (a picture no mode can show is never converted, however large): pixels
// then holds width * height * 4 bytes, rows without padding. COM is
// initialised for the thread for the decode and uninitialised before this
// returns.
PngDecode DecodePng(const char* path, const std::vector<PictureSize>& sizes,
                    std::vector<std::uint8_t>& pixels);
