// The driver model's host on the simulated machine. The model's HostObjects
// are the simulator's own pointers and handles, passed through untouched.
#include "sim/driver/sim_host.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "sim/capture.h"
#include "sim/clock.h"
#include "sim/console.h"
#include "sim/d3d12/sim_gpu.h"
#include "sim/kernel.h"
#include "sim/machine.h"
#include "sim/trace.h"

namespace sim::driver {
namespace {

constexpr std::uint32_t kResourceStateCommon = 0;

bool CaptureListed(const Machine& machine, std::uint64_t frame) {
  const MachineOptions& options = machine.options();
  if (options.captureDir.empty()) return false;
  return std::find(options.captureFrames.begin(), options.captureFrames.end(), frame) !=
         options.captureFrames.end();
}

// Writes the surface behind shared as frame's PNG. Runs in queue order, once
// the work submitted before the present has drawn it.
// Called back by the GPU runtime's queue, outside any call of the driver's.
void CaptureShown(std::uint64_t frame, HANDLE shared) {
  Machine& machine = CurrentMachine();
  const std::string path =
      machine.options().captureDir + "/frame-" + std::to_string(frame) + ".png";
  machine.record.CaptureReached(frame);
  std::string error;
  gpu::SurfaceView view;
  if (!gpu::LookUpSurface(shared, &view)) {
    error = "the surface no longer exists";
  } else if (PrepareCaptureDir(machine.options().captureDir, &error) &&
             CapturePng(path, view, &error)) {
    return;
  }
  // Asked for on dmsim's command line, so its failure is dmsim's to report.
  machine.record.OutputFailure(path + ": cannot write the capture: " + error);
}

nlohmann::json FieldValue(const TraceField& field) {
  switch (field.kind) {
    case TraceField::Kind::Signed:
      return field.number;
    case TraceField::Kind::Unsigned:
      return field.unsignedNumber;
    case TraceField::Kind::Hex32:
      return TraceHex(static_cast<std::uint32_t>(field.unsignedNumber));
    case TraceField::Kind::Text:
      return field.text;
    case TraceField::Kind::Bool:
      return field.number != 0;
    case TraceField::Kind::Null:
      break;
  }
  return nullptr;
}

}  // namespace

SimHost::SimHost(Machine& machine) : DriverHost(machine.trace.EnabledFlag()), machine_(machine) {}

void SimHost::BeforeCall() { machine_.console.Poll(); }

void SimHost::AfterPresent(std::uint64_t presentCall) {
  machine_.console.AfterPresent(presentCall);
}

std::int64_t SimHost::NowNs() { return machine_.clock.PeekNs(); }

bool SimHost::IsDevice(HostObject device) {
  return gpu::IsDevice(static_cast<ID3D12Device*>(device));
}

bool SimHost::IsQueue(HostObject queue) {
  return gpu::IsQueue(static_cast<ID3D12CommandQueue*>(queue));
}

bool SimHost::IsCommandList(HostObject list) {
  return gpu::IsCommandList(static_cast<ID3D12GraphicsCommandList*>(list));
}

HostObject SimHost::MakeAdapter() { return gpu::CreateAdapter(); }

HostObject SimHost::MakeSurface(HostObject device, std::uint32_t width, std::uint32_t height,
                                std::uint32_t format) {
  return gpu::CreateSharedSurface(static_cast<ID3D12Device*>(device), width, height, format);
}

Answer SimHost::SurfaceIsCommon(HostObject shared) {
  gpu::SurfaceView view;
  if (!gpu::LookUpSurface(shared, &view)) return Answer::No;
  return view.state == kResourceStateCommon ? Answer::Yes : Answer::No;
}

HostObject SimHost::MakePresentWaitable() {
  HANDLE event = machine_.kernel.CreateEvent(false, false, "present waitable");
  if (event != nullptr) machine_.kernel.MarkPresentWaitable(event);
  return event;
}

void SimHost::SignalWaitable(HostObject waitable) { machine_.kernel.SetEvent(waitable); }

void SimHost::SignalWaitableAt(HostObject waitable, std::int64_t tNs) {
  machine_.kernel.ScheduleEvent(waitable, tNs);
}

std::int64_t SimHost::QueueWorkEndsNs(HostObject queue) {
  return gpu::QueueIdleAtNs(static_cast<ID3D12CommandQueue*>(queue));
}

void SimHost::CaptureFrame(std::uint64_t frame, HostObject queue, HostObject shared) {
  if (!CaptureListed(machine_, frame)) return;
  gpu::AfterQueuedWork(static_cast<ID3D12CommandQueue*>(queue), &CaptureShown, frame, shared);
}

void SimHost::Trace(const TraceEvent& event) {
  nlohmann::json fields = nlohmann::json::object();
  for (std::size_t i = 0; i < event.fieldCount; ++i) {
    fields[event.fields[i].key] = FieldValue(event.fields[i]);
  }
  if (event.atNs) {
    machine_.trace.EmitAt(event.name, std::move(fields), *event.atNs);
  } else {
    machine_.trace.Emit(event.name, std::move(fields));
  }
}

// The simulated runtime keeps a surface alive for as long as its shared
// handle is, which the program owns: nothing to drop.
void SimHost::SurfaceReleased(HostObject /*shared*/) {}

std::uint32_t SimHost::FirstSurfaceId() const { return 0x1001; }

}  // namespace sim::driver
