#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "app/check.h"
#include "app/discovery.h"
#include "app/frame_log.h"
#include "app/frame_pacing.h"
#include "app/gpu_steps.h"
#include "app/graphics.h"
#include "app/image.h"
#include "app/options.h"
#include "app/present.h"
#include "app/result_file.h"
#include "app/surfaces.h"
#include "app/version.h"
#include "driver/binding.h"

namespace {

// Everything a run creates, in creation order; released in reverse by
// ReleaseChain. Slots that were never filled are skipped there.
struct RunObjects {
  Discovery discovery;
  GraphicsContext graphics;
  GpuTimer timer;
  SurfacePair surfaces;
  GpuLoad load;
  Owned<ID3D12Resource> upload;
  PresentOutcome outcome;
  DeviceRemoval removal;
};

// The state of --timing and --csv, made before the driver is touched when the
// run measures: fixed in size whatever the run's length.
struct Measurement {
  FramePacing pacing;
  FrameLog log;
  // GPU time's histograms: the run's, and the trials' after the first.
  std::unique_ptr<MicrosecondHistogram> gpuTimes;
  std::unique_ptr<FramePacing> trials;  // --headroom's trials after the first
  std::unique_ptr<MicrosecondHistogram> trialGpuTimes;
};

// The measurement's state, with GPU time's histograms and the headroom
// trials' pacing only when their options ask for them.
std::unique_ptr<Measurement> MakeMeasurement(const RunOptions& options) {
  auto measure = std::make_unique<Measurement>();
  if (MeasuringGpuTime(options)) {
    measure->gpuTimes = std::make_unique<MicrosecondHistogram>();
    measure->pacing.TimeGpu(measure->gpuTimes.get());
  }
  if (options.headroom) {
    measure->trials = std::make_unique<FramePacing>();
    measure->trialGpuTimes = std::make_unique<MicrosecondHistogram>();
    measure->trials->TimeGpu(measure->trialGpuTimes.get());
  }
  return measure;
}

// Opens the frame log of --csv, after the JSON result's file and before any
// driver call; ends the run after the FATAL line when it cannot be. It must not be
// the image (which would be truncated) nor the JSON result or its temporary
// file (one output would overwrite the other).
Step OpenFrameLog(const RunOptions& options, FrameLog& log) {
  const bool collides = SameFile(options.csv, options.image) ||
                        SameFile(options.csv, options.json) ||
                        (options.json != nullptr &&
                         SameFile(options.csv, ResultFile::TemporaryFor(options.json).c_str()));
  if (!collides && log.Open(options.csv, MeasuringGpuTime(options))) return kGoOn;
  PrintFailure(stderr, "FATAL: cannot write %s\n", options.csv);
  return EndWith(kExitFatal);
}

// Every way out of a measuring run: rows a FATAL inside the loop left in the
// ring become final, the log is written out and closed, and a failed write,
// the close included, is reported once.
void EndMeasurement(Measurement& measure) {
  if (measure.pacing.Begun() && !measure.pacing.Ended()) measure.pacing.Abandon();
  measure.log.Close();
  measure.log.WarnIfIncomplete();
}

template <class T>
void FreeArray(std::vector<T>& array) {
  std::vector<T>().swap(array);
}

void ReleaseChain(RunObjects& run) {
  run.upload.Reset();
  run.load.scratch[1].Reset();
  run.load.scratch[0].Reset();
  run.surfaces.rtvHeap.Reset();
  run.surfaces.res[1].Reset();
  run.surfaces.res[0].Reset();
  run.timer.readback.Reset();
  run.timer.queries.Reset();
  run.graphics.fence.Reset();
  run.graphics.list.Reset();
  run.graphics.alloc.Reset();
  run.graphics.queue.Reset();
  run.graphics.dev.Reset();
  run.discovery.adapter.Reset();
  FreeArray(run.discovery.modes);
  FreeArray(run.discovery.displays);
}

PresentInputs PresentInputsOf(const RunOptions& options, RunObjects& run, Measurement* measure,
                              bool staticImage) {
  PresentInputs inputs = {options.duration, options.powerOff, staticImage,
                          run.discovery.chosenRefreshHz};
  inputs.outcome = &run.outcome;
  if (measure != nullptr) {
    inputs.pacing = &measure->pacing;
    inputs.log = options.csv != nullptr ? &measure->log : nullptr;
    inputs.report = options.timing;
    if (MeasuringGpuTime(options)) inputs.gpuTimer = &run.timer;
    if (options.gpuLoadMs > 0.0) inputs.load = &run.load;
    if (options.headroom) {
      inputs.search = &run.load;
      inputs.trialPacing = measure->trials.get();
    }
  }
  return inputs;
}

Step InitializeDriver() {
  return CallOk(Site::Initialize, NvAPI_Initialize()) ? kGoOn : EndWith(kExitFatal);
}

// Each step runs only when every one before it went on.
Step RunSteps(const RunOptions& options, RunObjects& run, Measurement* measure) {
  Discovery& d = run.discovery;
  GraphicsContext& g = run.graphics;
  bool staticImage = false;
  Step step = options.csv != nullptr ? OpenFrameLog(options, measure->log) : kGoOn;
  if (step.goesOn) step = InitializeDriver();
  if (step.goesOn) step = FindDisplay(d, options.displayGiven, options.display);
  if (step.goesOn) step = ChooseMode(d, options.mode, options.dsc);
  if (step.goesOn) step = FindAdapter(d);
  if (step.goesOn) step = CreateGraphicsContext(d.adapter.Get(), g);
  if (step.goesOn) step = StartGpuTime(options, d, g, run.timer);
  if (step.goesOn) step = AcquireSurfaces(g.dev.Get(), d.display, d.chosenMode, run.surfaces);
  if (step.goesOn) step = CreateGpuLoad(options, g.dev.Get(), run.surfaces, run.load);
  if (step.goesOn && options.image != nullptr) {
    step = LoadStaticImage(options.image, g, run.surfaces, run.upload, staticImage);
  }
  if (step.goesOn) step = CalibrateGpuLoad(options, g, run.timer, run.load);
  if (step.goesOn) {
    step = RunPresentPhase(g, run.surfaces, d.display, d.chosenMode,
                           PresentInputsOf(options, run, measure, staticImage));
  }
  return step;
}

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

// A failed allocation anywhere ends the run with the fatal exit code, never
// through abort(), whose exit code on Windows is the display refusal's.
// Nothing here may allocate: stderr has no buffer, and _Exit flushes nothing.
[[noreturn]] void OutOfMemory() {
  static const char kText[] = "FATAL: out of memory\n";
  std::fwrite(kText, 1, sizeof kText - 1, stderr);
  std::_Exit(kExitFatal);
}

// Start-up steps that end the program before any driver call: a usage
// error, --help, --version.
Step ActBeforeTheDriver(const RunOptions& options) {
  if (options.usageError[0] != '\0') {
    std::fprintf(stderr, "%s\n", options.usageError);
    return EndWith(kExitUsage);
  }
  if (options.help) {
    std::fputs(kUsageText, stdout);
    return EndWith(kExitCompleted);
  }
  if (options.version) {
    std::printf("dmcheck %s\n", kDmcheckVersion);
    return EndWith(kExitCompleted);
  }
  return kGoOn;
}

// A file the run writes that is also another of its files: refused, so that
// the image is never truncated and no result overwrites another.
bool OutputsCollide(const RunOptions& options) {
  if (options.json == nullptr) return false;
  const std::string temporary = ResultFile::TemporaryFor(options.json);
  return SameFile(options.json, options.image) || SameFile(temporary.c_str(), options.image);
}

// Opens the JSON result's temporary file when asked; ends the run after the
// FATAL line when it cannot be.
Step OpenResult(const RunOptions& options, ResultFile& result) {
  if (options.json == nullptr) return kGoOn;
  if (!OutputsCollide(options) && result.Open(options.json)) return kGoOn;
  PrintFailure(stderr, "FATAL: cannot write %s\n", options.json);
  return EndWith(kExitFatal);
}

int ListRun() {
  const Step initialized = InitializeDriver();
  if (!initialized.goesOn) return initialized.code;
  Discovery discovery;
  return ListDisplays(discovery);
}

}  // namespace

int DmcheckMain(int argc, char** argv) {
  std::set_new_handler(&OutOfMemory);
  // No buffer at all, before anything is written.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  ForgetFailure();
  const RunOptions options = ScanOptions(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv);
  const Step early = ActBeforeTheDriver(options);
  if (!early.goesOn) return early.code;
  if (options.list) return ListRun();
  ResultFile result;
  const Step opened = OpenResult(options, result);
  if (!opened.goesOn) return opened.code;
  std::unique_ptr<Measurement> measure;
  if (Measuring(options)) measure = MakeMeasurement(options);
  RunObjects run;
  const Step ran = RunSteps(options, run, measure.get());
  if (!ran.goesOn) NameDeviceRemoval(run.graphics.dev.Get(), run.removal);
  int code = ran.goesOn ? kExitCompleted : ran.code;
  ReleaseChain(run);
  if (measure != nullptr) EndMeasurement(*measure);
  if (result.IsOpen() && !result.Commit(FormatRunJson(
                             {options, code, run.discovery, run.outcome,
                              measure != nullptr ? &measure->pacing : nullptr, run.removal}))) {
    PrintFailure(stderr, "FATAL: cannot write %s\n", options.json);
    if (code == kExitCompleted) code = kExitFatal;
  }
  return code;
}
