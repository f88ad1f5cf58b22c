/*
 * Captures, for a range of vblanks, the picture one display shows at each of them. ModeSet starts
 * following the first display given a mode and arms the clock's vblank alarm for the range's first
 * vblank. Flip queues that display's (vblank, surface) pairs. Each alarm runs CaptureVblank, which
 * takes the latest flip due, records whether anything was shown, writes the PNG, and re-arms for
 * the next vblank. Released ends the following for good and disarms the alarm, as the destructor
 * does.
 */
#include "sim/driver/vblank_capture.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "drivermodel/pacing.h"
#include "sim/capture.h"
#include "sim/d3d12/sim_gpu.h"

namespace sim::driver {

std::string VblankCapturePath(const std::string& dir, std::uint64_t vblank) {
  char name[40];
  // The "%06" pads to at least six digits, so vblank 42 gives "/vblank-000042.png"; a 20-digit
  // value makes 32 characters, within the 40-byte buffer.
  std::snprintf(name, sizeof name, "/vblank-%06" PRIu64 ".png", vblank);
  return dir + name;
}

VblankCapture::VblankCapture(Clock& clock, RunRecord& record, const std::string& dir,
                             const VblankRange& range)
    : clock_(clock), record_(record), dir_(dir), range_(range) {}

VblankCapture::~VblankCapture() {
  // A maximal time with no callback disarms the alarm, so the lambda capturing this cannot run
  // after destruction.
  if (following_) clock_.SetVblankAlarm(std::numeric_limits<std::int64_t>::max(), nullptr);
}

void VblankCapture::ModeSet(std::size_t display, std::int64_t originNs, Rate scanout) {
  // The vblanks are counted from the first mode set only.
  if (!range_.given || following_ || ended_) return;
  following_ = true;
  display_ = display;
  originNs_ = originNs;
  scanout_ = scanout;
  ArmFor(range_.first);
}

void VblankCapture::Flip(std::size_t display, std::uint64_t vblank, HANDLE shared) {
  if (following_ && display == display_) flips_.emplace_back(vblank, shared);
}

void VblankCapture::Released(std::size_t display) {
  if (!following_ || display != display_) return;
  following_ = false;
  ended_ = true;
  flips_.clear();
  shown_ = nullptr;
  record_.ScanoutReleased();
  clock_.SetVblankAlarm(std::numeric_limits<std::int64_t>::max(), nullptr);
}

void VblankCapture::ArmFor(std::uint64_t vblank) {
  const std::int64_t at = VblankTimeNs(originNs_, vblank, scanout_.numerator, scanout_.denominator);
  clock_.SetVblankAlarm(at, [this, vblank] { CaptureVblank(vblank); });
}

void VblankCapture::CaptureVblank(std::uint64_t vblank) {
  // Flips are queued earliest first, so this drains every flip due by this vblank and the last one
  // wins: flips for vblanks 5 and 6, drained at 6, leave 6's surface. With no new flip, shown_
  // keeps the earlier surface and it is captured again.
  while (!flips_.empty() && flips_.front().first <= vblank) {
    shown_ = flips_.front().second;
    flips_.pop_front();
  }
  record_.VblankReached(vblank, shown_ != nullptr);
  if (shown_ != nullptr) {
    const std::string path = VblankCapturePath(dir_, vblank);
    std::string error;
    gpu::SurfaceView view;
    // The look-up runs the GPU work due by now, which is this vblank's time.
    if (!gpu::LookUpSurface(shown_, &view)) {
      error = "the surface no longer exists";
    } else if (PrepareCaptureDir(dir_, &error) && CapturePng(path, view, &error, PngEffort::Fast)) {
      // On success any text left in error is dropped; on failure it keeps the reason
      // PrepareCaptureDir or CapturePng gave.
      error.clear();
    }
    if (!error.empty()) record_.OutputFailure(path + ": cannot write the capture: " + error);
  }
  // One alarm is armed at a time, each from the one before; range_.last is included.
  if (vblank < range_.last) ArmFor(vblank + 1);
}

}  // namespace sim::driver
