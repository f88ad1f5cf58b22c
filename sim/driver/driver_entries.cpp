// The driver library's export, nvapi_QueryInterface, and the entry points it
// hands out: each passes the caller's arguments to the running machine's
// driver model, whose host is the simulated machine.
#include <cstdint>

#include "drivermodel/driver_model.h"
#include "sim/driver/sim_driver.h"
#include "sim/machine.h"

// The caller's record types, by name only: the entry points must have exactly
// the types the caller calls them through, while the records themselves are
// read and written by byte offset, never through a layout of the caller's.
struct DirectModeDisplay;
struct DirectModeDisplayMode;

namespace sim::driver {
namespace {

// The entry points' one look-up of the running machine.
DriverModel& Model() { return CurrentMachine().driver().model(); }

// The entry points, with exactly the arguments of the driver's contract:
// numbers unsigned 32-bit, pointers and handles 64-bit, a signed 32-bit status.

std::int32_t Initialize() { return Model().Initialize(); }

std::int32_t EnableDirectMode(std::uint32_t vendor, std::uint32_t flags) {
  return Model().EnableDirectMode(vendor, flags);
}

std::int32_t EnumerateDirectModeDisplays(std::uint32_t vendor, std::uint32_t* count,
                                         DirectModeDisplay* records, std::uint32_t kind) {
  return Model().EnumerateDirectModeDisplays(vendor, count, records, kind);
}

std::int32_t DirectModeGetDisplayModes(DirectModeDisplay* display, std::uint32_t* count,
                                       DirectModeDisplayMode* records, std::uint32_t flags) {
  return Model().DirectModeGetDisplayModes(display, count, records, flags);
}

std::int32_t GetPhysicalGpuFromDisplayId(std::uint32_t displayId, void** gpu) {
  return Model().GetPhysicalGpuFromDisplayId(displayId, gpu);
}

std::int32_t GetIDXGIAdapter(void* gpu, IDXGIAdapter** adapter) {
  HostObject made = nullptr;
  const std::int32_t status = Model().GetIDXGIAdapter(gpu, adapter != nullptr ? &made : nullptr);
  if (made != nullptr) *adapter = static_cast<IDXGIAdapter*>(made);
  return status;
}

std::int32_t AcquireDirectModeDisplay(std::uint32_t vendor, ID3D12Device* device,
                                      DirectModeDisplay* display) {
  return Model().AcquireDirectModeDisplay(vendor, device, display);
}

std::int32_t CreateSurface(DirectModeDisplay* display, DirectModeDisplayMode* mode,
                           std::uint32_t* surfaceId, HANDLE* shared) {
  return Model().CreateSurface(display, mode, surfaceId, shared);
}

std::int32_t SetDisplayMode(DirectModeDisplay* display, DirectModeDisplayMode* mode) {
  return Model().SetDisplayMode(display, mode);
}

std::int32_t DisplayControl(DirectModeDisplay* display, std::uint32_t command) {
  return Model().DisplayControl(display, command);
}

std::int32_t GetPresentWaitableObject(DirectModeDisplay* display, HANDLE* waitable) {
  return Model().GetPresentWaitableObject(display, waitable);
}

std::int32_t Present12(DirectModeDisplay* display, std::uint32_t surfaceId, std::uint32_t flags,
                       ID3D12CommandQueue* queue, ID3D12GraphicsCommandList* list) {
  return Model().Present12(display, surfaceId, flags, queue, list);
}

std::int32_t ReleaseDirectModeDisplay(std::uint32_t vendor, DirectModeDisplay* display) {
  return Model().ReleaseDirectModeDisplay(vendor, display);
}

// The hooks around every call the caller makes through the interface; they
// return nothing, their callers expect nothing.
void EnterHook(std::uint32_t id, std::uint64_t* context) {
  const std::uint64_t value = Model().EnterHook(id);
  if (context != nullptr) *context = value;
}

void LeaveHook(std::uint32_t id, std::uint64_t context, std::int32_t status) {
  Model().LeaveHook(id, context, status);
}

void* QueryInterface(std::uint32_t id) {
  static void* const kEntries[kOpCount] = {DMSIM_DRIVER_OPERATIONS(DMSIM_DRIVER_ENTRY)};
  return ExportedAddress(Model().Query(id), kEntries, reinterpret_cast<void*>(&EnterHook),
                         reinterpret_cast<void*>(&LeaveHook));
}

}  // namespace

// Through void(*)(), the one function type a cast to any other is sanctioned
// from, as GetProcAddress's callers cast back.
FARPROC QueryInterfaceExport() {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&QueryInterface));
}

}  // namespace sim::driver
