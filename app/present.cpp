/*
 * Runs the measuring phase on a display already held. RunPresentPhase sets the mode, powers the
 * display on and asks for its waitable, then hands one Presenting bundle to RunLoop. For each
 * pass, RunLoop resets the command list, records the test pattern into one of the two surfaces in
 * turn, submits and waits, calls Present12, and then waits on the waitable. When a headroom search
 * is asked for, SearchHeadroom runs RunLoop again with the copy counts the search picks, carrying
 * the presented count forward. The single InterruptCatch spans every loop and is released only
 * after them; the result line and verdict come from the first loop's figures.
 */
#include "app/present.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/check.h"
#include "app/d3d12_desc.h"
#include "app/frame_code.h"
#include "app/interrupt.h"
#include "app/pacing_report.h"
#include "app/run_constants.h"
#include "driver/entries.h"

namespace {

constexpr ResetSites kLoopResetSites = {Site::LoopAllocatorReset, Site::LoopListReset};
constexpr SubmitSites kLoopSubmitSites = {Site::LoopClose, Site::LoopSignal};
// Bounds both the submit's wait and the wait on the display's waitable.
constexpr DWORD kFrameWaitMs = 1000;
// The loop ends on the eleventh failed Present12, since the check is "greater than".
constexpr std::uint64_t kPresentErrorLimit = 10;
// The first loop prints a progress line at frames 300, 600, 900 and so on.
constexpr std::uint64_t kProgressEvery = 300;
// Width in pixels of each grey bar; BarOffset keeps the whole bar inside its half.
constexpr std::int32_t kBarWidth = 64;

const FLOAT kLeftColour[4] = {0.0f, 0.25f, 0.08f, 1.0f};
const FLOAT kRightColour[4] = {0.25f, 0.0f, 0.08f, 1.0f};
const FLOAT kBarColour[4] = {0.4f, 0.4f, 0.4f, 1.0f};

double SecondsSince(std::int64_t startNs) {
  return static_cast<double>(MonotonicNowNs() - startNs) / 1e9;
}

// A clock read of a measuring pass (tP0, tP1, tW); no read when not measuring.
std::int64_t PacingRead(const FramePacing* pacing) {
  return pacing != nullptr ? MonotonicNowNs() : 0;
}

// Any result other than signaled or timed out, such as WAIT_FAILED, is recorded as Failed.
WaitOutcome OutcomeOf(DWORD waited) {
  if (waited == WAIT_OBJECT_0) return WaitOutcome::Signaled;
  if (waited == WAIT_TIMEOUT) return WaitOutcome::Timeout;
  return WaitOutcome::Failed;
}

// Hands a pass that called Present12 to the statistics.
void RecordPass(FramePacing* pacing, PassTimes& pass, std::uint64_t frame, std::uint64_t surface,
                DriverStatus status, bool endsLoop) {
  // Does nothing when not measuring, so callers need not check. The surface index is 0 or 1, so
  // narrowing it loses nothing.
  if (pacing == nullptr) return;
  pass.frame = frame;
  pass.surface = static_cast<std::uint32_t>(surface);
  pass.status = status;
  pass.endsLoop = endsLoop;
  pacing->Add(pass);
}

void PrintPacingReport(const FramePacing& pacing) {
  char text[1024];
  const std::size_t length = FormatPacingReport(pacing.Figures(), text, sizeof text);
  std::fwrite(text, 1, length, stdout);
}

}  // namespace

// One sweep across the half every four seconds. For example, with half 960 at 2 s, fmod(0.5, 1) ×
// (960 − 64) gives 448, so the bar spans 448 to 512. The offset stays between 0 and half −
// kBarWidth, so the bar's right edge never passes the half.
std::int32_t BarOffset(double elapsedSeconds, std::int32_t half) {
  return static_cast<std::int32_t>(std::fmod(elapsedSeconds * 0.25, 1.0) *
                                   static_cast<double>(half - kBarWidth));
}

void RecordTestPattern(ID3D12GraphicsCommandList* list, ID3D12Resource* resource,
                       D3D12_CPU_DESCRIPTOR_HANDLE rtv, std::int32_t width, std::int32_t height,
                       double elapsedSeconds, const std::uint64_t* codedFrame) {
  // The clears need the render-target state; the closing barrier returns the surface to COMMON,
  // the state this function expects to find it in.
  const D3D12_RESOURCE_BARRIER toTarget =
      TransitionBarrier(resource, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
  list->ResourceBarrier(1, &toTarget);

  // With an odd width the right half gets the extra column: 1921 gives 0–960 and 960–1921.
  const std::int32_t half = width / 2;
  const std::int32_t off = BarOffset(elapsedSeconds, half);
  const D3D12_RECT left = {0, 0, half, height};
  list->ClearRenderTargetView(rtv, kLeftColour, 1, &left);
  const D3D12_RECT right = {half, 0, width, height};
  list->ClearRenderTargetView(rtv, kRightColour, 1, &right);
  // Both bars use the same offset, so they sit at the same place within their halves.
  const D3D12_RECT bars[2] = {{off, 0, off + kBarWidth, height},
                              {half + off, 0, half + off + kBarWidth, height}};
  list->ClearRenderTargetView(rtv, kBarColour, 2, bars);
  // Drawn after the bars, so the strip lies on top of them.
  if (codedFrame != nullptr) {
    RecordFrameCode(list, rtv, static_cast<std::uint32_t>(width),
                    static_cast<std::uint32_t>(height), *codedFrame);
  }

  const D3D12_RESOURCE_BARRIER back =
      TransitionBarrier(resource, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COMMON);
  list->ResourceBarrier(1, &back);
}

double FramesPerSecond(std::uint64_t frames, double elapsedSeconds) {
  // Two equal clock reads must not turn into NaN or infinity.
  if (!(elapsedSeconds > 0.0)) return 0.0;
  return static_cast<double>(frames) / elapsedSeconds;
}

const char* FormatResultLine(const RunStats& stats, double seconds, double fps,
                             char (&out)[kResultLineSize]) {
  // snprintf cuts the line at kResultLineSize; out is returned so it can go straight to fputs.
  std::snprintf(
      out, sizeof out,
      "PRESENT RESULT: %llu frames in %.1fs = %.2f fps avg, presentErrors %llu, waitTimeouts "
      "%llu\n",
      static_cast<unsigned long long>(stats.frames), seconds, fps,
      static_cast<unsigned long long>(stats.presentErrors),
      static_cast<unsigned long long>(stats.waitTimeouts));
  return out;
}

const char* Verdict(const RunStats& stats, double fps, double chosenRefreshHz) {
  // Without a usable refresh rate, the fixed kTargetWithoutRateHz is the target instead.
  const double target = HasUsableRate(chosenRefreshHz) ? chosenRefreshHz : kTargetWithoutRateHz;
  // No frames is FAIL whatever the errors. PASS needs zero present errors and a rate above the
  // target's share. Wait timeouts do not affect the verdict.
  if (stats.frames == 0) return "FAIL";
  if (stats.presentErrors == 0 && fps > target * kPassShareOfTarget) return "PASS";
  return "MARGINAL";
}

namespace {

// What every loop of the phase uses: the objects, the display's waitable and
// the catch of Ctrl-C, which spans all of the phase's loops.
struct Presenting {
  GraphicsContext& g;
  SurfacePair& s;
  DirectModeDisplay& display;
  HANDLE waitable;
  // True only when GetPresentWaitableObject succeeded; otherwise the loop never waits on waitable.
  bool waits;
  const PresentInputs& in;
  InterruptCatch& stop;
};

// One measured loop: the first one prints progress and writes the frame log;
// a headroom trial after it does neither.
struct LoopPlan {
  // Null means the loop reads no clock for pacing and records no passes.
  FramePacing* pacing;
  FrameLog* log;
  // Extra load copies recorded into each pass; 0 records none.
  std::uint32_t copies;
  bool first;
  // Frames the loops before this one presented: the surfaces go on
  // alternating, so that no loop starts by drawing into the one on screen.
  std::uint64_t presentedBefore = 0;
};

struct LoopEnd {
  // Measured from the loop's start to the clock read after its last pass, so it can run past the
  // duration by up to one pass.
  double seconds = 0.0;
  double fps = 0.0;
};

// Presents until the duration (or Ctrl-C, or too many present errors) into
// out's counts; ends the run on a failed check.
Step RunLoop(const Presenting& p, const LoopPlan& plan, PresentOutcome& out, LoopEnd& end) {
  GraphicsContext& g = p.g;
  SurfacePair& s = p.s;
  const PresentInputs& in = p.in;
  const auto width = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.surfaceDesc.Width));
  const auto height = static_cast<std::int32_t>(s.surfaceDesc.Height);
  RunStats& stats = out.stats;
  FramePacing* const pacing = plan.pacing;
  // A timer whose set-up failed counts as no timer: no queries are recorded or read.
  const GpuTimer* const timer =
      in.gpuTimer != nullptr && in.gpuTimer->ready ? in.gpuTimer : nullptr;
  // Trials have copies from the search even when in.load is null, so the search's load stands in.
  // With copies at 0 the load is never used.
  const GpuLoad* const load = in.load != nullptr ? in.load : in.search;
  std::uint64_t gpuMissing = 0;
  const std::int64_t start = MonotonicNowNs();
  // Begin gets the same start as the loop, so pacing intervals and the loop's seconds share an
  // origin.
  if (pacing != nullptr) pacing->Begin(start, in.chosenRefreshHz, p.waits, plan.log);
  for (;;) {
    const double elapsed = SecondsSince(start);
    // Checked only at the top of a pass, so a pass that starts just before the deadline runs to
    // its end.
    if (elapsed >= in.duration) break;
    const ConsoleEvent caught = p.stop.Caught();
    if (caught != ConsoleEvent::None) {  // ends the run as its duration would
      out.interrupted = true;
      out.interruptedBy = caught;
      break;
    }
    const Step reset = ResetCommands(g, kLoopResetSites);
    // A failed reset or submit returns at once, skipping Finish, Flush and the GPU-time warning.
    if (!reset.goesOn) return reset;
    // The surface alternates across loops. For example, a trial that follows 601 presented frames
    // starts with k = 1, not 0.
    const std::uint64_t k = (plan.presentedBefore + stats.frames) & 1;
    if (timer != nullptr) BeginGpuTime(g.list.Get(), *timer);
    // A static image stays in the surfaces; only the load copies and GPU timing are recorded.
    if (!in.staticImage) {
      RecordTestPattern(g.list.Get(), s.res[k].Get(), s.rtv[k], width, height, elapsed,
                        in.frameCode ? &stats.frames : nullptr);
    }
    if (plan.copies > 0) RecordCopies(g.list.Get(), *load, plan.copies);
    if (timer != nullptr) EndGpuTime(g.list.Get(), *timer);
    const Step submitted = SubmitAndWait(g, kLoopSubmitSites, kFrameWaitMs);
    if (!submitted.goesOn) return submitted;
    PassTimes pass;
    if (timer != nullptr) {
      pass.gpuNs = ReadGpuTimeNs(g, *timer);
      // A negative GPU time means no figure for this pass; the first loop warns with the total at
      // its end.
      if (pass.gpuNs < 0) ++gpuMissing;
    }
    // tP0 and tP1 bracket only the Present12 call.
    pass.tP0 = PacingRead(pacing);
    const DriverStatus presented =
        Present12(&p.display, s.surfaceId[k], 1, g.queue.Get(), g.list.Get());
    pass.tP1 = PacingRead(pacing);
    if (presented != kDriverOk) {
      ++stats.presentErrors;
      std::fprintf(stderr, "Present12 = 0x%x at frame %llu\n", static_cast<unsigned>(presented),
                   static_cast<unsigned long long>(stats.frames));
      // The pass that crosses the limit is recorded as ending the loop and is not counted in
      // frames. Earlier failed passes still count and go on to the wait.
      if (stats.presentErrors > kPresentErrorLimit) {
        RecordPass(pacing, pass, stats.frames, k, presented, true);
        break;
      }
    }
    if (p.waits) {
      const DWORD waited = WaitForSingleObject(p.waitable, kFrameWaitMs);
      pass.tW = PacingRead(pacing);
      pass.wait = OutcomeOf(waited);
      // A timeout is counted but the loop goes on; a failed wait shows only in the recorded
      // outcome.
      if (waited == WAIT_TIMEOUT) ++stats.waitTimeouts;
    }
    RecordPass(pacing, pass, stats.frames, k, presented, false);
    ++stats.frames;
    if (plan.first && stats.frames % kProgressEvery == 0) {
      std::printf("  t=%6.1fs frames=%llu avg=%.2f fps\n", elapsed,
                  static_cast<unsigned long long>(stats.frames),
                  FramesPerSecond(stats.frames, elapsed));
    }
  }
  const std::int64_t last = MonotonicNowNs();
  end.seconds = static_cast<double>(last - start) / 1e9;
  end.fps = FramesPerSecond(stats.frames, end.seconds);
  // Finish gets the same clock read used for seconds.
  if (pacing != nullptr) pacing->Finish(last);
  if (plan.log != nullptr) plan.log->Flush();
  // Only the first loop warns; trials keep their own gpuMissing, which is then dropped.
  if (plan.first && gpuMissing > 0) {
    std::fprintf(stderr, "WARNING: GPU time missing for %llu frames\n",
                 static_cast<unsigned long long>(gpuMissing));
  }
  return kGoOn;
}

void PrintHeadroomTrial(const HeadroomResult& result, std::uint32_t index) {
  char line[160];
  const std::size_t length = FormatHeadroomTrial(result, index, line, sizeof line);
  std::fwrite(line, 1, length, stdout);
}

// The trials after the first, with the display held: the first one's
// figures are kept in in.pacing, each later one's in in.trialPacing.
Step SearchHeadroom(const Presenting& p, PresentOutcome& first) {
  // The result is written into first.headroom, so it travels with the first loop's outcome into
  // the JSON.
  HeadroomResult& result = first.headroom;
  result.searched = true;
  result.copyMs = p.in.search->copyMs;
  result.interrupted = first.interrupted;
  // An interrupted first loop runs no trials, but the headroom line is still printed.
  if (!first.interrupted) {
    // The search is built from the calibrated copy time and the first loop's measured period; the
    // first loop becomes trial 0 with 0 copies.
    HeadroomSearch search(result.copyMs, p.in.pacing->Figures().periodNs);
    AddTrial(result, search, p.in.pacing->Figures(), 0);
    PrintHeadroomTrial(result, 0);
    std::uint32_t copies = 0;
    std::uint64_t presented = first.stats.frames;
    while (search.Next(result, &copies)) {
      PresentOutcome trial;
      LoopEnd unused;
      // The trial plan has no frame log and is not first, so it prints no progress and writes no
      // CSV rows. presented keeps the surfaces alternating.
      const Step ran =
          RunLoop(p, {p.in.trialPacing, nullptr, copies, false, presented}, trial, unused);
      if (!ran.goesOn) return ran;
      presented += trial.stats.frames;
      if (trial.interrupted) {  // neither passes nor fails: the search ends here
        result.interrupted = true;
        first.interrupted = true;
        first.interruptedBy = trial.interruptedBy;
        break;
      }
      AddTrial(result, search, p.in.trialPacing->Figures(), copies);
      // trialCount − 1 is the index of the trial AddTrial just added.
      PrintHeadroomTrial(result, result.trialCount - 1);
    }
  }
  char line[256];
  const std::size_t length = FormatHeadroomLine(result, line, sizeof line);
  std::fwrite(line, 1, length, stdout);
  return kGoOn;
}

}  // namespace

Step RunPresentPhase(GraphicsContext& g, SurfacePair& s, DirectModeDisplay& display,
                     DirectModeDisplayMode& chosenMode, const PresentInputs& in) {
  DriverStatus modeStatus = SetDisplayMode(&display, &chosenMode);
  // HDCP being disabled is printed and then treated as success.
  if (modeStatus == kDriverHdcpDisabled) {
    std::printf("SetDisplayMode: HDCP disabled, ok\n");
    modeStatus = kDriverOk;
  }
  PrintFailure(stdout, "SetDisplayMode = 0x%x\n", static_cast<unsigned>(modeStatus));
  // A refused mode returns before power-on, before the waitable, and before any interrupt is
  // caught.
  if (modeStatus != kDriverOk) return EndWith(kExitRefused);

  // Only printed; a failed power-on does not stop the run.
  const DriverStatus powerStatus = DisplayControl(&display, kDisplayPowerOn);
  std::printf("DisplayControl(POWER_ON) = 0x%x\n", static_cast<unsigned>(powerStatus));

  HANDLE waitable = nullptr;  // never closed
  // A failure here is not fatal: waits becomes false and the loops present without waiting.
  const DriverStatus waitableStatus = GetPresentWaitableObject(&display, &waitable);
  std::printf("GetPresentWaitableObject = 0x%x\n", static_cast<unsigned>(waitableStatus));

  PresentOutcome unread;
  // With no outcome asked for, a local one takes the writes, so the loop code never checks for
  // null.
  PresentOutcome& out = in.outcome != nullptr ? *in.outcome : unread;
  // Set before the loop, so counts are reported even when a failed check ends the run inside it.
  out.looped = true;
  InterruptCatch stop;
  const Presenting presenting = {g, s, display, waitable, waitableStatus == kDriverOk, in, stop};
  const std::uint32_t copies = in.load != nullptr ? in.load->copies : 0;
  LoopEnd end;
  Step ran = RunLoop(presenting, {in.pacing, in.log, copies, true}, out, end);
  if (!ran.goesOn) return ran;
  // The search needs all three: the calibrated load, the trials' pacing, and the first loop's
  // figures.
  if (in.search != nullptr && in.trialPacing != nullptr && in.pacing != nullptr) {
    ran = SearchHeadroom(presenting, out);
    if (!ran.goesOn) return ran;
  }
  // Released only after every loop, so Ctrl-C during the trials ends them as a duration would.
  stop.Release();
  const RunStats& stats = out.stats;
  char line[kResultLineSize];
  // end holds the first loop's seconds and rate; trials leave it untouched.
  std::fputs(FormatResultLine(stats, end.seconds, end.fps, line), stdout);
  if (in.pacing != nullptr && in.report) PrintPacingReport(*in.pacing);
  if (in.log != nullptr) in.log->WarnIfIncomplete();
  // Power-off runs only when asked; neither its status nor the release's is checked.
  if (in.powerOff) (void)DisplayControl(&display, kDisplayPowerOff);
  (void)ReleaseDirectModeDisplay(VENDOR_ID, &display);
  std::printf("display released\n");
  out.finished = true;
  out.seconds = end.seconds;
  out.fps = end.fps;
  // Set only when the loop completed, together with finished, seconds and fps.
  out.verdict = Verdict(stats, end.fps, in.chosenRefreshHz);
  std::printf("VERDICT: %s\n", out.verdict);
  return kGoOn;
}
