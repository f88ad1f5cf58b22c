/*
 * Builds one case and tears it down: SetUpCase chains device, GPU timing, surfaces, GPU load,
 * optional image and calibration, each running only while the one before went on. MeasureCase
 * wires the case's objects into the present loop's inputs, adding the measuring ones only when a
 * pacing is given. Both pass their final Step through Ended, so a step that ends the run with the
 * device removed prints the driver's reason right after the FATAL line. ReleaseCase then resets
 * the objects in reverse creation order, the device last.
 */
#include "app/case_run.h"

#include <cstdio>
#include <string>

#include "app/check.h"
#include "app/gpu_steps.h"
#include "app/image.h"
#include "app/preflight.h"

namespace {

// After a call failed because the device was removed, the line that says why,
// right after that call's FATAL line. A device that says it was not removed
// (the failure was not the device's) adds nothing.
void NameDeviceRemoval(ID3D12Device* dev, DeviceRemoval& removal) {
  // FailedOnRemovedDevice reads the line PrintFailure kept last, so only a FATAL for a removed
  // device is followed up; a case that ended before a device existed has nothing to ask.
  if (dev == nullptr || !FailedOnRemovedDevice()) return;
  const HRESULT reason = dev->GetDeviceRemovedReason();
  // A succeeding reason means the device was not removed, so removal stays unnamed and nothing is
  // printed.
  if (SUCCEEDED(reason)) return;
  removal.named = true;
  // The HRESULT's bits are kept as unsigned 32 bits for the result and printed in hex.
  removal.reason = static_cast<std::uint32_t>(reason);
  std::fprintf(stderr, "device removed: reason 0x%lx\n",
               static_cast<unsigned long>(removal.reason));
}

Step Ended(Step step, CaseObjects& c) {
  // A step that goes on is passed back untouched; only one that ends the run looks for a removal
  // reason.
  if (!step.goesOn) NameDeviceRemoval(c.graphics.dev.Get(), c.removal);
  return step;
}

}  // namespace

Step SetUpCase(const RunOptions& options, Discovery& d, ImageCheck& image, CaseObjects& c) {
  GraphicsContext& g = c.graphics;
  // The first step that ends the run skips every later one, and its Step, with its exit code, is
  // what Ended receives.
  Step step = CreateGraphicsContext(d.adapter.Get(), g);
  if (step.goesOn) step = StartGpuTime(options, d, g, c.timer);
  if (step.goesOn) step = AcquireSurfaces(g.dev.Get(), d.display, d.chosenMode, c.surfaces);
  if (step.goesOn) step = CreateGpuLoad(options, g.dev.Get(), c.surfaces, c.load);
  if (step.goesOn && options.image != nullptr) {
    step = LoadStaticImage(image, g, c.surfaces, c.upload, c.staticImage);
  }
  // Calibration runs last, after the timer, the surfaces and the load it is handed all exist.
  if (step.goesOn) step = CalibrateGpuLoad(options, g, c.timer, c.load);
  return Ended(step, c);
}

void GpuMeasurement::Make(const RunOptions& options, FramePacing& pacing) {
  // The histogram is owned here and pacing gets only its raw pointer, so this GpuMeasurement must
  // outlive pacing's use of it.
  if (MeasuringGpuTime(options)) {
    gpuTimes = std::make_unique<MicrosecondHistogram>();
    pacing.TimeGpu(gpuTimes.get());
  }
  // --headroom's trials get a pacing and histogram of their own, apart from the main pacing's.
  if (options.headroom) {
    trials = std::make_unique<FramePacing>();
    trialGpuTimes = std::make_unique<MicrosecondHistogram>();
    trials->TimeGpu(trialGpuTimes.get());
  }
}

Step MeasureCase(const RunOptions& options, Discovery& d, CaseObjects& c, FramePacing* pacing,
                 FrameLog* log, FramePacing* trials) {
  // The first four fields are set in declaration order; the rest stay at their defaults unless set
  // below.
  PresentInputs inputs = {options.duration, options.powerOff, c.staticImage, d.chosenRefreshHz};
  inputs.outcome = &c.outcome;
  inputs.frameCode = options.frameCode;
  // With no pacing, none of the measuring inputs are set, so the loop presents without timing,
  // logging or load.
  if (pacing != nullptr) {
    inputs.pacing = pacing;
    inputs.log = log;
    inputs.report = options.timing;
    if (MeasuringGpuTime(options)) inputs.gpuTimer = &c.timer;
    if (options.gpuLoadMs > 0.0) inputs.load = &c.load;
    // The search works on the same GpuLoad that inputs.load points at when a load is asked for.
    if (options.headroom) {
      inputs.search = &c.load;
      inputs.trialPacing = trials;
    }
  }
  return Ended(RunPresentPhase(c.graphics, c.surfaces, d.display, d.chosenMode, inputs), c);
}

void ReleaseCase(CaseObjects& c) {
  // Reverse of CaseObjects' creation order: the upload, load, surfaces and timer objects all go
  // before the graphics context, and the device goes last of all.
  c.upload.Reset();
  c.load.scratch[1].Reset();
  c.load.scratch[0].Reset();
  c.surfaces.rtvHeap.Reset();
  c.surfaces.res[1].Reset();
  c.surfaces.res[0].Reset();
  c.timer.readback.Reset();
  c.timer.queries.Reset();
  c.graphics.fence.Reset();
  c.graphics.list.Reset();
  c.graphics.alloc.Reset();
  c.graphics.queue.Reset();
  c.graphics.dev.Reset();
}

void CloseFenceEvent(GraphicsContext& g) {
  // Null means no event is open, and resetting to null after closing keeps a second call from
  // closing it again.
  if (g.fenceEvent == nullptr) return;
  (void)CloseHandle(g.fenceEvent);
  g.fenceEvent = nullptr;
}

Step OpenFrameLog(const RunOptions& options, FrameLog& log, bool withCase) {
  // CsvClash gives empty text when there is no clash; otherwise the log is never opened and the
  // text is added to the FATAL line.
  const std::string clash = CsvClash(options);
  if (clash.empty() && log.Open(options.csv, withCase, MeasuringGpuTime(options))) return kGoOn;
  PrintFailure(stderr, "FATAL: cannot write %s%s\n", options.csv, clash.c_str());
  return EndWith(kExitFatal);
}

void AbandonPacing(FramePacing& pacing) {
  // Abandons only a pacing that began and has not ended; before Begin or after End this does
  // nothing.
  if (pacing.Begun() && !pacing.Ended()) pacing.Abandon();
}
