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
  SurfacePair surfaces;
  Owned<ID3D12Resource> upload;
  PresentOutcome outcome;
};

// The state of --timing and --csv, made before the driver is touched when the
// run measures: fixed in size whatever the run's length.
struct Measurement {
  FramePacing pacing;
  FrameLog log;
};

// Opens the frame log of --csv, after the JSON result's file and before any
// driver call; false after the FATAL line when it cannot be. It must not be
// the image (which would be truncated) nor the JSON result or its temporary
// file (one output would overwrite the other).
bool OpenFrameLog(const RunOptions& options, FrameLog& log) {
  const bool collides = SameFile(options.csv, options.image) ||
                        SameFile(options.csv, options.json) ||
                        (options.json != nullptr &&
                         SameFile(options.csv, ResultFile::TemporaryFor(options.json).c_str()));
  if (!collides && log.Open(options.csv)) return true;
  PrintFailure(stderr, "FATAL: cannot write %s\n", options.csv);
  return false;
}

// Every way out of a measuring run: rows a FATAL inside the loop left in the
// ring become final, the log is written out and closed, and a failed write is
// reported once.
void EndMeasurement(Measurement& measure) {
  if (measure.pacing.Begun() && !measure.pacing.Ended()) measure.pacing.Abandon();
  measure.log.Flush();
  measure.log.WarnIfIncomplete();
  measure.log.Close();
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
  int code = FindDisplay(d, options.displayGiven, options.display);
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
  inputs.outcome = &run.outcome;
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

// Start-up steps that end the program before any driver call: a usage
// error, --help, --version. Returns kContinue when the program goes on.
int ActBeforeTheDriver(const RunOptions& options) {
  if (options.usageError[0] != '\0') {
    std::fprintf(stderr, "%s\n", options.usageError);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kUsageText, stdout);
    return kExitCompleted;
  }
  if (options.version) {
    std::printf("dmcheck %s\n", kDmcheckVersion);
    return kExitCompleted;
  }
  return kContinue;
}

// A file the run writes that is also another of its files: refused, so that
// the image is never truncated and no result overwrites another.
bool OutputsCollide(const RunOptions& options) {
  if (options.json == nullptr) return false;
  const std::string temporary = ResultFile::TemporaryFor(options.json);
  return SameFile(options.json, options.image) || SameFile(temporary.c_str(), options.image);
}

// Opens the JSON result's temporary file when asked; false after the FATAL
// line when it cannot be.
bool OpenResult(const RunOptions& options, ResultFile& result) {
  if (options.json == nullptr) return true;
  if (!OutputsCollide(options) && result.Open(options.json)) return true;
  PrintFailure(stderr, "FATAL: cannot write %s\n", options.json);
  return false;
}

int ListRun() {
  if (!StatusOk(NvAPI_Initialize(), "NvAPI_Initialize()", 68)) return kExitFatal;
  Discovery discovery;
  return ListDisplays(discovery);
}

}  // namespace

int DmcheckMain(int argc, char** argv) {
  std::set_new_handler(&OutOfMemory);
  // No buffer at all, before anything is written.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  const RunOptions options = ScanOptions(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv);
  const int early = ActBeforeTheDriver(options);
  if (early != kContinue) return early;
  if (options.list) return ListRun();
  ResultFile result;
  if (!OpenResult(options, result)) return kExitFatal;
  std::unique_ptr<Measurement> measure;
  if (Measuring(options)) measure = std::make_unique<Measurement>();
  RunObjects run;
  int code = kExitFatal;
  if ((options.csv == nullptr || OpenFrameLog(options, measure->log)) &&
      StatusOk(NvAPI_Initialize(), "NvAPI_Initialize()", 68)) {
    code = RunSteps(options, run, measure.get());
  }
  ReleaseChain(run);
  if (measure != nullptr) EndMeasurement(*measure);
  if (result.IsOpen() &&
      !result.Commit(FormatRunJson({options, code, run.discovery, run.outcome,
                                    measure != nullptr ? &measure->pacing : nullptr}))) {
    PrintFailure(stderr, "FATAL: cannot write %s\n", options.json);
    if (code == kExitCompleted) code = kExitFatal;
  }
  return code;
}
