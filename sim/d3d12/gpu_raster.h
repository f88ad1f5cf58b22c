// The raster kernels: the pixel work of clears and copies.
#pragma once

#include "sim/d3d12/gpu_internal.h"

namespace sim::gpu::detail {

// Writes a clear's colour over its rectangles (none: the whole view), each
// clipped to the subresource.
void ClearPixels(const Command& command, const D3D12_RECT* rects);
// Copies a copy's rectangle, already clipped to both sides.
void CopyPixels(const Command& command);

}  // namespace sim::gpu::detail
