// Reference counts, the Release trace and the end-of-run accounting.
#include "tests/unit/sim_d3d12_fixture.h"

namespace simtest {
namespace {

// Reads back the events the fixture records, so tests can check the order and counts of releases
// and what remains held.
class RefsTest : public GpuTest {
 protected:
  // The object name and count remaining for each recorded Release, in call order.
  static std::vector<std::pair<std::string, int>> Releases() {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& e : Events("Release")) {
      out.emplace_back(e["object"].get<std::string>(), e["refs"].get<int>());
    }
    return out;
  }
  // Names from "held" events, which ReportHeld emits. Each must be of kind "interface".
  static std::vector<std::string> Held() {
    std::vector<std::string> out;
    for (const auto& e : Events("held")) {
      EXPECT_EQ(e["kind"], "interface");
      out.push_back(e["what"].get<std::string>());
    }
    return out;
  }
};

TEST_F(RefsTest, ReleaseChainIsTracedWithNamesAndCounts) {
  // Each fixture object starts with one reference held by the program.
  EXPECT_EQ(dev->AddRef(), 2u);
  EXPECT_EQ(dev->Release(), 1u);
  EXPECT_EQ(heap->Release(), 0u);
  EXPECT_EQ(fence->Release(), 0u);
  EXPECT_EQ(list->Release(), 0u);
  EXPECT_EQ(alloc->Release(), 0u);
  EXPECT_EQ(queue->Release(), 0u);
  EXPECT_EQ(dev->Release(), 0u);
  EXPECT_EQ(adapter->Release(), 0u);
  using R = std::vector<std::pair<std::string, int>>;
  // Names are the interface plus a per-type serial number. The trace must follow the call order
  // exactly.
  EXPECT_EQ(Releases(), (R{{"ID3D12Device#1", 1},
                           {"ID3D12DescriptorHeap#1", 0},
                           {"ID3D12Fence#1", 0},
                           {"ID3D12GraphicsCommandList#1", 0},
                           {"ID3D12CommandAllocator#1", 0},
                           {"ID3D12CommandQueue#1", 0},
                           {"ID3D12Device#1", 0},
                           {"IDXGIAdapter#1", 0}}));
  fixture::Machine().gpu().ReportHeld();
  EXPECT_TRUE(Held().empty());
  // After its last release, dev no longer counts as a device.
  EXPECT_FALSE(sim::gpu::IsDevice(dev));
  EXPECT_TRUE(fixture::Machine().record.Validations().empty());
}

TEST_F(RefsTest, InternalReferencesKeepObjectsAliveButAreNotThePrograms) {
  // The program lets go of the device and allocator first; the queue and the
  // list still need them.
  EXPECT_EQ(dev->Release(), 0u);
  EXPECT_EQ(alloc->Release(), 0u);
  // The device's program count is 0 but it still exists, because the queue holds it.
  EXPECT_TRUE(sim::gpu::IsDevice(dev));
  Begin();  // uses nothing but the list now
  fixture::Machine().gpu().ReportHeld();
  std::vector<std::string> held = Held();
  // Lists only what the program still holds. The device and allocator are absent though still
  // alive.
  EXPECT_EQ(held, (std::vector<std::string>{"IDXGIAdapter#1", "ID3D12CommandQueue#1",
                                            "ID3D12GraphicsCommandList#1", "ID3D12Fence#1",
                                            "ID3D12DescriptorHeap#1"}));
}

TEST_F(RefsTest, QueryInterfaceCountsAndRefusesOtherInterfaces) {
  // Set to a non-null value so the failed query below must clear it.
  void* p = reinterpret_cast<void*>(8);
  EXPECT_EQ(queue->QueryInterface(ID3D12Fence::kIid, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  // A successful query adds a reference, which is why the Releases below return 1.
  ASSERT_EQ(queue->QueryInterface(IUnknown::kIid, &p), S_OK);
  EXPECT_EQ(p, static_cast<void*>(queue));
  ASSERT_EQ(list->QueryInterface(ID3D12CommandList::kIid, &p), S_OK);
  EXPECT_EQ(static_cast<ID3D12CommandList*>(p)->GetType(), D3D12_COMMAND_LIST_TYPE_DIRECT);
  EXPECT_EQ(queue->Release(), 1u);
  EXPECT_EQ(list->Release(), 1u);
  // A null out-pointer is refused with E_POINTER.
  EXPECT_EQ(queue->QueryInterface(IUnknown::kIid, nullptr), E_POINTER);
}

TEST_F(RefsTest, EveryOpenedSurfaceIsItsOwnObject) {
  HANDLE shared = sim::gpu::CreateSharedSurface(dev, 8, 8, DXGI_FORMAT_B8G8R8A8_TYPELESS);
  ID3D12Resource* a = nullptr;
  ID3D12Resource* b = nullptr;
  // Each open makes a new object with its own serial: a is #1, b is #2, and the upload buffer is
  // #3.
  ASSERT_EQ(dev->OpenSharedHandle(shared, IID_PPV_ARGS(&a)), S_OK);
  ASSERT_EQ(dev->OpenSharedHandle(shared, IID_PPV_ARGS(&b)), S_OK);
  ID3D12Resource* upload = MakeUpload(256);
  EXPECT_EQ(upload->Release(), 0u);
  EXPECT_EQ(a->Release(), 0u);
  fixture::Machine().gpu().ReportHeld();
  auto releases = Releases();
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0].first, "ID3D12Resource#3");
  EXPECT_EQ(releases[1].first, "ID3D12Resource#1");
  std::vector<std::string> held = Held();
  // b is still held and appears last.
  EXPECT_EQ(held.back(), "ID3D12Resource#2");
  // The surface outlives the objects that opened it.
  sim::gpu::SurfaceView v;
  EXPECT_EQ(b->Release(), 0u);
  // The surface remains after every object opened on it is released.
  EXPECT_TRUE(sim::gpu::LookUpSurface(shared, &v));
  EXPECT_EQ(v.width, 8u);
}

TEST_F(RefsTest, TheAdapterIsOneObjectWhileTheProgramHoldsIt) {
  // Returns the same adapter while it is alive and adds a reference.
  IDXGIAdapter* again = sim::gpu::CreateAdapter();
  EXPECT_EQ(again, adapter);
  EXPECT_EQ(again->Release(), 1u);
  // The device holds it internally; the program's last release ends its count.
  EXPECT_EQ(adapter->Release(), 0u);
  // Still alive behind the device, so the same object comes back.
  IDXGIAdapter* fresh = sim::gpu::CreateAdapter();
  EXPECT_EQ(fresh, adapter);  // still alive behind the device, so the same object
  EXPECT_EQ(fresh->Release(), 0u);
  auto releases = Releases();
  // again, adapter and fresh, each released once.
  ASSERT_EQ(releases.size(), 3u);
  EXPECT_EQ(releases[2].first, "IDXGIAdapter#1");
}

TEST_F(RefsTest, WorkInFlightKeepsAReleasedResourceAlive) {
  HANDLE shared = nullptr;
  const float c[4] = {1, 0, 0, 1};
  // The clear is submitted but has not yet run on the simulated clock.
  ID3D12Resource* r = SubmitSharedSurfaceClear(&shared, 4, 4, c);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Release(), 0u);
  EXPECT_EQ(list->Release(), 0u);
  list = nullptr;
  // Moves time to when the queue goes idle, so the clear completes after the program has released
  // the resource.
  fixture::Machine().clock.AdvanceTo(sim::gpu::QueueIdleAtNs(queue));
  sim::gpu::SurfaceView v;
  ASSERT_TRUE(sim::gpu::LookUpSurface(shared, &v));
  EXPECT_EQ(v.pixels[0], 255);
  // 4 is D3D12_RESOURCE_STATE_RENDER_TARGET's value.
  EXPECT_EQ(v.state, 4u);
  fixture::Machine().gpu().ReportHeld();
  // No resource may remain held by the program once the work has finished.
  for (const std::string& h : Held()) EXPECT_EQ(h.find("ID3D12Resource"), std::string::npos);
}

TEST_F(RefsTest, OverReleaseOfAnObjectStillInUseIsReported) {
  // The queue still holds the device internally, so the object exists and
  // the program's extra Release can be caught instead of freeing it.
  EXPECT_EQ(dev->Release(), 0u);
  // The second Release returns 0 and is recorded as a validation message instead of freeing the
  // device.
  EXPECT_EQ(dev->Release(), 0u);
  ASSERT_EQ(fixture::Machine().record.Validations().size(), 1u);
  EXPECT_EQ(fixture::Machine().record.Validations()[0],
            "ID3D12Device#1: Release called without a reference held by the program");
  EXPECT_TRUE(sim::gpu::IsDevice(dev));
  // The queue keeps working, because the device it holds still exists.
  EXPECT_EQ(queue->Signal(fence, 1), S_OK);
}

}  // namespace
}  // namespace simtest
