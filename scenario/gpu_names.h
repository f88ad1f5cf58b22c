// The names of the runtime's calls that gpu.failures can force: every call
// that returns an HRESULT, in the order of the runtime's Method list, and the
// interfaces QueryInterface can be called through. Plain C++, so that the
// scenario reader checks the same names without the runtime (it also builds
// into the Windows test driver).
#pragma once

#include <array>

namespace sim::gpu {

struct MethodName {
  const char* iface;  // null for a free function
  const char* name;
};

inline constexpr std::array<MethodName, 17> kMethodNames = {{
    {nullptr, "D3D12CreateDevice"},
    {"ID3D12Device", "CreateCommandQueue"},
    {"ID3D12Device", "CreateCommandAllocator"},
    {"ID3D12Device", "CreateCommandList"},
    {"ID3D12Device", "CreateDescriptorHeap"},
    {"ID3D12Device", "CreateCommittedResource"},
    {"ID3D12Device", "OpenSharedHandle"},
    {"ID3D12Device", "CreateFence"},
    {"ID3D12CommandQueue", "Signal"},
    {"ID3D12CommandAllocator", "Reset"},
    {"ID3D12GraphicsCommandList", "Close"},
    {"ID3D12GraphicsCommandList", "Reset"},
    {"ID3D12Fence", "SetEventOnCompletion"},
    {"ID3D12Fence", "Signal"},
    {"ID3D12Resource", "Map"},
    {"ID3D12Device", "CreateQueryHeap"},
    {"ID3D12CommandQueue", "GetTimestampFrequency"},
}};

inline constexpr std::array<const char*, 16> kInterfaceNames = {
    "IUnknown",
    "IDXGIObject",
    "IDXGIAdapter",
    "ID3D12Object",
    "ID3D12DeviceChild",
    "ID3D12Pageable",
    "ID3D12Resource",
    "ID3D12CommandAllocator",
    "ID3D12Fence",
    "ID3D12PipelineState",
    "ID3D12DescriptorHeap",
    "ID3D12CommandList",
    "ID3D12GraphicsCommandList",
    "ID3D12CommandQueue",
    "ID3D12Device",
    "ID3D12QueryHeap",
};

}  // namespace sim::gpu
