/*
 * Keeps the name lists a scenario may cite: the driver's operations taken from its operation table
 * minus Initialize, a fixed set of Direct3D 12 calls that includes each listed interface's
 * QueryInterface, and three Windows functions. Each list is built on its first request into a
 * function-local static and handed out by reference. IsListed checks a name against one of them,
 * and the scenario parser uses these lists to refuse unknown names.
 */
#include "sim/scenario_names.h"

#include <algorithm>

#include "sim/driver/operations.h"

namespace sim::scenario_names {
namespace {

// Fifteen named calls plus one QueryInterface entry for each of the fifteen interfaces, thirty
// names in all.
std::vector<std::string> BuildGpuMethods() {
  std::vector<std::string> names = {
      "D3D12CreateDevice",
      "ID3D12Device::CreateCommandQueue",
      "ID3D12Device::CreateCommandAllocator",
      "ID3D12Device::CreateCommandList",
      "ID3D12Device::CreateDescriptorHeap",
      "ID3D12Device::CreateCommittedResource",
      "ID3D12Device::OpenSharedHandle",
      "ID3D12Device::CreateFence",
      "ID3D12CommandQueue::Signal",
      "ID3D12CommandAllocator::Reset",
      "ID3D12GraphicsCommandList::Close",
      "ID3D12GraphicsCommandList::Reset",
      "ID3D12Fence::SetEventOnCompletion",
      "ID3D12Fence::Signal",
      "ID3D12Resource::Map",
  };
  // QueryInterface through every interface an object of the runtime has.
  for (const char* iface :
       {"IUnknown", "IDXGIObject", "IDXGIAdapter", "ID3D12Object", "ID3D12DeviceChild",
        "ID3D12Pageable", "ID3D12Resource", "ID3D12CommandAllocator", "ID3D12Fence",
        "ID3D12PipelineState", "ID3D12DescriptorHeap", "ID3D12CommandList",
        "ID3D12GraphicsCommandList", "ID3D12CommandQueue", "ID3D12Device"}) {
    names.push_back(std::string(iface) + "::QueryInterface");
  }
  return names;
}

}  // namespace

const std::vector<std::string>& DriverOperations() {
  // From the one operation table; the initialise entry takes no status.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const driver::OpInfo& info : driver::kOperations) {
      // Initialize is left out, so its status cannot be forced through this list.
      if (info.op != driver::Op::Initialize) out.emplace_back(info.name);
    }
    return out;
  }();
  return names;
}

const std::vector<std::string>& GpuMethods() {
  static const std::vector<std::string> names = BuildGpuMethods();
  return names;
}

const std::vector<std::string>& WindowsFailureFunctions() {
  static const std::vector<std::string> names = {"LocalAlloc", "GetSystemDirectoryW",
                                                 "CreateEventA"};
  return names;
}

// Exact, case-sensitive linear search.
bool IsListed(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace sim::scenario_names
