// The run's steps for GPU time, the load and the headroom search: each does
// nothing (no call at all) unless its option was given.
#pragma once

#include "app/check.h"
#include "app/discovery.h"
#include "app/gpu_load.h"
#include "app/gpu_time.h"
#include "app/graphics.h"
#include "app/options.h"
#include "app/surfaces.h"

// Before anything is acquired: --headroom needs a mode with a rate; the
// timer is set up, its failure a WARNING with --gpu-time alone and fatal with
// --gpu-load-ms or --headroom.
Step StartGpuTime(const RunOptions& options, const Discovery& d, GraphicsContext& g,
                  GpuTimer& timer);

// Once the surfaces are open: the scratch textures of the load.
Step CreateGpuLoad(const RunOptions& options, ID3D12Device* dev, const SurfacePair& s,
                   GpuLoad& load);

// Right before SetDisplayMode: the copy's cost, and for --gpu-load-ms the
// copies a frame and the "GPU load:" line.
Step CalibrateGpuLoad(const RunOptions& options, GraphicsContext& g, const GpuTimer& timer,
                      GpuLoad& load);
