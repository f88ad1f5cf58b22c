#include "app/case_run.h"

#include <cstdio>

#include "app/check.h"
#include "app/image.h"

namespace {

// After a call failed because the device was removed, the line that says why,
// right after that call's FATAL line. A device that says it was not removed
// (the failure was not the device's) adds nothing.
void NameDeviceRemoval(ID3D12Device* dev, DeviceRemoval& removal) {
  if (dev == nullptr || !FailedOnRemovedDevice()) return;
  const HRESULT reason = dev->GetDeviceRemovedReason();
  if (SUCCEEDED(reason)) return;
  removal.named = true;
  removal.reason = static_cast<std::uint32_t>(reason);
  std::fprintf(stderr, "device removed: reason 0x%lx\n",
               static_cast<unsigned long>(removal.reason));
}

Step Ended(Step step, CaseObjects& c) {
  if (!step.goesOn) NameDeviceRemoval(c.graphics.dev.Get(), c.removal);
  return step;
}

// The file names the frame log must not take: the image (which would be
// truncated), and each result file and its temporary (one output would
// overwrite the other).
bool FrameLogCollides(const RunOptions& options) {
  for (const char* result : {options.json, options.junit}) {
    if (result == nullptr) continue;
    if (SameFile(options.csv, result) ||
        SameFile(options.csv, ResultFile::TemporaryFor(result).c_str())) {
      return true;
    }
  }
  return SameFile(options.csv, options.image);
}

}  // namespace

Step SetUpCase(const RunOptions& options, Discovery& d, CaseObjects& c) {
  GraphicsContext& g = c.graphics;
  Step step = CreateGraphicsContext(d.adapter.Get(), g);
  if (step.goesOn) step = AcquireSurfaces(g.dev.Get(), d.display, d.chosenMode, c.surfaces);
  if (step.goesOn && options.image != nullptr) {
    step = LoadStaticImage(options.image, g, c.surfaces, c.upload, c.staticImage);
  }
  return Ended(step, c);
}

Step MeasureCase(const RunOptions& options, Discovery& d, CaseObjects& c, FramePacing* pacing,
                 FrameLog* log) {
  PresentInputs inputs = {options.duration, options.powerOff, c.staticImage, d.chosenRefreshHz};
  inputs.outcome = &c.outcome;
  if (pacing != nullptr) {
    inputs.pacing = pacing;
    inputs.log = log;
    inputs.report = options.timing;
  }
  return Ended(RunPresentPhase(c.graphics, c.surfaces, d.display, d.chosenMode, inputs), c);
}

void ReleaseCase(CaseObjects& c) {
  c.upload.Reset();
  c.surfaces.rtvHeap.Reset();
  c.surfaces.res[1].Reset();
  c.surfaces.res[0].Reset();
  c.graphics.fence.Reset();
  c.graphics.list.Reset();
  c.graphics.alloc.Reset();
  c.graphics.queue.Reset();
  c.graphics.dev.Reset();
}

void CloseFenceEvent(GraphicsContext& g) {
  if (g.fenceEvent == nullptr) return;
  (void)CloseHandle(g.fenceEvent);
  g.fenceEvent = nullptr;
}

Step OpenFrameLog(const RunOptions& options, FrameLog& log, bool withCase) {
  if (!FrameLogCollides(options) && log.Open(options.csv, withCase)) return kGoOn;
  PrintFailure(stderr, "FATAL: cannot write %s\n", options.csv);
  return EndWith(kExitFatal);
}

void AbandonPacing(FramePacing& pacing) {
  if (pacing.Begun() && !pacing.Ended()) pacing.Abandon();
}
