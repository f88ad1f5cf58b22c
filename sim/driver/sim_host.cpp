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
#include "sim/trace.h"

namespace sim::driver {
namespace {

constexpr std::uint32_t kResourceStateCommon = 0;

// Numbers go through as they are, Hex32 is formatted from the low 32 bits, and Bool is true for
// any nonzero number. Null, and a kind outside the switch, give JSON null.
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

// The base is given the trace's enabled flag. vblanks_ is built from the clock, the record and the
// capture settings in parts.
SimHost::SimHost(const SimHostParts& parts)
    : DriverHost(parts.trace.EnabledFlag()),
      parts_(parts),
      vblanks_(parts.clock, parts.record, parts.captureDir, parts.captureVblanks) {}

// Static so it can be passed as a plain callback. host is the SimHost that CaptureFrame passes to
// AfterQueuedWork, and it must still exist when the queued work completes.
void SimHost::CaptureShown(void* host, std::uint64_t frame, HANDLE shared) {
  const SimHostParts& parts = static_cast<SimHost*>(host)->parts_;
  const std::string path = parts.captureDir + "/frame-" + std::to_string(frame) + ".png";
  // Recorded as reached before the write is tried, so the frame counts even when writing fails.
  parts.record.CaptureReached(frame);
  std::string error;
  gpu::SurfaceView view;
  // A surface dropped before the queued work completes is reported like a failed write.
  if (!gpu::LookUpSurface(shared, &view)) {
    error = "the surface no longer exists";
  } else if (PrepareCaptureDir(parts.captureDir, &error) && CapturePng(path, view, &error)) {
    return;
  }
  // Asked for on dmsim's command line, so its failure is dmsim's to report.
  parts.record.OutputFailure(path + ": cannot write the capture: " + error);
}

void SimHost::BeforeCall() { parts_.console.Poll(); }

void SimHost::AfterPresent(std::uint64_t presentCall) { parts_.console.AfterPresent(presentCall); }

std::int64_t SimHost::NowNs() { return parts_.clock.PeekNs(); }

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

// A surface the GPU no longer knows answers No, the same as a surface in any state other than
// common.
Answer SimHost::SurfaceIsCommon(HostObject shared) {
  std::uint32_t state = 0;
  if (!gpu::LookUpSurfaceState(shared, &state)) return Answer::No;
  return state == kResourceStateCommon ? Answer::Yes : Answer::No;
}

// Creation can fail; a null event is returned unmarked.
HostObject SimHost::MakePresentWaitable() {
  HANDLE event = parts_.kernel.CreateEvent(false, false, "present waitable");
  if (event != nullptr) parts_.kernel.MarkPresentWaitable(event);
  return event;
}

void SimHost::SignalWaitable(HostObject waitable) { parts_.kernel.SetEvent(waitable); }

void SimHost::SignalWaitableAt(HostObject waitable, std::int64_t tNs) {
  parts_.kernel.ScheduleEvent(waitable, tNs);
}

std::int64_t SimHost::QueueWorkEndsNs(HostObject queue) {
  return gpu::QueueIdleAtNs(static_cast<ID3D12CommandQueue*>(queue));
}

void SimHost::CaptureFrame(std::uint64_t frame, HostObject queue, HostObject shared) {
  const std::vector<std::uint64_t>& listed = parts_.captureFrames;
  // Nothing is captured when the capture directory is empty or the frame is not listed.
  if (parts_.captureDir.empty() || std::find(listed.begin(), listed.end(), frame) == listed.end()) {
    return;
  }
  gpu::AfterQueuedWork(static_cast<ID3D12CommandQueue*>(queue), &CaptureShown, this, frame, shared);
}

void SimHost::ScanoutModeSet(std::size_t display, std::int64_t originNs, Rate scanout) {
  vblanks_.ModeSet(display, originNs, scanout);
}

void SimHost::ScanoutFlip(std::size_t display, std::uint64_t vblank, HostObject shared) {
  vblanks_.Flip(display, vblank, shared);
}

void SimHost::ScanoutReleased(std::size_t display) { vblanks_.Released(display); }

void SimHost::Trace(const TraceEvent& event) {
  nlohmann::json fields = nlohmann::json::object();
  // Fields are added in event order, so a repeated key keeps its last value.
  for (std::size_t i = 0; i < event.fieldCount; ++i) {
    fields[event.fields[i].key] = FieldValue(event.fields[i]);
  }
  // Events that carry a time are stamped with it; the rest go through Emit.
  if (event.atNs) {
    parts_.trace.EmitAt(event.name, std::move(fields), *event.atNs);
  } else {
    parts_.trace.Emit(event.name, std::move(fields));
  }
}

// The surfaces are the driver's: they go with the display, so that a sweep
// holds no more than one case's. Their handles stay open, as the driver
// leaves them.
void SimHost::SurfaceReleased(HostObject shared) { gpu::DropSharedSurface(shared); }

// Surface ids start here, matching DriverState's starting nextSurfaceId.
std::uint32_t SimHost::FirstSurfaceId() const { return 0x1001; }

}  // namespace sim::driver
