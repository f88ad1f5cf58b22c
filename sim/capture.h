// Frame capture: writes a surface as an 8-bit RGB PNG, as the display shows it.
#pragma once

#include <string>

#include "sim/d3d12/sim_gpu.h"

namespace sim {

// Small: the default encoder's size; Fast: about three times as fast and
// four times as large, for captures made by the hundred.
enum class PngEffort { Small, Fast };

// Returns false (and sets error) when the format is not one it can convert or
// the file cannot be written (error: the reason alone; the caller names the
// file). The file appears whole or not at all.
bool CapturePng(const std::string& path, const gpu::SurfaceView& surface, std::string* error,
                PngEffort effort = PngEffort::Small);

// Creates dir when needed and checks that a file can be made in it; false with
// the reason otherwise. Checked before the run and again before each capture.
bool PrepareCaptureDir(const std::string& dir, std::string* error);

}  // namespace sim
