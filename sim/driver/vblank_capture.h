// dmsim's --capture-vblanks: the picture the display scans out at each vblank
// of a range, as DIR/vblank-VVVVVV.png, counted from the first mode set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "scenario/scenario.h"
#include "sim/clock.h"
#include "sim/machine_options.h"
#include "sim/run_record.h"

namespace sim::driver {

// Follows the first display whose mode is set until it is released. At each
// vblank of the range the clock's vblank alarm stops the clock at the
// vblank's time, and the surface last flipped at or before it is written as
// its bytes are then: the GPU work completed by that time, none after.
class VblankCapture {
 public:
  VblankCapture(Clock& clock, RunRecord& record, const std::string& dir, const VblankRange& range);
  ~VblankCapture();
  VblankCapture(const VblankCapture&) = delete;
  VblankCapture& operator=(const VblankCapture&) = delete;

  void ModeSet(std::size_t display, std::int64_t originNs, Rate scanout);
  void Flip(std::size_t display, std::uint64_t vblank, HANDLE shared);
  void Released(std::size_t display);

 private:
  void ArmFor(std::uint64_t vblank);
  void CaptureVblank(std::uint64_t vblank);

  Clock& clock_;
  RunRecord& record_;
  const std::string& dir_;
  const VblankRange& range_;
  bool following_ = false;  // a mode was set and its display not yet released
  bool ended_ = false;      // the followed display was released
  std::size_t display_ = 0;
  std::int64_t originNs_ = 0;
  Rate scanout_;
  std::deque<std::pair<std::uint64_t, HANDLE>> flips_;  // (vblank, surface), earliest first
  HANDLE shown_ = nullptr;
};

// The file of vblank in dir: six digits at least, so that a shell lists them
// in order.
std::string VblankCapturePath(const std::string& dir, std::uint64_t vblank);

}  // namespace sim::driver
