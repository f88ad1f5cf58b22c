#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/case_run.h"
#include "app/check.h"
#include "app/discovery.h"
#include "app/frame_log.h"
#include "app/frame_pacing.h"
#include "app/options.h"
#include "app/outcome.h"
#include "app/preflight.h"
#include "app/result_file.h"
#include "app/run_report.h"
#include "app/sweep.h"
#include "app/version.h"
#include "driver/binding.h"

namespace {

// Everything a single run creates: discovery, then its one case.
struct RunObjects {
  Discovery discovery;
  CaseObjects one;
  ImageCheck image;        // --image, checked once; a PNG's pixels kept to the run's end
  bool caseBegan = false;  // discovery went through: the case was set up
};

// The state of --timing and --csv, made before the driver is touched when the
// run measures: fixed in size whatever the run's length.
struct Measurement {
  FramePacing pacing;
  FrameLog log;
  GpuMeasurement gpu;
};

// Every way out of a measuring run: rows a FATAL inside the loop left in the
// ring become final, the log is written out and closed, and a failed write,
// the close included, is reported once.
void EndMeasurement(Measurement& measure) {
  AbandonPacing(measure.pacing);
  measure.log.Close();
  measure.log.WarnIfIncomplete();
}

// Each step runs only when every one before it went on.
Step RunSteps(const RunOptions& options, RunObjects& run, Measurement* measure) {
  Discovery& d = run.discovery;
  // --modes with one index is a single run on that mode.
  const std::int32_t mode =
      options.modes.size() == 1 ? static_cast<std::int32_t>(options.modes[0]) : options.mode;
  Step step = options.csv != nullptr ? OpenFrameLog(options, measure->log) : kGoOn;
  if (step.goesOn) step = InitializeDriver();
  if (step.goesOn) step = FindDisplay(d, options.displayGiven, options.display);
  if (step.goesOn) step = ChooseMode(d, mode, options.dsc, options.modes);
  if (step.goesOn) WarnAboutModeChoice(options, d);
  // The image is checked before anything is taken: a missing or short file
  // must not leave the display acquired.
  if (step.goesOn && options.image != nullptr) {
    run.image = ImageCheck(options.image, {{d.chosenMode.width, d.chosenMode.height}});
    step = PreflightImage(run.image, d.chosenMode.width, d.chosenMode.height);
  }
  if (step.goesOn) step = PreflightFrameCode(options, d.chosenMode.width, d.chosenMode.height);
  if (step.goesOn) step = FindAdapter(d);
  run.caseBegan = step.goesOn;
  if (step.goesOn) step = SetUpCase(options, d, run.image, run.one);
  if (step.goesOn) {
    step = MeasureCase(options, d, run.one, measure != nullptr ? &measure->pacing : nullptr,
                       measure != nullptr && options.csv != nullptr ? &measure->log : nullptr,
                       measure != nullptr ? measure->gpu.trials.get() : nullptr);
  }
  return step;
}

// A failed allocation anywhere ends the run with the fatal exit code, never
// through abort(), whose exit code on Windows is the display refusal's.
// Nothing here may allocate: stderr has no buffer, and _Exit flushes nothing.
[[noreturn]] void OutOfMemory() {
  static const char kText[] = "FATAL: out of memory\n";
  std::fwrite(kText, 1, sizeof kText - 1, stderr);
  std::_Exit(kExitFatal);
}

// Start-up steps that end the program before any driver call: --help,
// --version, a usage error. Help and version win over a usage error wherever
// they stand: they are what the tester asked for. The scan's warnings come
// before the usage error: an option it did not know may be the cause.
Step ActBeforeTheDriver(const RunOptions& options) {
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return EndWith(kExitCompleted);
  }
  if (options.version) {
    std::printf("dmcheck %s\n", kDmcheckVersion);
    return EndWith(kExitCompleted);
  }
  for (const std::string& warning : options.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  if (options.usageError[0] != '\0') {
    std::fprintf(stderr, "%s\n", options.usageError);
    return EndWith(kExitUsage);
  }
  return kGoOn;
}

// Opens a result file's temporary file when asked; ends the run after the
// FATAL line when it cannot be, or when it is another of the run's files
// (ResultClash names which).
Step OpenResult(const char* target, const RunOptions& options, ResultFile& result) {
  if (target == nullptr) return kGoOn;
  const std::string clash = ResultClash(target, options);
  if (clash.empty() && result.Open(target)) return kGoOn;
  PrintFailure(stderr, "FATAL: cannot write %s%s\n", target, clash.c_str());
  return EndWith(kExitFatal);
}

// Moves a whole result onto its file; a run that completed but could not
// write it ends with the fatal exit code.
int CommitResult(ResultFile& result, const char* target, const std::string& text, int code) {
  if (result.Commit(text)) return code;
  PrintFailure(stderr, "FATAL: cannot write %s\n", target);
  return code == kExitCompleted || code == kExitNotPass ? kExitFatal : code;
}

int ListRun() {
  const Step initialized = InitializeDriver();
  if (!initialized.goesOn) return initialized.code;
  Discovery discovery;
  return ListDisplays(discovery);
}

// --require-pass: 4 instead of 0 when any case did not end PASS.
int RequirePass(const RunOptions& options, int code, const std::vector<CaseResult>& cases) {
  if (!options.requirePass || code != kExitCompleted) return code;
  for (const CaseResult& c : cases) {
    if (c.outcome.kind != Outcome::Pass) return kExitNotPass;
  }
  return code;
}

// What the single run's one case ended with, for the JUnit report and
// --require-pass; none when the run ended before it.
std::vector<CaseResult> SingleRunCase(const RunOptions& options, RunObjects& run,
                                      const Measurement* measure, int code) {
  std::vector<CaseResult> cases;
  if (!run.caseBegan) return cases;
  const Discovery& d = run.discovery;
  CaseResult c;
  c.number = 1;
  c.modeIndex = static_cast<std::uint32_t>(d.chosenIndex);
  c.dsc = options.dsc;
  c.mode = d.chosenMode;
  c.refreshHz = d.chosenRefreshHz;
  c.present = run.one.outcome;
  if (code == kExitCompleted) {
    RecordRan(c, measure != nullptr ? &measure->pacing : nullptr, options.timing);
  } else if (code == kExitRefused) {
    RecordRefusal(c, FailureLine());
  } else {
    c.outcome = EndedOutcome(Outcome::Fatal);
    c.failure = FailureLine();
  }
  cases.push_back(c);
  return cases;
}

int SingleRun(const RunOptions& options, ResultFile& result, ResultFile& junit,
              std::int64_t start) {
  std::unique_ptr<Measurement> measure;
  if (Measuring(options)) {
    measure = std::make_unique<Measurement>();
    measure->gpu.Make(options, measure->pacing);
  }
  RunObjects run;
  const Step ran = RunSteps(options, run, measure.get());
  int code = ran.goesOn ? kExitCompleted : ran.code;
  ReleaseCase(run.one);
  ReleaseDiscovery(run.discovery);
  if (measure != nullptr) EndMeasurement(*measure);
  const std::vector<CaseResult> cases = SingleRunCase(options, run, measure.get(), code);
  code = RequirePass(options, code, cases);
  if (result.IsOpen()) {
    code = CommitResult(
        result, options.json,
        FormatRunJson({options, code, run.discovery, run.one.outcome,
                       measure != nullptr ? &measure->pacing : nullptr, run.one.removal}),
        code);
  }
  if (junit.IsOpen()) {
    code = CommitResult(junit, options.junit,
                        FormatRunJunit(run.discovery, cases, FailureLine(), start), code);
  }
  return code;
}

int Sweep(const RunOptions& options, ResultFile& result, ResultFile& junit, std::int64_t start) {
  SweepRun run;
  int code = RequirePass(options, RunSweep(options, run), run.cases);
  if (result.IsOpen()) {
    code = CommitResult(result, options.json, FormatSweepJson(options, code, run), code);
  }
  if (junit.IsOpen()) {
    code = CommitResult(junit, options.junit,
                        FormatRunJunit(run.discovery, run.cases, run.failure, start), code);
  }
  return code;
}

}  // namespace

int DmcheckMain(int argc, char** argv) {
  std::set_new_handler(&OutOfMemory);
  // No buffer at all, before anything is written.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  ForgetFailure();
  const RunOptions options = ScanOptions(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv);
  // Read only for the report that shows it: a clock read is a step of the
  // simulated machine's time.
  const std::int64_t start = options.junit != nullptr ? MonotonicNowNs() : 0;
  const Step early = ActBeforeTheDriver(options);
  if (!early.goesOn) return early.code;
  if (options.list) return ListRun();
  if (!options.durationWarning.empty())
    std::fprintf(stderr, "%s\n", options.durationWarning.c_str());
  ResultFile result;
  ResultFile junit;
  Step opened = OpenResult(options.json, options, result);
  if (opened.goesOn) opened = OpenResult(options.junit, options, junit);
  if (!opened.goesOn) return opened.code;
  return IsSweep(options) ? Sweep(options, result, junit, start)
                          : SingleRun(options, result, junit, start);
}
