#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "app/check.h"
#include "app/discovery.h"
#include "app/frame_log.h"
#include "app/frame_pacing.h"
#include "app/graphics.h"
#include "app/image.h"
#include "app/options.h"
#include "app/present.h"
#include "app/surfaces.h"
#include "driver/binding.h"

namespace {

// Everything a run creates, in creation order; released in reverse by
// ReleaseChain. Slots that were never filled are skipped there.
struct RunObjects {
  Discovery discovery;
  GraphicsContext graphics;
  SurfacePair surfaces;
  Owned<ID3D12Resource> upload;
};

// The state of --timing and --csv, made before the driver is touched when the
// run measures: fixed in size whatever the run's length.
struct Measurement {
  FramePacing pacing;
  FrameLog log;
};

// --csv and --image naming one file: the image must never be truncated.
bool SameFile(const char* csv, const char* image) {
  if (image == nullptr) return false;
  if (std::strcmp(csv, image) == 0) return true;
  std::error_code error;
  return std::filesystem::equivalent(csv, image, error) && !error;
}

// Opens the frame log right after the option scan; false after printing the
// FATAL line when it cannot be.
bool OpenFrameLog(const RunOptions& options, FrameLog& log) {
  if (!SameFile(options.csv, options.image) && log.Open(options.csv)) return true;
  std::fprintf(stderr, "FATAL: cannot write %s\n", options.csv);
  return false;
}

template <class T>
void FreeArray(std::vector<T>& array) {
  std::vector<T>().swap(array);
}

void ReleaseChain(RunObjects& run) {
  run.upload.Reset();
  run.surfaces.rtvHeap.Reset();
  run.surfaces.res[1].Reset();
  run.surfaces.res[0].Reset();
  run.graphics.fence.Reset();
  run.graphics.list.Reset();
  run.graphics.alloc.Reset();
  run.graphics.queue.Reset();
  run.graphics.dev.Reset();
  run.discovery.adapter.Reset();
  FreeArray(run.discovery.modes);
  FreeArray(run.discovery.displays);
}

int RunSteps(const RunOptions& options, RunObjects& run, Measurement* measure) {
  Discovery& d = run.discovery;
  int code = FindDisplay(d);
  if (code != kContinue) return code;
  code = ChooseMode(d, options.mode, options.forceDsc);
  if (code != kContinue) return code;
  code = FindAdapter(d);
  if (code != kContinue) return code;
  if (!CreateGraphicsContext(d.adapter.Get(), run.graphics)) return kExitFatal;
  code = AcquireSurfaces(run.graphics.dev.Get(), d.display, d.chosenMode, run.surfaces);
  if (code != kContinue) return code;
  bool staticImage = false;
  if (options.image != nullptr) {
    code = LoadStaticImage(options.image, run.graphics, run.surfaces, run.upload, staticImage);
    if (code != kContinue) return code;
  }
  PresentInputs inputs = {options.duration, options.powerOff, staticImage, d.chosenRefreshHz};
  if (measure != nullptr) {
    inputs.pacing = &measure->pacing;
    inputs.log = options.csv != nullptr ? &measure->log : nullptr;
    inputs.report = options.timing;
  }
  return RunPresentPhase(run.graphics, run.surfaces, d.display, d.chosenMode, inputs);
}

// A failed allocation anywhere ends the run with the fatal exit code, never
// through abort(), whose exit code on Windows is the display refusal's.
// Nothing here may allocate: stderr has no buffer, and _Exit flushes nothing.
[[noreturn]] void OutOfMemory() {
  static const char kText[] = "FATAL: out of memory\n";
  std::fwrite(kText, 1, sizeof kText - 1, stderr);
  std::_Exit(kExitFatal);
}

}  // namespace

int DmcheckMain(int argc, char** argv) {
  std::set_new_handler(&OutOfMemory);
  // No buffer at all, before anything is written.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  const RunOptions options = ScanOptions(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv);
  std::unique_ptr<Measurement> measure;
  if (Measuring(options)) {
    measure = std::make_unique<Measurement>();
    if (options.csv != nullptr && !OpenFrameLog(options, measure->log)) return kExitFatal;
  }
  int code = kExitFatal;
  if (StatusOk(NvAPI_Initialize(), "NvAPI_Initialize()", 68)) {
    RunObjects run;
    code = RunSteps(options, run, measure.get());
    ReleaseChain(run);
  }
  if (measure != nullptr) {
    // Every way out: a FATAL inside the loop leaves rows in the ring.
    if (measure->pacing.Begun() && !measure->pacing.Ended()) measure->pacing.Abandon();
    measure->log.Flush();
    measure->log.WarnIfIncomplete();
    measure->log.Close();
  }
  return code;
}
