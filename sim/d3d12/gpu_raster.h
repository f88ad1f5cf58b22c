// The raster kernels: the pixel work of clears and copies.
#pragma once

#include "sim/d3d12/gpu_internal.h"

namespace sim::gpu::detail {

// Writes each clear's colour over its rectangles (none: the whole view), each
// clipped to the subresource, in order: a pixel ends with the colour of the
// last clear that covers it. The clears are of one subresource.
void ClearPixels(const Command* clears, std::uint32_t count, const D3D12_RECT* rects);
// Copies a copy's rectangle, already clipped to both sides.
void CopyPixels(const Command& command);

}  // namespace sim::gpu::detail
