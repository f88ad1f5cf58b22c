// The raster kernels: the pixel work of clears and copies.
#pragma once

#include "sim/d3d12/gpu_internal.h"

namespace sim::gpu::detail {

// The fills of a run of clears of one subresource, in order: each clear's
// rectangles (none: the whole view) clipped to the subresource, with the
// clear's colour in its view's format; empty ones are left out.
void MakeFills(const Command* clears, std::uint32_t count, const D3D12_RECT* rects,
               void (*sink)(void* context, const Fill& fill), void* context);
// Paints fills in order (a pixel ends with the last fill that covers it).
void PaintFills(Storage& storage, const Fill* fills, std::size_t count);
// Writes each clear's colour over its rectangles (none: the whole view), each
// clipped to the subresource, in order: a pixel ends with the colour of the
// last clear that covers it. The clears are of one subresource.
void ClearPixels(const Command* clears, std::uint32_t count, const D3D12_RECT* rects);
// Copies a copy's rectangle, already clipped to both sides.
void CopyPixels(const Command& command);

}  // namespace sim::gpu::detail
