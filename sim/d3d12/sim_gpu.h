// What the rest of the simulated machine needs from the software Direct3D 12
// runtime: an adapter for the driver to hand out, shared surfaces created on an
// acquired device, and a look at a surface's state and pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace sim {
class Clock;
class Kernel;
class Trace;
class Validations;
struct GpuScenario;
}  // namespace sim

namespace sim::gpu {

// A new adapter reference for the program (it releases it).
IDXGIAdapter* CreateAdapter();

// Whether these are objects of the simulated runtime.
bool IsDevice(ID3D12Device* device);
bool IsQueue(ID3D12CommandQueue* queue);
bool IsCommandList(ID3D12GraphicsCommandList* list);

// A 2-D render-target texture of w x h in format, shared on device. Returns the
// shared handle that OpenSharedHandle on that device accepts, or null.
HANDLE CreateSharedSurface(ID3D12Device* device, std::uint32_t width, std::uint32_t height,
                           std::uint32_t format);

struct SurfaceView {
  const std::uint8_t* pixels = nullptr;  // row 0 first
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t rowPitch = 0;  // bytes
  std::uint32_t format = 0;    // DXGI format number
  std::uint32_t state = 0;     // tracked D3D12_RESOURCE_STATES of subresource 0
};
// The surface behind a shared handle; false for a handle that is not one.
// Its pixels are the work completed so far, painted now if it was kept.
bool LookUpSurface(HANDLE shared, SurfaceView* out);
// The tracked state of the surface's subresource 0, without its pixels (so
// nothing is painted); false for a handle that is not one.
bool LookUpSurfaceState(HANDLE shared, std::uint32_t* state);
// The driver lets go of a surface (its display was released): its memory goes
// once no resource opened from it holds it, and the handle opens nothing more.
// The handle itself stays open, as the driver leaves it.
void DropSharedSurface(HANDLE shared);

// Time at which all work submitted to queue so far has completed.
std::int64_t QueueIdleAtNs(ID3D12CommandQueue* queue);

// Calls fn(context, arg, handle) in queue order, once the work submitted to
// queue so far has run: at once when it has (or when queue is not one of ours).
using QueuedWorkDone = void (*)(void* context, std::uint64_t arg, HANDLE handle);
void AfterQueuedWork(ID3D12CommandQueue* queue, QueuedWorkDone fn, void* context, std::uint64_t arg,
                     HANDLE handle);

// Whether method names a call that gpu.failures can force ("Interface::Method"
// as the program calls it, or "D3D12CreateDevice").
bool IsKnownMethod(const std::string& method);

// Runs the work still queued when the program has ended, as the GPU would go
// on to, so that the objections to it are recorded too. Moves no clock.
void FinishPendingWork();

namespace detail {
struct RuntimeState;
}

// What the runtime uses of the machine: the clock its queues' timelines run
// on, the trace, the kernel's events that fences signal and shared handles
// are made in, the validations and the scenario's gpu section; paintEagerly
// paints every clear when its batch completes rather than when its pixels
// are read (the same bytes, at the cost of painting frames nobody sees).
struct RuntimeParts {
  Clock& clock;
  Trace& trace;
  Kernel& kernel;
  Validations& validations;
  const GpuScenario& scenario;
  bool paintEagerly = false;
};

// The runtime as a part of the machine: every object the program made on it.
// Dropping it destroys them all, whatever the program still holds. At most one
// exists at a time (one machine runs at a time); the functions above and the
// methods of its objects act on it.
class Runtime {
 public:
  explicit Runtime(const RuntimeParts& parts);
  ~Runtime();

  // Destroys every object, whatever the program still holds. The objects find
  // their runtime as the one that exists, so the machine calls this while the
  // runtime still does.
  void DestroyObjects();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Held events for every interface the program still holds.
  void ReportHeld();

  detail::RuntimeState& state() { return *state_; }

 private:
  std::unique_ptr<detail::RuntimeState> state_;
};

}  // namespace sim::gpu
