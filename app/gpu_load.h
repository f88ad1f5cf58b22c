// The GPU load of --gpu-load-ms and --headroom: copies of one scratch texture
// of the surfaces' size and format into a second, recorded after the pattern,
// their cost calibrated once with the GPU timer.
#pragma once

#include <cstdint>

#include "app/check.h"
#include "app/gpu_time.h"
#include "app/graphics.h"
#include "app/owned.h"

// The most copies a frame: the search's bound too.
constexpr std::uint32_t kMaxLoadCopies = 65536;

struct GpuLoad {
  Owned<ID3D12Resource> scratch[2];  // the source, then the destination
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double copyMs = 0.0;       // one copy's GPU time, calibrated
  std::uint32_t copies = 0;  // a frame's, for --gpu-load-ms
};

// Creates the two scratch textures like the surface described by surface.
Step CreateScratchTextures(ID3D12Device* dev, const D3D12_RESOURCE_DESC& surface, GpuLoad& load);

// Times batches of 1, 2, 4, ... copies until one takes at least 2 ms or
// holds 4096 copies; that batch's time over its copies is load.copyMs.
Step CalibrateCopies(GraphicsContext& g, const GpuTimer& timer, GpuLoad& load);

// The copies a frame that take ms at copyMs each: round(ms / copyMs), at
// least 1 and at most kMaxLoadCopies.
std::uint32_t CopiesFor(double ms, double copyMs);

// Records n copies of the load into list.
void RecordCopies(ID3D12GraphicsCommandList* list, const GpuLoad& load, std::uint32_t n);
