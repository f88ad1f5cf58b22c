/*
 * Runs the GPU-time, load and calibration steps in that order. StartGpuTime checks --headroom
 * against the chosen mode and sets up the timer. CreateGpuLoad makes the scratch textures once the
 * surfaces exist. CalibrateGpuLoad then prices one copy with that timer. Each step returns kGoOn
 * at once when its option is absent.
 */
#include "app/gpu_steps.h"

#include <cstdio>

#include "app/run_constants.h"

namespace {

// Either option needs the scratch textures and a calibrated copy; --gpu-time alone needs neither.
bool Loads(const RunOptions& options) { return options.gpuLoadMs > 0.0 || options.headroom; }

}  // namespace

Step StartGpuTime(const RunOptions& options, const Discovery& d, GraphicsContext& g,
                  GpuTimer& timer) {
  if (options.headroom && !HasUsableRate(d.chosenRefreshHz)) {
    PrintFailure(stderr, "FATAL: --headroom needs a mode with a refresh rate\n");
    return EndWith(kExitFatal);
  }
  if (!MeasuringGpuTime(options)) return kGoOn;
  char why[256];
  if (SetUpGpuTimer(g, timer, why, sizeof why)) return kGoOn;
  if (!Loads(options)) {
    std::fprintf(stderr, "WARNING: GPU time not measured: %s\n", why);
    return kGoOn;
  }
  PrintFailure(stderr, "FATAL: %s needs GPU timestamps (%s)\n",
               options.headroom ? "--headroom" : "--gpu-load-ms", why);
  return EndWith(kExitFatal);
}

Step CreateGpuLoad(const RunOptions& options, ID3D12Device* dev, const SurfacePair& s,
                   GpuLoad& load) {
  if (!Loads(options)) return kGoOn;
  return CreateScratchTextures(dev, s.surfaceDesc, load);
}

Step CalibrateGpuLoad(const RunOptions& options, GraphicsContext& g, const GpuTimer& timer,
                      GpuLoad& load) {
  if (!Loads(options)) return kGoOn;
  const Step calibrated = CalibrateCopies(g, timer, load);
  // With --headroom each trial's count comes from the search, so no fixed count or line is made
  // here; a failed calibration is handed back as it came.
  if (!calibrated.goesOn || options.headroom) return calibrated;
  load.copies = CopiesFor(options.gpuLoadMs, load.copyMs);
  std::printf("GPU load: %u copies of %ux%u per frame, %.3f ms each frame\n", load.copies,
              load.width, load.height, load.copies * load.copyMs);
  return kGoOn;
}
