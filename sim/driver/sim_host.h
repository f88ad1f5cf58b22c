// The simulated machine as the driver model's host: the simulator's clock,
// kernel events, Direct3D 12 runtime, console, capture and trace.
#pragma once

#include "drivermodel/driver_model.h"

namespace sim {
class Machine;
}

namespace sim::driver {

class SimHost final : public DriverHost {
 public:
  explicit SimHost(Machine& machine);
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
  void Trace(const TraceEvent& event) override;
  void SurfaceReleased(HostObject shared) override;
  std::uint32_t FirstSurfaceId() const override;

 private:
  Machine& machine_;
};

}  // namespace sim::driver
