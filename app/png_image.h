// A PNG given to --image, decoded whole through the Windows Imaging Component
// into rows of blue, green, red and straight alpha, as a raw file holds them.
// ole32.dll and windowscodecs.dll are loaded from the system directory at the
// first decode and kept for the process.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

// Why a PNG cannot be shown on a mode, or nothing.
struct PngDecode {
  enum class Problem { None, WrongSize, CannotDecode };
  Problem problem = Problem::None;
  std::uint32_t width = 0;  // the picture's, once the decoder told it
  std::uint32_t height = 0;
  const char* call = nullptr;  // CannotDecode: the call that failed
  HRESULT result = 0;          // and what it returned
};

// Whether the file's first eight bytes are the PNG signature. A file that
// cannot be opened or is shorter is not a PNG (the raw path reports it).
bool HasPngSignature(const char* path);

// Decodes path when its picture is width x height: pixels then holds
// width * height * 4 bytes, rows without padding. COM is initialised for the
// thread for the decode and uninitialised before this returns.
PngDecode DecodePng(const char* path, std::uint32_t width, std::uint32_t height,
                    std::vector<std::uint8_t>& pixels);

// The FATAL line for a decode that failed, for a mode of width x height.
void PrintPngFailure(const char* path, const PngDecode& decode, std::uint32_t width,
                     std::uint32_t height);
