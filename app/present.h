// The measuring phase: set the mode, present for the duration, judge the rate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/frame_log.h"
#include "app/frame_pacing.h"
#include "app/gpu_load.h"
#include "app/gpu_time.h"
#include "app/graphics.h"
#include "app/headroom.h"
#include "app/surfaces.h"
#include "driver/driver_api.h"

struct RunStats {
  std::uint64_t frames = 0;
  std::uint64_t presentErrors = 0;
  std::uint64_t waitTimeouts = 0;
};

// Distance of the grey bars from the left edge of each half.
std::int32_t BarOffset(double elapsedSeconds, std::int32_t half);

// Records the test pattern into rtv of resource: two halves and two bars,
// and codedFrame's strip when given (--frame-code), between barriers from and
// back to the common state.
void RecordTestPattern(ID3D12GraphicsCommandList* list, ID3D12Resource* resource,
                       D3D12_CPU_DESCRIPTOR_HANDLE rtv, std::int32_t width, std::int32_t height,
                       double elapsedSeconds, const std::uint64_t* codedFrame = nullptr);

// Frames per second over elapsed seconds; 0 when no time elapsed.
double FramesPerSecond(std::uint64_t frames, double elapsedSeconds);
// The result line as printed, its newline included, into out.
inline constexpr std::size_t kResultLineSize = 192;
const char* FormatResultLine(const RunStats& stats, double seconds, double fps,
                             char (&out)[kResultLineSize]);
// PASS, MARGINAL or FAIL.
const char* Verdict(const RunStats& stats, double fps, double chosenRefreshHz);

// What the loop did, for the JSON result.
struct PresentOutcome {
  bool looped = false;       // the loop began: stats hold its counts so far
  bool finished = false;     // the result line was printed: seconds, fps, verdict
  bool interrupted = false;  // Ctrl-C, Ctrl-Break or a close ended the loop
  ConsoleEvent interruptedBy = ConsoleEvent::None;  // which of them
  RunStats stats;
  double seconds = 0.0;
  double fps = 0.0;
  const char* verdict = nullptr;
  HeadroomResult headroom;  // --headroom's search (searched is false without it)
};

struct PresentInputs {
  double duration;
  bool powerOff;
  bool staticImage;
  double chosenRefreshHz;
  bool frameCode = false;             // --frame-code: each pass's number drawn as a strip
  PresentOutcome* outcome = nullptr;  // null: nobody reads it
  // Frame pacing (--timing, --csv): null when the run does not measure. The
  // loop then reads the clock as it always has and nothing else changes.
  FramePacing* pacing = nullptr;
  FrameLog* log = nullptr;  // null without --csv
  bool report = false;      // --timing: print the report after the result line
  // GPU time: null when the run does not measure it; a timer that is not
  // ready (its set-up failed) gives no figures.
  const GpuTimer* gpuTimer = nullptr;
  const GpuLoad* load = nullptr;  // --gpu-load-ms's copies; null: none
  // --headroom: the trials after the first, each measured with trialPacing
  // (null: no search). The load's copyMs is calibrated.
  const GpuLoad* search = nullptr;
  FramePacing* trialPacing = nullptr;
};

// Sets the mode, powers on, presents until the duration, prints the result
// (and the pacing report when asked), releases the display and prints the
// verdict. Goes on when the loop ran to its end: the run is then complete.
Step RunPresentPhase(GraphicsContext& g, SurfacePair& s, DirectModeDisplay& display,
                     DirectModeDisplayMode& chosenMode, const PresentInputs& in);
