// The simulated machine as the driver model's host: the simulator's clock,
// kernel events, Direct3D 12 runtime, console, capture and trace, as the
// machine hands them in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drivermodel/driver_model.h"
#include "sim/clock.h"
#include "sim/console.h"
#include "sim/driver/vblank_capture.h"
#include "sim/kernel.h"
#include "sim/run_record.h"
#include "sim/trace.h"

namespace sim::driver {

// What the host uses of the machine: the clock, the trace, the console (its
// Ctrl-C), the kernel's events for the present-waitable, the run's record and
// the frames and vblanks dmsim captures (into captureDir; none when it is
// empty).
struct SimHostParts {
  Clock& clock;
  Trace& trace;
  Console& console;
  Kernel& kernel;
  RunRecord& record;
  const std::string& captureDir;
  const std::vector<std::uint64_t>& captureFrames;
  const VblankRange& captureVblanks;
};

class SimHost final : public DriverHost {
 public:
  explicit SimHost(const SimHostParts& parts);
  void BeforeCall() override;
  void AfterPresent(std::uint64_t presentCall) override;
  std::int64_t NowNs() override;
  bool IsDevice(HostObject device) override;
  bool IsQueue(HostObject queue) override;
  bool IsCommandList(HostObject list) override;
  HostObject MakeAdapter() override;
  HostObject MakeSurface(HostObject device, std::uint32_t width, std::uint32_t height,
                         std::uint32_t format) override;
  Answer SurfaceIsCommon(HostObject shared) override;
  HostObject MakePresentWaitable() override;
  void SignalWaitable(HostObject waitable) override;
  void SignalWaitableAt(HostObject waitable, std::int64_t tNs) override;
  std::int64_t QueueWorkEndsNs(HostObject queue) override;
  void CaptureFrame(std::uint64_t frame, HostObject queue, HostObject shared) override;
  void ScanoutModeSet(std::size_t display, std::int64_t originNs, Rate scanout) override;
  void ScanoutFlip(std::size_t display, std::uint64_t vblank, HostObject shared) override;
  void ScanoutReleased(std::size_t display) override;
  void Trace(const TraceEvent& event) override;
  void SurfaceReleased(HostObject shared) override;
  std::uint32_t FirstSurfaceId() const override;

 private:
  // Writes the surface behind shared as frame's PNG; called back by the GPU
  // runtime's queue, outside any call of the driver's.
  static void CaptureShown(void* host, std::uint64_t frame, HANDLE shared);

  SimHostParts parts_;
  VblankCapture vblanks_;
};

}  // namespace sim::driver
