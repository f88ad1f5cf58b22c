// The runtime's entry point D3D12CreateDevice. The methods of its objects,
// the program's other calls, are entries too: they find the runtime that
// exists (gpu_core.cpp), as its objects exist only while it does.
#include "platform/platform.h"
#include "sim/d3d12/gpu_internal.h"
#include "sim/machine.h"

HRESULT WINAPI D3D12CreateDevice(IUnknown* pAdapter, D3D_FEATURE_LEVEL MinimumFeatureLevel,
                                 REFIID riid, void** ppDevice) {
  // A call with no machine running is refused as every platform call is.
  sim::CurrentMachine();
  return sim::gpu::detail::CreateDevice(pAdapter, MinimumFeatureLevel, riid, ppDevice);
}
