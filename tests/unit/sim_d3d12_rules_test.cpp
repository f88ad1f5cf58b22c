// What the runtime refuses, and what it accepts but reports as the debug
// layer would.
#include "tests/unit/sim_d3d12_fixture.h"

namespace simtest {
namespace {

// Each test gets a fresh 4 by 2 shared surface opened on the fixture's device and a render-target
// view of it in the typed B8G8R8A8_UNORM format. The tests then start from a surface in COMMON
// (state 0) whose pixels read as zero.
class RulesTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    shared = sim::gpu::CreateSharedSurface(dev, 4, 2, DXGI_FORMAT_B8G8R8A8_TYPELESS);
    // ASSERT in SetUp ends the test before any test body runs with a null handle.
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(dev->OpenSharedHandle(shared, IID_PPV_ARGS(&surface)), S_OK);
    rtv = MakeRtv(surface, DXGI_FORMAT_B8G8R8A8_UNORM);
  }

  // Reads the completed state and pixels through the shared handle, so the result does not depend
  // on which opened object did the work.
  sim::gpu::SurfaceView Look() {
    sim::gpu::SurfaceView v;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; a failed lookup is reported and the default-constructed view is returned.
    EXPECT_TRUE(sim::gpu::LookUpSurface(shared, &v));
    return v;
  }

  HANDLE shared = nullptr;
  ID3D12Resource* surface = nullptr;  // ID3D12Resource#1
  D3D12_CPU_DESCRIPTOR_HANDLE rtv{};
  // With the UNORM view, each channel of this colour becomes byte 255.
  const float white[4] = {1, 1, 1, 1};
};

TEST_F(RulesTest, CloseRefusesAListThatRecordedAnInvalidBarrier) {
  struct Case {
    const char* name;
    D3D12_RESOURCE_BARRIER barrier;
    const char* id;
  };
  // Every barrier is built with a null resource; the loop puts the surface into each one except
  // "null resource". The third case names subresource 1, which lies past the surface's
  // subresources, as its expected id shows.
  const Case cases[] = {
      {"equal states",
       TransitionBarrier(nullptr, D3D12_RESOURCE_STATE_RENDER_TARGET,
                         D3D12_RESOURCE_STATE_RENDER_TARGET),
       "RESOURCE_BARRIER_MATCHING_STATES"},
      {"null resource",
       TransitionBarrier(nullptr, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET),
       "RESOURCE_BARRIER_NULL_POINTER"},
      {"missing subresource",
       TransitionBarrier(nullptr, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET,
                         1),
       "RESOURCE_BARRIER_INVALID_SUBRESOURCE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D3D12_RESOURCE_BARRIER b = c.barrier;
    // Comparing names singles out the one case that must keep its null pointer.
    if (std::string(c.name) != "null resource") b.Transition.pResource = surface;
    Begin();
    list->ResourceBarrier(1, &b);
    // The bad barrier is accepted when it is recorded and is only refused at Close, with
    // E_INVALIDARG and a validation message carrying the case's id.
    EXPECT_EQ(list->Close(), E_INVALIDARG);
    EXPECT_TRUE(HasValidation(c.id));
    EXPECT_EQ(list->Close(), E_FAIL);  // it is closed all the same
    // A reset list records and closes normally again.
    Begin();
    EXPECT_EQ(list->Close(), S_OK);
  }
  // No list was ever executed, so the surface is still in COMMON.
  EXPECT_EQ(Look().state, 0u);  // nothing ran
}

TEST_F(RulesTest, RecordingIntoAClosedListRecordsNothing) {
  // The fixture's list is closed at this point, so this clear and the barrier are reported and
  // dropped instead of recorded.
  list->ClearRenderTargetView(rtv, white, 0, nullptr);
  auto b =
      TransitionBarrier(surface, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
  list->ResourceBarrier(1, &b);
  EXPECT_TRUE(
      HasValidation("ID3D12GraphicsCommandList#1: ClearRenderTargetView called on a "
                    "closed command list"));
  ID3D12CommandList* lists[] = {list};
  // Executing the closed list is allowed, but it holds neither the clear nor the barrier, so the
  // surface keeps state 0 and zero pixels.
  queue->ExecuteCommandLists(1, lists);
  // Moving the virtual clock to the queue's idle time completes every submitted batch before the
  // surface is read.
  fixture::Machine().clock.AdvanceTo(sim::gpu::QueueIdleAtNs(queue));
  sim::gpu::SurfaceView v = Look();
  EXPECT_EQ(v.state, 0u);
  EXPECT_EQ(v.pixels[0], 0);
}

TEST_F(RulesTest, ResetRefusalsOfAllocatorAndList) {
  // None of these refusals produces a debug-layer message; they only return errors, as the last
  // check asserts.
  Begin();
  EXPECT_EQ(alloc->Reset(), E_FAIL);  // its list is recording
  EXPECT_EQ(list->Reset(alloc, nullptr), E_FAIL);
  ASSERT_EQ(list->Close(), S_OK);
  // Once its list is closed, the allocator may be reset.
  EXPECT_EQ(alloc->Reset(), S_OK);
  // A null allocator is refused as an invalid argument, not as a state error.
  EXPECT_EQ(list->Reset(nullptr, nullptr), E_INVALIDARG);
  EXPECT_TRUE(fixture::Machine().record.Validations().empty());
}

TEST_F(RulesTest, AllocatorResetBeforeItsWorkCompletedIsReported) {
  Begin();
  ASSERT_EQ(list->Close(), S_OK);
  ID3D12CommandList* lists[] = {list};
  queue->ExecuteCommandLists(1, lists);
  // The reset comes while the batch is still queued, so it is reported but not refused.
  ASSERT_EQ(alloc->Reset(), S_OK);  // accepted, as the real runtime does
  ASSERT_EQ(fixture::Machine().record.Validations().size(), 1u);
  EXPECT_EQ(fixture::Machine().record.Validations()[0],
            "ID3D12CommandAllocator#1: Reset while the GPU is still executing work recorded from "
            "it [COMMAND_ALLOCATOR_SYNC]");
  // After the clock reaches the queue's idle time the work is done, so the second reset leaves the
  // count at one.
  fixture::Machine().clock.AdvanceTo(sim::gpu::QueueIdleAtNs(queue));
  EXPECT_EQ(alloc->Reset(), S_OK);
  EXPECT_EQ(fixture::Machine().record.Validations().size(), 1u);
}

TEST_F(RulesTest, StateMismatchesAreReportedAndTheWorkStillRuns) {
  Begin();
  // Wrong StateBefore: the surface is in COMMON.
  auto wrong =
      TransitionBarrier(surface, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COMMON);
  // StateBefore COPY_DEST (0x400) disagrees with the surface's COMMON (0x0). The barrier's
  // StateAfter is COMMON, so the surface stays in COMMON for the clear below, which is reported as
  // well.
  list->ResourceBarrier(1, &wrong);
  // A clear while in COMMON.
  list->ClearRenderTargetView(rtv, white, 0, nullptr);
  // Messages come from running the work, so they exist only after the submit finishes.
  SubmitAndFinish();
  const auto& errors = fixture::Machine().record.Validations();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0],
            "ID3D12Resource#1: ResourceBarrier: StateBefore 0x400 does not match the current "
            "state 0x0 of subresource 0 [RESOURCE_BARRIER_BEFORE_AFTER_MISMATCH]");
  EXPECT_NE(errors[1].find("ID3D12Resource#1: "), std::string::npos);
  EXPECT_NE(errors[1].find("[CLEARRENDERTARGETVIEW_INVALIDRESOURCESTATE]"), std::string::npos);
  // pixels[0] is the blue byte of pixel (0,0); 255 shows that the clear made in the wrong state
  // was still carried out.
  EXPECT_EQ(Look().pixels[0], 255);
}

// Clears in a row run together; each is still judged by the state it meets,
// and a barrier between two clears is seen by the second.
TEST_F(RulesTest, EveryClearOfARunIsJudgedByTheStateItMeets) {
  // Expected picture: white everywhere, then black over the left 2 by 2 block (x 0 to 1, y 0 to 1)
  // and over pixel (3,1). Only the first two clears meet COMMON, so exactly two identical messages
  // appear.
  const float black[4] = {0, 0, 0, 1};
  const D3D12_RECT left = {0, 0, 2, 2};
  Begin();
  list->ClearRenderTargetView(rtv, white, 0, nullptr);  // in COMMON
  list->ClearRenderTargetView(rtv, black, 1, &left);    // still in COMMON
  auto in =
      TransitionBarrier(surface, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
  list->ResourceBarrier(1, &in);
  const D3D12_RECT corner = {3, 1, 4, 2};
  list->ClearRenderTargetView(rtv, black, 1, &corner);  // in RENDER_TARGET: fine
  SubmitAndFinish();
  const auto& errors = fixture::Machine().record.Validations();
  ASSERT_EQ(errors.size(), 2u);
  for (const std::string& e : errors) {
    EXPECT_EQ(e,
              "ID3D12Resource#1: ClearRenderTargetView: subresource 0 is in state 0x0, not "
              "D3D12_RESOURCE_STATE_RENDER_TARGET [CLEARRENDERTARGETVIEW_INVALIDRESOURCESTATE]");
  }
  const sim::gpu::SurfaceView v = Look();
  // Byte 2 of each B8G8R8A8 pixel is red; for example (3,1) sits at 1 * rowPitch + 3 * 4 + 2.
  auto red = [&](UINT x, UINT y) { return v.pixels[std::size_t{y} * v.rowPitch + x * 4 + 2]; };
  // (0,0) was blackened by the left rectangle, (2,0) lies outside it and stays white, (3,1) was
  // blackened after the barrier, and (3,0) beside it stays white.
  EXPECT_EQ(red(0, 0), 0);
  EXPECT_EQ(red(2, 0), 255);
  EXPECT_EQ(red(3, 1), 0);
  EXPECT_EQ(red(3, 0), 255);
}

TEST_F(RulesTest, WorkStillQueuedWhenTheProgramEndsIsRunAndJudged) {
  // Validation waits until the queued work runs. FinishPendingWork runs what is left when the
  // program ends, so its messages still appear.
  Begin();
  auto wrong =
      TransitionBarrier(surface, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COMMON);
  list->ResourceBarrier(1, &wrong);
  ASSERT_EQ(list->Close(), S_OK);
  ID3D12CommandList* lists[] = {list};
  queue->ExecuteCommandLists(1, lists);
  // The program goes without waiting: nothing has run yet.
  EXPECT_TRUE(fixture::Machine().record.Validations().empty());
  // Sampling the clock shows that finishing pending work does not move the program's time.
  const std::int64_t before = fixture::Machine().clock.PeekNs();
  sim::gpu::FinishPendingWork();
  ASSERT_EQ(fixture::Machine().record.Validations().size(), 1u);
  EXPECT_NE(
      fixture::Machine().record.Validations()[0].find("[RESOURCE_BARRIER_BEFORE_AFTER_MISMATCH]"),
      std::string::npos);
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), before) << "the program's clock has stopped";
}

TEST_F(RulesTest, CopyIntoATextureNotInCopyDestIsReported) {
  // 512 bytes hold the 4 by 2 footprint at a 256-byte row pitch, so only the destination is wrong:
  // the surface is still in COMMON, not COPY_DEST.
  ID3D12Resource* upload = MakeUpload(256 * 2);
  Begin();
  const auto dst = TextureLocation(surface);
  const auto src = BufferLocation(upload, DXGI_FORMAT_B8G8R8A8_UNORM, 4, 2, 256);
  list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  SubmitAndFinish();
  ASSERT_EQ(fixture::Machine().record.Validations().size(), 1u);
  EXPECT_NE(fixture::Machine().record.Validations()[0].find(
                "ID3D12Resource#1: CopyTextureRegion: destination subresource 0 is in state 0x0"),
            std::string::npos);
  EXPECT_NE(fixture::Machine().record.Validations()[0].find(
                "[COPYTEXTUREREGION_INVALIDDSTRESOURCESTATE]"),
            std::string::npos);
  upload->Release();
}

TEST_F(RulesTest, BufferEndsOfACopyAreCheckedForTheirStateToo) {
  // An upload buffer stays in GENERIC_READ: a copy source, never a
  // destination. Copying the surface into it is the debug layer's error, and
  // so is reading the surface while it is not in a copy-source state.
  ID3D12Resource* upload = MakeUpload(256 * 2);
  Begin();
  // The opposite direction: the buffer is the destination and the surface is the source.
  const auto dst = BufferLocation(upload, DXGI_FORMAT_B8G8R8A8_UNORM, 4, 2, 256);
  const auto src = TextureLocation(surface);
  list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  SubmitAndFinish();
  // One copy yields two messages, the destination's first and then the source's.
  ASSERT_EQ(fixture::Machine().record.Validations().size(), 2u);
  EXPECT_NE(fixture::Machine().record.Validations()[0].find(
                "CopyTextureRegion: destination subresource 0 is in state 0xAC3"),
            std::string::npos)
      << fixture::Machine().record.Validations()[0];
  EXPECT_NE(fixture::Machine().record.Validations()[0].find(
                "[COPYTEXTUREREGION_INVALIDDSTRESOURCESTATE]"),
            std::string::npos);
  EXPECT_NE(fixture::Machine().record.Validations()[1].find(
                "[COPYTEXTUREREGION_INVALIDSRCRESOURCESTATE]"),
            std::string::npos)
      << fixture::Machine().record.Validations()[1];
  upload->Release();
}

TEST_F(RulesTest, CopyFootprintPastTheBufferIsRefused) {
  ID3D12Resource* upload = MakeUpload(256);  // one row only
  Begin();
  auto in = TransitionBarrier(surface, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_DEST);
  list->ResourceBarrier(1, &in);
  const auto dst = TextureLocation(surface);
  // The second row starts at byte 256 and runs 4 * 4 = 16 bytes further, so the footprint needs at
  // least 272 bytes and the buffer has 256. Unlike the state checks, this one makes Close refuse
  // the list.
  const auto src = BufferLocation(upload, DXGI_FORMAT_B8G8R8A8_UNORM, 4, 2, 256);
  list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  EXPECT_EQ(list->Close(), E_INVALIDARG);
  EXPECT_TRUE(HasValidation("COPYTEXTUREREGION_INVALIDFOOTPRINT"));
  upload->Release();
}

TEST_F(RulesTest, MapNeedsCpuVisibleMemory) {
  // p starts non-null so the test can show that a refused Map writes nullptr back.
  void* p = reinterpret_cast<void*>(1);
  // The surface is not in CPU-visible memory, so Map refuses it.
  EXPECT_EQ(surface->Map(0, nullptr, &p), E_INVALIDARG);
  EXPECT_EQ(p, nullptr);
  ID3D12Resource* upload = MakeUpload(1024);
  // A buffer has only subresource 0, so index 1 is refused.
  EXPECT_EQ(upload->Map(1, nullptr, &p), E_INVALIDARG);
  ASSERT_EQ(upload->Map(0, nullptr, &p), S_OK);
  EXPECT_NE(p, nullptr);
  upload->Unmap(0, nullptr);
  upload->Release();
}

TEST_F(RulesTest, CommittedResourceRefusals) {
  const D3D12_HEAP_PROPERTIES upload = HeapProperties(D3D12_HEAP_TYPE_UPLOAD);
  const D3D12_RESOURCE_DESC bd = BufferDesc(4096);
  // r starts non-null so the test can show that a refusal writes nullptr back.
  ID3D12Resource* r = reinterpret_cast<ID3D12Resource*>(8);
  // An upload heap needs GENERIC_READ.
  EXPECT_EQ(dev->CreateCommittedResource(&upload, D3D12_HEAP_FLAG_NONE, &bd,
                                         D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_PPV_ARGS(&r)),
            E_INVALIDARG);
  EXPECT_EQ(r, nullptr);
  D3D12_RESOURCE_DESC tall = bd;
  // A buffer must have Height 1; a Height of 2 is refused.
  tall.Height = 2;
  EXPECT_EQ(
      dev->CreateCommittedResource(&upload, D3D12_HEAP_FLAG_NONE, &tall,
                                   D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_PPV_ARGS(&r)),
      E_INVALIDARG);
  const D3D12_RESOURCE_DESC tex = RenderTargetTextureDesc(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM);
  // Textures live in the default heap only.
  EXPECT_EQ(
      dev->CreateCommittedResource(&upload, D3D12_HEAP_FLAG_NONE, &tex,
                                   D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_PPV_ARGS(&r)),
      E_INVALIDARG);
  // Asking for an interface that a resource does not implement gives E_NOINTERFACE rather than
  // E_INVALIDARG.
  EXPECT_EQ(dev->CreateCommittedResource(&upload, D3D12_HEAP_FLAG_NONE, &bd,
                                         D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                         IDXGIAdapter::kIid, reinterpret_cast<void**>(&r)),
            E_NOINTERFACE);
}

TEST_F(RulesTest, SurfaceStateShowsOnlyCompletedWork) {
  Begin();
  auto in =
      TransitionBarrier(surface, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
  list->ResourceBarrier(1, &in);
  list->ClearRenderTargetView(rtv, white, 0, nullptr);
  ASSERT_EQ(list->Close(), S_OK);
  ID3D12CommandList* lists[] = {list};
  queue->ExecuteCommandLists(1, lists);
  // done is now + 300000 ns, the cost of one batch in the default scenario. Until the clock
  // reaches it, neither the state nor the pixels change.
  std::int64_t done = sim::gpu::QueueIdleAtNs(queue);
  EXPECT_EQ(done, fixture::Machine().clock.PeekNs() + 300000);
  EXPECT_EQ(Look().state, 0u);
  EXPECT_EQ(Look().pixels[0], 0);
  // One nanosecond before completion nothing shows yet.
  fixture::Machine().clock.AdvanceTo(done - 1);
  EXPECT_EQ(Look().state, 0u);
  fixture::Machine().clock.AdvanceTo(done);
  // At completion the barrier has moved the surface to RENDER_TARGET (0x4) and the clear has
  // written white.
  EXPECT_EQ(Look().state, 4u);
  EXPECT_EQ(Look().pixels[0], 255);
}

TEST_F(RulesTest, ExecutingAnOpenListRunsNothing) {
  Begin();
  auto in =
      TransitionBarrier(surface, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
  list->ResourceBarrier(1, &in);
  ID3D12CommandList* lists[] = {list};
  // The list is still open, so it is skipped with a message and its barrier never applies.
  queue->ExecuteCommandLists(1, lists);
  fixture::Machine().clock.AdvanceTo(sim::gpu::QueueIdleAtNs(queue));
  EXPECT_EQ(Look().state, 0u);
  EXPECT_TRUE(
      HasValidation("ID3D12GraphicsCommandList#1: ExecuteCommandLists: the list is still "
                    "recording; it is skipped [EXECUTECOMMANDLISTS_OPENCOMMANDLIST]"));
}

TEST_F(RulesTest, SharedHandlesOpenOnlyOnTheirDevice) {
  // Each open is a new object over the same pixels.
  ID3D12Resource* again = nullptr;
  ASSERT_EQ(dev->OpenSharedHandle(shared, IID_PPV_ARGS(&again)), S_OK);
  // A second open of the same handle gives a distinct object.
  EXPECT_NE(again, surface);
  D3D12_RESOURCE_DESC d = again->GetDesc();
  EXPECT_EQ(d.Width, 4u);
  EXPECT_EQ(d.Height, 2u);
  EXPECT_EQ(d.Format, DXGI_FORMAT_B8G8R8A8_TYPELESS);
  // The view is made on the second object, not on the fixture's surface.
  D3D12_CPU_DESCRIPTOR_HANDLE rtv2 = MakeRtv(again, DXGI_FORMAT_B8G8R8A8_UNORM);
  Begin();
  auto in =
      TransitionBarrier(again, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
  list->ResourceBarrier(1, &in);
  list->ClearRenderTargetView(rtv2, white, 0, nullptr);
  SubmitAndFinish();
  // Look reads through the handle, so a clear done through the second object shows in the shared
  // pixels.
  EXPECT_EQ(Look().pixels[0], 255);
  EXPECT_EQ(Look().state, 4u);

  ID3D12Device* other = nullptr;
  ASSERT_EQ(D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&other)), S_OK);
  ID3D12Resource* r = reinterpret_cast<ID3D12Resource*>(8);
  // The handle belongs to dev, so a second device on the same adapter refuses it and nulls r.
  EXPECT_EQ(other->OpenSharedHandle(shared, IID_PPV_ARGS(&r)), E_INVALIDARG);
  EXPECT_EQ(r, nullptr);
  // An event handle, a null handle and a kernel handle of another kind are all refused as not
  // being surfaces.
  EXPECT_EQ(dev->OpenSharedHandle(event, IID_PPV_ARGS(&r)), E_INVALIDARG);
  EXPECT_EQ(dev->OpenSharedHandle(nullptr, IID_PPV_ARGS(&r)), E_INVALIDARG);
  HANDLE foreign = fixture::Machine().kernel.CreateObjectHandle(&r, "not a surface");
  EXPECT_EQ(dev->OpenSharedHandle(foreign, IID_PPV_ARGS(&r)), E_INVALIDARG);
  other->Release();
  again->Release();
}

TEST_F(RulesTest, TypelessViewIsReportedAndClearsNothing) {
  D3D12_CPU_DESCRIPTOR_HANDLE typeless = MakeRtv(surface, DXGI_FORMAT_B8G8R8A8_TYPELESS);
  // A view with an invalid format is reported when it is created, not when it is used.
  ASSERT_EQ(fixture::Machine().record.Validations().size(), 1u);
  EXPECT_EQ(fixture::Machine().record.Validations()[0],
            "ID3D12Resource#1: CreateRenderTargetView: format 90 is not a typed render-target "
            "format of resource format 90 [CREATERENDERTARGETVIEW_INVALIDFORMAT]");
  // R8G8B8A8 is typed but belongs to another family than the surface's B8G8R8A8, so it is reported
  // too.
  D3D12_CPU_DESCRIPTOR_HANDLE wrongFamily = MakeRtv(surface, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(fixture::Machine().record.Validations().size(), 2u);
  Begin();
  auto in =
      TransitionBarrier(surface, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
  list->ResourceBarrier(1, &in);
  list->ClearRenderTargetView(typeless, white, 0, nullptr);
  list->ClearRenderTargetView(wrongFamily, white, 0, nullptr);
  SubmitAndFinish();
  // Clears through both bad views change nothing and add no messages, while the barrier still runs
  // and leaves state 0x4.
  EXPECT_EQ(Look().pixels[0], 0);
  EXPECT_EQ(Look().state, 4u);
  EXPECT_EQ(fixture::Machine().record.Validations().size(), 2u);
}

TEST_F(RulesTest, BackedUpWorkRunsInOrderWithItsOwnRectangles) {
  // Many lists, each with its own rectangles, submitted without waiting, so
  // that the queue has to renumber what is still pending part way through.
  constexpr int kLists = 100;
  // One column per list: list i owns column i of row 0 and row 1.
  HANDLE wideHandle = sim::gpu::CreateSharedSurface(dev, kLists, 2, DXGI_FORMAT_B8G8R8A8_TYPELESS);
  ID3D12Resource* wide = nullptr;
  ASSERT_EQ(dev->OpenSharedHandle(wideHandle, IID_PPV_ARGS(&wide)), S_OK);
  D3D12_CPU_DESCRIPTOR_HANDLE wideRtv = MakeRtv(wide, DXGI_FORMAT_B8G8R8A8_UNORM);
  std::vector<ID3D12CommandAllocator*> allocs(kLists);
  std::vector<ID3D12GraphicsCommandList*> lists(kLists);
  for (int i = 0; i < kLists; ++i) {
    ASSERT_EQ(dev->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocs[i])),
              S_OK);
    ASSERT_EQ(dev->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocs[i], nullptr,
                                     IID_PPV_ARGS(&lists[i])),
              S_OK);
    auto in =
        TransitionBarrier(wide, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
    lists[i]->ResourceBarrier(1, &in);
    // Blue is byte 0 of a B8G8R8A8 pixel, so i / 255 scaled back by 255 writes byte value i into
    // column i.
    const float color[4] = {0, 0, static_cast<float>(i) / 255.0f, 1};
    // Odd lists clear two rectangles, even ones one, so rectangle numbers and
    // command numbers drift apart.
    const D3D12_RECT rects[2] = {{i, 0, i + 1, 1}, {i, 1, i + 1, 2}};
    // Even lists pass one rectangle and cover row 0 only; odd lists pass both rows.
    lists[i]->ClearRenderTargetView(wideRtv, color, i % 2 == 0 ? 1 : 2, rects);
    auto out =
        TransitionBarrier(wide, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COMMON);
    // Returning to COMMON lets the next list's COMMON to RENDER_TARGET barrier match.
    lists[i]->ResourceBarrier(1, &out);
    ASSERT_EQ(lists[i]->Close(), S_OK);
  }
  std::int64_t t0 = fixture::Machine().clock.PeekNs();
  for (int i = 0; i < kLists; ++i) {
    ID3D12CommandList* one[] = {lists[i]};
    queue->ExecuteCommandLists(1, one);
    // Fence value i + 1 marks the completion of list i.
    ASSERT_EQ(queue->Signal(fence, static_cast<UINT64>(i + 1)), S_OK);
  }
  // 100 batches of 300000 ns each queue back to back, so the queue is idle at t0 + 30,000,000 ns.
  EXPECT_EQ(sim::gpu::QueueIdleAtNs(queue), t0 + kLists * 300000);
  // At t0 + 33 batch costs, exactly the first 33 lists have completed.
  fixture::Machine().clock.AdvanceTo(t0 + 33 * 300000);
  EXPECT_EQ(fence->GetCompletedValue(), 33u);
  fixture::Machine().clock.AdvanceTo(t0 + kLists * 300000);
  EXPECT_EQ(fence->GetCompletedValue(), static_cast<UINT64>(kLists));
  sim::gpu::SurfaceView v;
  ASSERT_TRUE(sim::gpu::LookUpSurface(wideHandle, &v));
  for (int i = 0; i < kLists; ++i) {
    EXPECT_EQ(v.pixels[i * 4], i) << "pixel " << i << " row 0";
    // Row 1 stays zero for even lists, which cleared row 0 only; for list 0 both rows read 0
    // anyway.
    EXPECT_EQ(v.pixels[v.rowPitch + i * 4], i % 2 == 0 ? 0 : i) << "pixel " << i << " row 1";
  }
  // The last list's barrier leaves the surface in COMMON, and no messages means every barrier
  // matched the state it met.
  EXPECT_EQ(v.state, 0u);
  EXPECT_TRUE(fixture::Machine().record.Validations().empty());
  for (int i = 0; i < kLists; ++i) {
    lists[i]->Release();
    allocs[i]->Release();
  }
  wide->Release();
}

}  // namespace
}  // namespace simtest
