// A simulated machine with the program's usual Direct3D 12 objects, for the
// runtime's unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/machine_fixture.h"
#include "app/d3d12_desc.h"
#include "platform/platform.h"
#include "scenario/scenario.h"
#include "sim/clock.h"
#include "sim/d3d12/sim_gpu.h"
#include "sim/kernel.h"
#include "sim/machine.h"
#include "sim/trace.h"

namespace simtest {

// Every test starts on a machine built from the default scenario, holding the objects that Install
// creates; TearDown drops the machine, so no test sees another's state.
class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override { Install(sim::DefaultScenario()); }

  // MachineSlot holds the current machine; resetting it here stops the next test from seeing this
  // test's objects, clock or record.
  void TearDown() override { fixture::MachineSlot().reset(); }

  // A fresh machine with dev, queue, alloc, list (closed), fence and event.
  void Install(const sim::Scenario& scenario, sim::TimeMode mode = sim::TimeMode::Virtual,
               bool paintEagerly = false) {
    sim::MachineOptions options;
    options.time = mode;
    options.paintEagerly = paintEagerly;
    // fixture::Install replaces any earlier machine, so a test that calls Install again starts
    // over, and the counters at the end are reset to match.
    fixture::Install(scenario, options);
    adapter = sim::gpu::CreateAdapter();
    // ASSERT in a void method returns at the first failure, leaving the members after it null.
    ASSERT_EQ(D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&dev)), S_OK);
    const D3D12_COMMAND_QUEUE_DESC qd = DirectQueueDesc();
    ASSERT_EQ(dev->CreateCommandQueue(&qd, IID_PPV_ARGS(&queue)), S_OK);
    ASSERT_EQ(dev->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&alloc)),
              S_OK);
    ASSERT_EQ(dev->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, alloc, nullptr,
                                     IID_PPV_ARGS(&list)),
              S_OK);
    // The list is created open; closing it here lets Begin's Reset succeed on the first batch.
    ASSERT_EQ(list->Close(), S_OK);
    ASSERT_EQ(dev->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)), S_OK);
    event = fixture::Machine().kernel.CreateEvent(false, false, "fence event");
    // Sixteen render-target slots, which MakeRtv hands out in order.
    const D3D12_DESCRIPTOR_HEAP_DESC hd = RenderTargetViewHeapDesc(16);
    ASSERT_EQ(dev->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&heap)), S_OK);
    fenceVal = 0;
    nextRtv = 0;
  }

  // A default-heap render-target texture in COMMON.
  ID3D12Resource* MakeTexture(UINT width, UINT height, DXGI_FORMAT format, UINT16 mips = 1,
                              D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON) {
    const D3D12_HEAP_PROPERTIES hp = HeapProperties(D3D12_HEAP_TYPE_DEFAULT);
    const D3D12_RESOURCE_DESC d = RenderTargetTextureDesc(width, height, format, mips);
    ID3D12Resource* r = nullptr;
    // EXPECT rather than ASSERT, because ASSERT only works in a function returning void; on
    // failure the null pointer is returned.
    EXPECT_EQ(dev->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &d, state, nullptr,
                                           IID_PPV_ARGS(&r)),
              S_OK);
    return r;
  }

  // An upload buffer starts in GENERIC_READ and can be mapped and written from the CPU.
  ID3D12Resource* MakeUpload(UINT64 bytes) {
    const D3D12_HEAP_PROPERTIES hp = HeapProperties(D3D12_HEAP_TYPE_UPLOAD);
    const D3D12_RESOURCE_DESC d = BufferDesc(bytes);
    ID3D12Resource* r = nullptr;
    EXPECT_EQ(
        dev->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &d,
                                     D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_PPV_ARGS(&r)),
        S_OK);
    return r;
  }

  D3D12_CPU_DESCRIPTOR_HANDLE MakeRtv(ID3D12Resource* r, DXGI_FORMAT format, UINT mip = 0) {
    D3D12_CPU_DESCRIPTOR_HANDLE h = heap->GetCPUDescriptorHandleForHeapStart();
    // Slot n sits n increments past the heap's start: the third call uses slot 2.
    h.ptr += nextRtv++ * dev->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    const D3D12_RENDER_TARGET_VIEW_DESC vd = Texture2DViewDesc(format, mip);
    dev->CreateRenderTargetView(r, &vd, h);
    return h;
  }

  // Opens a w x h shared RGBA surface and submits one clear of it to colour,
  // leaving it in the render-target state: no signal, no wait.
  ID3D12Resource* SubmitSharedSurfaceClear(HANDLE* shared, UINT w, UINT h, const float colour[4]) {
    *shared = sim::gpu::CreateSharedSurface(dev, w, h, DXGI_FORMAT_R8G8B8A8_TYPELESS);
    ID3D12Resource* r = nullptr;
    EXPECT_EQ(dev->OpenSharedHandle(*shared, IID_PPV_ARGS(&r)), S_OK);
    // If the open failed, nothing is recorded or submitted.
    if (r == nullptr) return nullptr;
    D3D12_CPU_DESCRIPTOR_HANDLE rtv = MakeRtv(r, DXGI_FORMAT_R8G8B8A8_UNORM);
    Begin();
    const auto in =
        TransitionBarrier(r, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
    list->ResourceBarrier(1, &in);
    list->ClearRenderTargetView(rtv, colour, 0, nullptr);
    EXPECT_EQ(list->Close(), S_OK);
    ID3D12CommandList* lists[] = {list};
    queue->ExecuteCommandLists(1, lists);
    return r;
  }

  // The list must be closed, as Install and SubmitAndFinish leave it.
  void Begin() {
    ASSERT_EQ(alloc->Reset(), S_OK);
    ASSERT_EQ(list->Reset(alloc, nullptr), S_OK);
  }

  // Close, execute, signal; then let time pass until the work is done.
  void SubmitAndFinish() {
    ASSERT_EQ(list->Close(), S_OK);
    ID3D12CommandList* lists[] = {list};
    queue->ExecuteCommandLists(1, lists);
    ASSERT_EQ(queue->Signal(fence, ++fenceVal), S_OK);
    // Moves virtual time straight to when the queue goes idle instead of waiting on the event, so
    // the fence must have reached the signalled value.
    fixture::Machine().clock.AdvanceTo(sim::gpu::QueueIdleAtNs(queue));
    ASSERT_EQ(fence->GetCompletedValue(), fenceVal);
  }

  // Reads pixel (x, y) of subresource 0 through a copy into a readback buffer.
  std::vector<std::uint8_t> ReadBack(ID3D12Resource* texture, UINT bpp, D3D12_RESOURCE_STATES state,
                                     UINT subresource = 0) {
    D3D12_RESOURCE_DESC td = texture->GetDesc();
    // The mip is the subresource modulo the mip count, and each level halves the size: 16 wide at
    // mip 1 gives 8, and a size shifted down to 0 is raised to 1.
    UINT w = static_cast<UINT>(td.Width) >> (subresource % td.MipLevels);
    UINT h = td.Height >> (subresource % td.MipLevels);
    if (w == 0) w = 1;
    if (h == 0) h = 1;
    // Rows are rounded up to a multiple of 256 bytes, as D3D12 requires for copies into buffers:
    // 16 pixels of 4 bytes (64) take a 256-byte row.
    UINT pitch = (w * bpp + 255) / 256 * 256;
    const D3D12_HEAP_PROPERTIES hp = HeapProperties(D3D12_HEAP_TYPE_READBACK);
    const D3D12_RESOURCE_DESC d = BufferDesc(std::uint64_t{pitch} * h);
    ID3D12Resource* rb = nullptr;
    EXPECT_EQ(
        dev->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &d, D3D12_RESOURCE_STATE_COPY_DEST,
                                     nullptr, IID_PPV_ARGS(&rb)),
        S_OK);
    Begin();
    const auto toSource =
        TransitionBarrier(texture, state, D3D12_RESOURCE_STATE_COPY_SOURCE, subresource);
    list->ResourceBarrier(1, &toSource);
    const auto dst = BufferLocation(rb, td.Format, w, h, pitch);
    const auto src = TextureLocation(texture, subresource);
    list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    // Returning the texture to the state it came in leaves it as the caller expects for the next
    // batch.
    const auto back =
        TransitionBarrier(texture, D3D12_RESOURCE_STATE_COPY_SOURCE, state, subresource);
    list->ResourceBarrier(1, &back);
    SubmitAndFinish();
    void* p = nullptr;
    EXPECT_EQ(rb->Map(0, nullptr, &p), S_OK);
    // The output is packed at w * bpp per row; the loop drops each row's padding up to the
    // 256-byte pitch.
    std::vector<std::uint8_t> out(std::size_t{w} * h * bpp);
    for (UINT y = 0; y < h; ++y) {
      std::memcpy(out.data() + std::size_t{y} * w * bpp, static_cast<std::uint8_t*>(p) + y * pitch,
                  std::size_t{w} * bpp);
    }
    rb->Unmap(0, nullptr);
    // The readback buffer is made and released on each call.
    rb->Release();
    return out;
  }

  // Trace events with call == name.
  static std::vector<nlohmann::json> Events(const std::string& name) {
    std::vector<nlohmann::json> out;
    for (const auto& e : fixture::Machine().trace.Events()) {
      // An event with no call field compares as an empty name.
      if (e.value("call", "") == name) out.push_back(e);
    }
    return out;
  }

  // Passes when any recorded validation message contains needle anywhere.
  static bool HasValidation(const std::string& needle) {
    for (const std::string& m : fixture::Machine().record.Validations()) {
      if (m.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  IDXGIAdapter* adapter = nullptr;
  ID3D12Device* dev = nullptr;
  ID3D12CommandQueue* queue = nullptr;
  ID3D12CommandAllocator* alloc = nullptr;
  ID3D12GraphicsCommandList* list = nullptr;
  ID3D12Fence* fence = nullptr;
  ID3D12DescriptorHeap* heap = nullptr;
  HANDLE event = nullptr;
  // The last value signalled; each SubmitAndFinish raises it by one before signalling.
  UINT64 fenceVal = 0;
  // Index of the next free slot in heap.
  UINT nextRtv = 0;
};

}  // namespace simtest
