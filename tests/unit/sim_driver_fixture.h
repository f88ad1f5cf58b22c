// Shared set-up for the simulated driver's unit tests: a virtual-time machine,
// the entry points fetched through the library's export, and hand-built byte
// records laid out as the driver lays them out (not through any declaration of
// the program's).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../support/machine_fixture.h"
#include "app/d3d12_desc.h"
#include "drivermodel/operations.h"
#include "platform/platform.h"
#include "scenario/scenario.h"
#include "sim/clock.h"
#include "sim/d3d12/sim_gpu.h"
#include "sim/driver/sim_driver.h"
#include "sim/machine.h"
#include "sim/trace.h"
#include "tests/driver_cases/entry_types.h"

namespace dmtest {

namespace id {
// From the driver's one operation table, under the names the tests use.
using sim::driver::Op;
using sim::driver::OpFunctionId;
// Gives the driver's unit tests one way in: each entry point is looked up by function ID through
// the library's single query export and cast to its function type. Records handed to the driver
// are raw byte arrays filled at fixed offsets, so a test can set any field, including the version
// and DSC words, on its own. DriverTest installs scenarios on a machine forced to virtual time.
// GpuObjects makes a D3D12 device on the adapter the driver returns and runs barriers on it,
// moving the virtual clock to the queue's idle time.
inline constexpr std::uint32_t kInitialize = OpFunctionId(Op::Initialize);
inline constexpr std::uint32_t kEnterHook = sim::driver::kEnterHookId;
inline constexpr std::uint32_t kLeaveHook = sim::driver::kLeaveHookId;
inline constexpr std::uint32_t kEnableDirectMode = OpFunctionId(Op::EnableDirectMode);
inline constexpr std::uint32_t kEnumerate = OpFunctionId(Op::EnumerateDirectModeDisplays);
inline constexpr std::uint32_t kGetModes = OpFunctionId(Op::DirectModeGetDisplayModes);
inline constexpr std::uint32_t kGetGpu = OpFunctionId(Op::GetPhysicalGpuFromDisplayId);
inline constexpr std::uint32_t kGetAdapter = OpFunctionId(Op::GetIDXGIAdapter);
inline constexpr std::uint32_t kAcquire = OpFunctionId(Op::AcquireDirectModeDisplay);
inline constexpr std::uint32_t kCreateSurface = OpFunctionId(Op::CreateSurface);
inline constexpr std::uint32_t kSetDisplayMode = OpFunctionId(Op::SetDisplayMode);
inline constexpr std::uint32_t kDisplayControl = OpFunctionId(Op::DisplayControl);
inline constexpr std::uint32_t kGetWaitable = OpFunctionId(Op::GetPresentWaitableObject);
inline constexpr std::uint32_t kPresent12 = OpFunctionId(Op::Present12);
inline constexpr std::uint32_t kRelease = OpFunctionId(Op::ReleaseDirectModeDisplay);
}  // namespace id

using namespace driver_entries;  // the entries' function types

inline constexpr std::uint32_t kVendor = 9993;
// Written into bytes 0..3 of every ModeRecord by its constructors; Version() overwrites it so a
// test can pass another value.
inline constexpr std::uint32_t kModeVersion = 0x00020030u;

// The export is converted to a plain function-pointer type first and then to the query signature
// taking one ID; the result is whatever the driver returns for that ID.
inline void* Query(std::uint32_t functionId) {
  using QueryFn = void* (*)(std::uint32_t);
  const auto query =
      reinterpret_cast<QueryFn>(reinterpret_cast<void (*)()>(sim::driver::QueryInterfaceExport()));
  return query(functionId);
}

// EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning void;
// on a failed lookup the ID is printed in hex and the test goes on.
template <class Fn>
Fn Entry(std::uint32_t functionId) {
  void* entry = Query(functionId);
  EXPECT_NE(entry, nullptr) << std::hex << functionId;
  return reinterpret_cast<Fn>(entry);
}

// memcpy lets offsets be unaligned; words are read and written in host byte order.
inline std::uint32_t Get32(const unsigned char* bytes, std::size_t offset) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes + offset, 4);
  return v;
}
inline void Put32(unsigned char* bytes, std::size_t offset, std::uint32_t v) {
  std::memcpy(bytes + offset, &v, 4);
}

// Sixteen zeroed bytes with the display ID in the first word; the default ID is the one
// GpuObjects::Create asks for.
struct DisplayRecord {
  std::array<unsigned char, 16> bytes{};
  explicit DisplayRecord(std::uint32_t displayId = 0x80061001u) {
    Put32(bytes.data(), 0, displayId);
  }
  void* get() { return bytes.data(); }
};

// Layout: word 0 version, 4 width, 8 height, 12 and 16 refresh numerator and denominator, 20
// format, 24..31 left zero, 32..47 the four DSC words. For example, ModeRecord(2160, 1200, 90000,
// 1000, 22) describes 2160x1200 at 90 Hz.
struct ModeRecord {
  std::array<unsigned char, 48> bytes{};
  ModeRecord() { Put32(bytes.data(), 0, kModeVersion); }
  ModeRecord(std::uint32_t width, std::uint32_t height, std::uint32_t num, std::uint32_t den,
             std::uint32_t format)
      : ModeRecord() {
    Put32(bytes.data(), 4, width);
    Put32(bytes.data(), 8, height);
    Put32(bytes.data(), 12, num);
    Put32(bytes.data(), 16, den);
    Put32(bytes.data(), 20, format);
  }
  // Signed values are stored by bit pattern, so -1 becomes 0xFFFFFFFF; it returns *this so calls
  // can chain after construction.
  ModeRecord& Dsc(std::int32_t mode, std::int32_t ver, std::int32_t slices, std::uint32_t bpp) {
    Put32(bytes.data(), 32, static_cast<std::uint32_t>(mode));
    Put32(bytes.data(), 36, static_cast<std::uint32_t>(ver));
    Put32(bytes.data(), 40, static_cast<std::uint32_t>(slices));
    Put32(bytes.data(), 44, bpp);
    return *this;
  }
  ModeRecord& Version(std::uint32_t v) {
    Put32(bytes.data(), 0, v);
    return *this;
  }
  void* get() { return bytes.data(); }
};

inline sim::ModeSpec Mode(std::uint32_t w, std::uint32_t h, std::uint32_t num, std::uint32_t den,
                          std::uint32_t format = 22) {
  sim::ModeSpec m;
  m.width = w;
  m.height = h;
  m.refreshNumerator = num;
  m.refreshDenominator = den;
  m.format = format;
  return m;
}

inline sim::DisplaySpec Display(std::uint32_t displayId, std::vector<sim::ModeSpec> modes,
                                bool enabled = true) {
  sim::DisplaySpec d;
  d.displayId = displayId;
  d.enabled = enabled;
  d.modes = std::move(modes);
  return d;
}

// The device, queue and command list a caller of the driver works with.
struct GpuObjects {
  ID3D12Device* device = nullptr;
  ID3D12CommandQueue* queue = nullptr;
  ID3D12CommandAllocator* allocator = nullptr;
  ID3D12GraphicsCommandList* list = nullptr;

  GpuObjects() = default;
  GpuObjects(const GpuObjects&) = delete;
  GpuObjects& operator=(const GpuObjects&) = delete;
  // Releases run in reverse order of creation and skip null pointers, so an object whose Create
  // stopped early still cleans up.
  ~GpuObjects() {
    if (list != nullptr) list->Release();
    if (allocator != nullptr) allocator->Release();
    if (queue != nullptr) queue->Release();
    if (device != nullptr) device->Release();
  }

  // On the adapter the driver hands out, with a list that is closed.
  void Create() {
    void* gpu = nullptr;
    ASSERT_EQ(Entry<GetGpuFn>(id::kGetGpu)(0x80061001u, &gpu), 0);
    IDXGIAdapter* adapter = nullptr;
    ASSERT_EQ(Entry<GetAdapterFn>(id::kGetAdapter)(gpu, &adapter), 0);
    const HRESULT created =
        D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device));
    // Released before the check on `created`, so a failed ASSERT that returns early does not keep
    // the adapter.
    adapter->Release();
    ASSERT_EQ(created, S_OK);
    const D3D12_COMMAND_QUEUE_DESC qd = DirectQueueDesc();
    ASSERT_EQ(device->CreateCommandQueue(&qd, IID_PPV_ARGS(&queue)), S_OK);
    ASSERT_EQ(
        device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator)),
        S_OK);
    ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr,
                                        IID_PPV_ARGS(&list)),
              S_OK);
    // Left closed so that Transition can reset the allocator and list at its start.
    ASSERT_EQ(list->Close(), S_OK);
  }

  // Records a transition of the whole resource and runs it on the queue,
  // waiting (in virtual time) until the GPU has done it.
  void Transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES from, D3D12_RESOURCE_STATES to) {
    ASSERT_EQ(allocator->Reset(), S_OK);
    ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
    const D3D12_RESOURCE_BARRIER barrier = TransitionBarrier(resource, from, to);
    list->ResourceBarrier(1, &barrier);
    ASSERT_EQ(list->Close(), S_OK);
    ID3D12CommandList* lists[] = {list};
    queue->ExecuteCommandLists(1, lists);
    fixture::Machine().clock.AdvanceTo(sim::gpu::QueueIdleAtNs(queue));
  }
};

class DriverTest : public ::testing::Test {
 protected:
  void Install(const sim::Scenario& scenario, sim::MachineOptions options = {}) {
    // Virtual time is forced whatever the caller passes, which keeps the clock advance in
    // Transition exact.
    options.time = sim::TimeMode::Virtual;
    fixture::Install(scenario, options);
  }

  // The default machine: one display with 2160x1200 at 90, 120 and 72 Hz.
  void InstallDefault() { Install(sim::DefaultScenario()); }

  // Initialise and enable the vendor, as every run starts.
  void Start() {
    // Initialize comes before EnableDirectMode; each ASSERT ends the test at the first non-zero
    // status.
    ASSERT_EQ(Entry<InitializeFn>(id::kInitialize)(), 0);
    ASSERT_EQ(Entry<EnableFn>(id::kEnableDirectMode)(kVendor, 0), 0);
  }

  static std::vector<nlohmann::json> Events(const std::string& call) {
    return fixture::Events(call);
  }

  // Collects the status of each driver event whose op matches, in trace order; the result is empty
  // when there are none, and at() throws if an event lacks either field.
  static std::vector<std::int32_t> DriverStatuses(const std::string& op) {
    std::vector<std::int32_t> out;
    for (const nlohmann::json& e : Events("driver")) {
      if (e.at("op") == op) out.push_back(e.at("status").get<std::int32_t>());
    }
    return out;
  }
};

}  // namespace dmtest
