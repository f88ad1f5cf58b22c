#include "app/sweep.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/case_run.h"
#include "app/check.h"
#include "app/image_check.h"
#include "app/interrupt.h"
#include "app/preflight.h"
#include "app/run_constants.h"
#include "app/time_text.h"
#include "driver/entries.h"

namespace {

// What a refused case does after the acquire, and a case set up when Ctrl-C
// came: the display is never left acquired between cases.
void ReleaseDisplay(DirectModeDisplay& display) {
  (void)ReleaseDirectModeDisplay(VENDOR_ID, &display);
  std::printf("display released\n");
}

std::vector<CaseResult> MakeCases(const RunOptions& options, const Discovery& d) {
  std::vector<CaseResult> cases;
  for (const std::uint32_t index : ModesToRun(options, d)) {
    for (const DscSetting& dsc : options.dscList) {
      CaseResult c;
      c.number = static_cast<std::uint32_t>(cases.size() + 1);
      c.modeIndex = index;
      c.dsc = dsc;
      c.mode = d.modes[index];
      ApplyDscSetting(c.mode, dsc);
      c.refreshHz = RefreshRateHz(c.mode);
      cases.push_back(c);
    }
  }
  return cases;
}

// One case from its CASE line to its release. Returns false when it ended
// the sweep (a FATAL).
bool RunOneCase(const RunOptions& options, Discovery& d, ImageCheck& image, CaseResult& c,
                std::size_t count, FrameLog* log, const InterruptCatch& sweepCatch) {
  char dsc[kDscTextSize];
  FormatDscSetting(c.dsc, dsc);
  std::printf("CASE %u/%zu: mode[%u] %ux%u @ %.3f Hz, DSC %s\n", c.number, count, c.modeIndex,
              c.mode.width, c.mode.height, c.refreshHz, dsc);
  UseMode(d, c.modeIndex, c.dsc);
  ForgetFailure();
  CaseObjects objects;
  std::unique_ptr<FramePacing> pacing;
  GpuMeasurement gpu;
  if (Measuring(options)) {
    pacing = std::make_unique<FramePacing>();
    gpu.Make(options, *pacing);
  }
  if (log != nullptr) log->SetCase(c.number);
  Step step = SetUpCase(options, d, image, objects);
  const bool interrupted = step.goesOn && sweepCatch.Caught() != ConsoleEvent::None;
  if (interrupted) {
    // Set up but not measured: released as a refused case is.
    ReleaseDisplay(d.display);
    c.reason = "interrupted";
  } else if (step.goesOn) {
    step = MeasureCase(options, d, objects, pacing.get(), log, gpu.trials.get());
  }
  if (pacing != nullptr) AbandonPacing(*pacing);
  c.present = objects.outcome;
  if (interrupted) {
    c.outcome = EndedOutcome(Outcome::NotRun);
  } else if (step.goesOn) {
    RecordRan(c, pacing.get(), options.timing);
  } else if (step.code == kExitRefused) {
    RecordRefusal(c, FailureLine());
    if (c.refusedCall != "AcquireDirectModeDisplay") ReleaseDisplay(d.display);
  } else {
    c.outcome = EndedOutcome(Outcome::Fatal);
    c.failure = FailureLine();
  }
  ReleaseCase(objects);
  CloseFenceEvent(objects.graphics);
  return step.goesOn || step.code != kExitFatal;
}

// ", headroom X ms" or ", headroom none" of a case that searched; empty
// otherwise.
std::string HeadroomFigure(const HeadroomResult& h) {
  if (!h.searched) return {};
  if (h.best < 0 || !h.trials[h.best].hasGpu) return ", headroom none";
  char text[48];
  char ms[32];
  *PutMillisecondsOfUs(ms, h.trials[h.best].gpuP99Us) = '\0';
  std::snprintf(text, sizeof text, ", headroom %s ms", ms);
  return text;
}

void PrintSummary(const std::vector<CaseResult>& cases) {
  const OutcomeCounts n = CountOutcomes(cases);
  std::printf(
      "SWEEP: %zu cases: %u PASS, %u MARGINAL, %u FAIL, %u PACING, %u REFUSED, %u FATAL, %u "
      "NOT RUN\n",
      cases.size(), n[Outcome::Pass], n[Outcome::Marginal], n[Outcome::Fail], n[Outcome::Pacing],
      n[Outcome::Refused], n[Outcome::Fatal], n[Outcome::NotRun]);
  for (const CaseResult& c : cases) {
    char dsc[kDscTextSize];
    FormatDscSetting(c.dsc, dsc);
    std::printf("case[%u]: mode[%u] %ux%u @ %.3f Hz, DSC %s: %s%s\n", c.number, c.modeIndex,
                c.mode.width, c.mode.height, c.refreshHz, dsc, CaseResultText(c).c_str(),
                HeadroomFigure(c.present.headroom).c_str());
  }
}

Step Discover(const RunOptions& options, Discovery& d) {
  Step step = InitializeDriver();
  if (step.goesOn) step = FindDisplay(d, options.displayGiven, options.display);
  if (step.goesOn) step = ListDisplayModes(d);
  if (step.goesOn) step = CheckModeIndexes(d, options.modes);
  if (step.goesOn && ModesToRun(options, d).empty()) {
    PrintFailure(stdout, "RESULT: no usable mode\n");
    step = EndWith(kExitNoDisplay);
  }
  if (step.goesOn) step = FindAdapter(d);
  return step;
}

// Marks the cases that cannot run; false, after the FATAL line the first
// case's mode gives, when none can.
bool PreCheckCases(const RunOptions& options, ImageCheck& image, std::vector<CaseResult>& cases) {
  std::string firstFatal;
  bool anyRuns = false;
  for (CaseResult& c : cases) {
    std::string fatal;
    c.reason = CaseCannotRun(options, image, c.mode, fatal);
    if (c.reason.empty()) anyRuns = true;
    if (c.number == 1) firstFatal = fatal;
  }
  if (!anyRuns) PrintFailure(stderr, "%s\n", firstFatal.c_str());
  return anyRuns;
}

// The sweep's one check of --image: every case's mode may show it.
ImageCheck SweepImage(const RunOptions& options, const std::vector<CaseResult>& cases) {
  std::vector<PictureSize> sizes;
  for (const CaseResult& c : cases) sizes.push_back({c.mode.width, c.mode.height});
  return ImageCheck(options.image, std::move(sizes));
}

}  // namespace

std::vector<std::uint32_t> ModesToRun(const RunOptions& options, const Discovery& d) {
  if (!options.modes.empty()) return options.modes;
  const auto count = static_cast<std::uint32_t>(d.modes.size());
  std::vector<std::uint32_t> modes;
  if (options.sweep) {
    for (std::uint32_t i = 0; i < count; ++i) modes.push_back(i);
    return modes;
  }
  const int chosen = ChooseModeIndex(d.modes.data(), count, options.mode);
  if (chosen >= 0) modes.push_back(static_cast<std::uint32_t>(chosen));
  return modes;
}

std::string CaseCannotRun(const RunOptions& options, ImageCheck& image,
                          const DirectModeDisplayMode& mode, std::string& fatal) {
  // Each check that ends a single run on its mode before anything is
  // acquired (the image's size, and those later options add) is one test here.
  if (options.headroom && !HasUsableRate(RefreshRateHz(mode))) {
    fatal = "FATAL: --headroom needs a mode with a refresh rate";
    return "no refresh rate for --headroom";
  }
  fatal = FrameCodeRefusal(options, mode.width, mode.height);
  if (!fatal.empty()) return "too small for the frame code";
  if (options.image == nullptr) return {};
  // The image's size: a PNG's is its picture's, decoded once for the whole
  // sweep. A file that cannot be read or decoded fails in the case, as in a
  // single run.
  const ImageFit fit = image.Fit(mode.width, mode.height);
  const std::string reason = fit.NotRunReason();
  if (!reason.empty()) fatal = fit.FatalLine(options.image);
  return reason;
}

int RunSweep(const RunOptions& options, SweepRun& run) {
  Discovery& d = run.discovery;
  std::unique_ptr<FrameLog> log;
  Step step = kGoOn;
  if (options.csv != nullptr) {
    log = std::make_unique<FrameLog>();
    step = OpenFrameLog(options, *log, true);
  }
  if (step.goesOn) step = Discover(options, d);
  // A PNG's pixels live to the sweep's end: one copy for every case.
  ImageCheck image;
  if (step.goesOn) {
    run.cases = MakeCases(options, d);
    image = SweepImage(options, run.cases);
    if (!PreCheckCases(options, image, run.cases)) step = EndWith(kExitFatal);
  }
  if (!step.goesOn) {
    run.failure = FailureLine();
    run.cases.clear();
  } else {
    InterruptCatch sweepCatch;
    // After a FATAL or a Ctrl-C no case starts: the rest stay NOT RUN.
    bool fatal = false;
    for (CaseResult& c : run.cases) {
      if (!c.reason.empty() || fatal || sweepCatch.Caught() != ConsoleEvent::None) continue;
      fatal = !RunOneCase(options, d, image, c, run.cases.size(), log.get(), sweepCatch);
    }
    if (fatal) step = EndWith(kExitFatal);
    sweepCatch.Release();
    PrintSummary(run.cases);
  }
  ReleaseDiscovery(d);
  if (log != nullptr) {
    log->Close();
    log->WarnIfIncomplete();
  }
  return step.goesOn ? kExitCompleted : step.code;
}
