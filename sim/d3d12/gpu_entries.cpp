// The runtime's entry points: D3D12CreateDevice, and the look-up of the
// running machine's runtime that the methods of its objects (the program's
// calls through their interfaces) make.
#include "platform/platform.h"
#include "sim/d3d12/gpu_internal.h"
#include "sim/d3d12/sim_gpu.h"
#include "sim/machine.h"

namespace sim::gpu::detail {

RuntimeState& Running() { return sim::CurrentMachine().gpu().state(); }

}  // namespace sim::gpu::detail

HRESULT WINAPI D3D12CreateDevice(IUnknown* pAdapter, D3D_FEATURE_LEVEL MinimumFeatureLevel,
                                 REFIID riid, void** ppDevice) {
  return sim::gpu::detail::CreateDevice(pAdapter, MinimumFeatureLevel, riid, ppDevice);
}
