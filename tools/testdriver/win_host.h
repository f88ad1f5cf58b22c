// Windows as the driver model's host: real Direct3D 12 textures and shared
// handles (bridged where the runtime cannot share), a real event as the
// present-waitable, signalled by a timer at the vblank a frame flips at, the
// performance counter as the clock, frames copied back for tests, and the log
// beside the DLL (nvapi64.log) for the entries' lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "drivermodel/driver_model.h"
#include "platform/win/win_platform.h"
#include "tools/testdriver/signal_timer.h"

namespace testdriver {

class WinHost final : public sim::driver::DriverHost {
 public:
  // log: the open log file, or null; the host writes to it but does not own it.
  // captureFrames: the frames to copy back, each to capturePrefix + N + ".raw".
  WinHost(std::FILE* log, std::vector<std::uint64_t> captureFrames, std::wstring capturePrefix);
  ~WinHost() override;

  void BeforeCall() override {}
  void AfterPresent(std::uint64_t /*presentCall*/) override {}
  std::int64_t NowNs() override;
  bool IsDevice(sim::driver::HostObject device) override;
  bool IsQueue(sim::driver::HostObject queue) override;
  bool IsCommandList(sim::driver::HostObject list) override;
  sim::driver::HostObject MakeAdapter() override;
  sim::driver::HostObject MakeSurface(sim::driver::HostObject device, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t format) override;
  sim::driver::Answer SurfaceIsCommon(sim::driver::HostObject shared) override;
  sim::driver::HostObject MakePresentWaitable() override;
  void SignalWaitable(sim::driver::HostObject waitable) override;
  void SignalWaitableAt(sim::driver::HostObject waitable, std::int64_t tNs) override;
  std::int64_t QueueWorkEndsNs(sim::driver::HostObject queue) override;
  void CaptureFrame(std::uint64_t frame, sim::driver::HostObject queue,
                    sim::driver::HostObject shared) override;
  void Trace(const sim::driver::TraceEvent& event) override;
  void SurfaceReleased(sim::driver::HostObject shared) override;
  std::uint32_t FirstSurfaceId() const override { return 1; }

  // Drops every texture still held and closes the waitables: the DLL is being
  // unloaded.
  void ReleaseAll();

  // One line of the log, printf-style.
  void Log(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

  // What the last MakeAdapter / MakeSurface saw, for the entry's log line;
  // cleared by ResetCallRecord at the top of each entry.
  struct CallRecord {
    HRESULT adapterHr = S_OK;
    std::string adapterName;
    HRESULT createHr = S_OK;
    HRESULT shareHr = S_OK;
  };
  const CallRecord& LastCall() const { return last_; }
  void ResetCallRecord() { last_ = CallRecord{}; }

 private:
  struct Held {
    ID3D12Resource* texture = nullptr;
    HANDLE shared = nullptr;  // the texture's, or a stand-in event of ours
    bool bridged = false;     // the stand-in is answered by the bridge
  };
  std::vector<Held>::iterator FindHeld(sim::driver::HostObject shared);
  // Lets go of the texture and its handle, and of the bridge's answer for it.
  void Drop(const Held& held);

  static const bool kTracing;
  std::FILE* log_;
  std::vector<Held> held_;
  std::vector<HANDLE> waitables_;
  CallRecord last_;
  SignalTimer timer_;
  std::vector<std::uint64_t> captureFrames_;
  std::wstring capturePrefix_;
};

}  // namespace testdriver
