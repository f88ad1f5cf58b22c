// Clears are kept and painted when the bytes are read: what is read equals
// painting at once, fills that later clears cover whole are dropped, the list
// stays bounded, and copies read their source as it was when they ran.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/d3d12/gpu_internal.h"
#include "tests/unit/sim_d3d12_fixture.h"

namespace simtest {
namespace {

using sim::gpu::detail::kPendingFills;

// A 16x8 texture, so its second mip is 8x4.
constexpr UINT kW = 16;
constexpr UINT kH = 8;

// The arguments of one ClearRenderTargetView call: the mip of the view it clears and its
// rectangles.
struct Clear {
  UINT mip = 0;
  std::vector<D3D12_RECT> rects;  // none: the whole view
};
using Draw = std::vector<Clear>;

// A run of batches to play both lazily and eagerly, the number of fills the lazy run should still
// hold at the end, and the reason shown when it fails.
struct LazyCase {
  const char* name;
  std::vector<Draw> draws;  // each one batch
  std::size_t pending;      // fills kept after the last batch
  const char* why;
};

const Clear kLeft = {0, {{0, 0, kW / 2, kH}}};
const Clear kRight = {0, {{kW / 2, 0, kW, kH}}};
// Two bars 2 pixels wide, at x 3 to 5 and 11 to 13, one in each half.
const Clear kBars = {0, {{3, 0, 5, kH}, {kW / 2 + 3, 0, kW / 2 + 5, kH}}};
const Clear kTop = {0, {{0, 0, kW, kH / 2}}};
const Clear kBottom = {0, {{0, kH / 2, kW, kH}}};
const Clear kWhole = {0, {}};
const Clear kQuadrants = {0, {{0, 0, 8, 4}, {8, 0, 16, 4}, {0, 4, 8, 8}, {8, 4, 16, 8}}};

// count 1x1 rectangles in one clear, walking row by row and wrapping after kW * kH: i = 17 gives
// the pixel at (1, 1).
Clear Blocks(int count) {
  Clear c;
  for (int i = 0; i < count; ++i) {
    const LONG x = i % kW;
    const LONG y = (i / kW) % kH;
    c.rects.push_back({x, y, x + 1, y + 1});
  }
  return c;
}

// The same pixels as Blocks, but each is its own clear in its own batch.
std::vector<Draw> Dots(int count) {
  std::vector<Draw> draws;
  for (int i = 0; i < count; ++i) {
    const LONG x = i % kW;
    const LONG y = (i / kW) % kH;
    draws.push_back({Clear{0, {{x, y, x + 1, y + 1}}}});
  }
  return draws;
}

// Built once and kept; in full_list, single-pixel clears in separate batches never cover one
// another, so the kept list reaches kPendingFills and the case expects 44 fills left after it
// starts again.
const std::vector<LazyCase>& Cases() {
  static const std::vector<LazyCase> cases = {
      {"pattern",
       {{kLeft, kRight, kBars}, {kLeft, kRight, kBars}},
       4,
       "the test pattern's halves make the frame before dead"},
      {"blocks",
       {{kLeft, kRight, kBars, Blocks(72)}, {kLeft, kRight, kBars}},
       4,
       "many small blocks that cover nothing die under the next frame's halves"},
      {"rows", {{kTop, kBottom}, {kTop, kBottom}}, 2, "halves as wide as the view cover too"},
      {"whole", {{Blocks(10)}, {kWhole}}, 1, "a clear without rectangles covers everything"},
      {"clipped",
       {{kLeft, kRight}, {Clear{0, {{-4, -4, kW + 4, kH + 4}}}}},
       1,
       "a rectangle reaching outside is clipped to the whole view"},
      {"gap",
       {{kLeft, Clear{0, {{kW / 2 + 1, 0, kW, kH}}}}, {kLeft}},
       3,
       "halves that leave a column free cover nothing"},
      {"cross",
       {{kLeft, kTop}, {kLeft, kTop}},
       4,
       "a column and a row leave a corner free: nothing is dropped"},
      {"quadrants",
       {{kQuadrants}, {kQuadrants}},
       8,
       "a cover of small rectangles is not looked for: kept, and painted right"},
      {"one_half",
       {{kLeft, kRight}, {kLeft}},
       2,
       "the later left half and the right half make only the earlier left half dead"},
      {"mips",
       {{Clear{1, {}}, kLeft, kRight}, {kLeft, kRight}},
       3,
       "clears of the first mip leave the second's fills alone"},
      {"full_list", Dots(static_cast<int>(kPendingFills) + 44), 44,
       "clears that never cover one another: a full list is painted and starts again"},
  };
  return cases;
}

const float kColours[][4] = {{0.25f, 0.0f, 0.08f, 1.0f},
                             {0.0f, 0.25f, 0.08f, 1.0f},
                             {0.4f, 0.4f, 0.4f, 1.0f},
                             {1.0f, 1.0f, 0.0f, 0.5f}};

sim::gpu::detail::Storage& StorageOf(ID3D12Resource* r) {
  return sim::gpu::detail::Find<sim::gpu::detail::Resource>(r, sim::gpu::detail::Kind::Resource)
      ->storage();
}

class LazyPaintTest : public GpuTest {
 protected:
  // Empty on purpose: each Play installs its own machine, lazy or eager, so the base class's
  // install is skipped.
  void SetUp() override {}

  // Runs the case's draws on a fresh machine (a texture of two mips); gives
  // the fills kept and then every byte of the texture, read.
  void Play(const LazyCase& c, bool eagerly, std::size_t* pending,
            std::vector<std::uint8_t>* bytes) {
    // The third argument selects eager painting for this run.
    Install(sim::DefaultScenario(), sim::TimeMode::Virtual, eagerly);
    ID3D12Resource* r = MakeTexture(kW, kH, DXGI_FORMAT_B8G8R8A8_UNORM, 2);
    // One view per mip, indexed by Clear::mip.
    const D3D12_CPU_DESCRIPTOR_HANDLE rtvs[2] = {MakeRtv(r, DXGI_FORMAT_B8G8R8A8_UNORM, 0),
                                                 MakeRtv(r, DXGI_FORMAT_B8G8R8A8_UNORM, 1)};
    // The colour runs through the four kColours the same way in both runs, so neighbouring clears
    // differ and the two runs' bytes can be compared.
    int colour = 0;
    for (const Draw& draw : c.draws) {
      Begin();
      const auto in =
          TransitionBarrier(r, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
      list->ResourceBarrier(1, &in);
      for (const Clear& clear : draw) {
        // No rectangles is passed as a count of 0 and a null pointer, which clears the whole view.
        list->ClearRenderTargetView(rtvs[clear.mip], kColours[colour++ % 4],
                                    static_cast<UINT>(clear.rects.size()),
                                    clear.rects.empty() ? nullptr : clear.rects.data());
      }
      const auto out =
          TransitionBarrier(r, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COMMON);
      list->ResourceBarrier(1, &out);
      SubmitAndFinish();
    }
    sim::gpu::detail::Storage& storage = StorageOf(r);
    *pending = storage.pending.size();
    // Both mips are read, so a wrong fill on either one shows as a byte difference.
    const std::vector<std::uint8_t> mip0 = ReadBack(r, 4, D3D12_RESOURCE_STATE_COMMON, 0);
    const std::vector<std::uint8_t> mip1 = ReadBack(r, 4, D3D12_RESOURCE_STATE_COMMON, 1);
    *bytes = mip0;
    bytes->insert(bytes->end(), mip1.begin(), mip1.end());
    // Neither run may draw a validation error.
    EXPECT_TRUE(fixture::Machine().record.Validations().empty());
    r->Release();
  }
};

TEST_F(LazyPaintTest, KeepsWhatIsNotCoveredAndReadsAsPaintingAtOnce) {
  for (const LazyCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.why);
    std::size_t lazyPending = 0;
    std::size_t eagerPending = 0;
    std::vector<std::uint8_t> lazy;
    std::vector<std::uint8_t> eager;
    Play(c, false, &lazyPending, &lazy);
    Play(c, true, &eagerPending, &eager);
    EXPECT_EQ(lazyPending, c.pending);
    // Painting eagerly keeps nothing.
    EXPECT_EQ(eagerPending, 0u);
    ASSERT_EQ(lazy.size(), eager.size());
    EXPECT_TRUE(lazy == eager) << "the bytes read differ";
  }
}

// Clears a whole texture to colour, leaving it in state.
void RecordClear(ID3D12GraphicsCommandList* list, ID3D12Resource* r,
                 D3D12_CPU_DESCRIPTOR_HANDLE rtv, const float colour[4],
                 D3D12_RESOURCE_STATES state) {
  // Used with COMMON below, so the texture ends each clear in the state it began.
  const auto in = TransitionBarrier(r, state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  list->ResourceBarrier(1, &in);
  list->ClearRenderTargetView(rtv, colour, 0, nullptr);
  const auto out = TransitionBarrier(r, D3D12_RESOURCE_STATE_RENDER_TARGET, state);
  list->ResourceBarrier(1, &out);
}

// Copies from into to with CopyResource, both in COMMON before and after.
void RecordWholeCopy(ID3D12GraphicsCommandList* list, ID3D12Resource* to, ID3D12Resource* from) {
  // Both resources move together, so a copy leaves them as they began.
  const D3D12_RESOURCE_BARRIER in[2] = {
      TransitionBarrier(from, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_SOURCE),
      TransitionBarrier(to, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_DEST)};
  list->ResourceBarrier(2, in);
  list->CopyResource(to, from);
  const D3D12_RESOURCE_BARRIER out[2] = {
      TransitionBarrier(from, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_COMMON),
      TransitionBarrier(to, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COMMON)};
  list->ResourceBarrier(2, out);
}

// B8G8R8A8 bytes of kColours[i].
const std::uint8_t kBytes[][4] = {{20, 0, 64, 255}, {20, 64, 0, 255}};

// Compares every 4-byte pixel; an empty read gives false, so a failed read-back cannot pass.
bool AllAre(const std::vector<std::uint8_t>& bytes, const std::uint8_t* pixel) {
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    if (std::memcmp(&bytes[i], pixel, 4) != 0) return false;
  }
  return !bytes.empty();
}

TEST_F(LazyPaintTest, ACopyReadsItsSourceAsItWasWhenTheCopyRan) {
  for (const bool eagerly : {false, true}) {
    SCOPED_TRACE(eagerly ? "eagerly" : "lazily");
    Install(sim::DefaultScenario(), sim::TimeMode::Virtual, eagerly);
    ID3D12Resource* a = MakeTexture(kW, kH, DXGI_FORMAT_B8G8R8A8_UNORM);
    ID3D12Resource* b = MakeTexture(kW, kH, DXGI_FORMAT_B8G8R8A8_UNORM);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = MakeRtv(a, DXGI_FORMAT_B8G8R8A8_UNORM);
    const auto copy = [&] { RecordWholeCopy(list, b, a); };
    // One batch: clear A, copy it twice into B (the second moves nothing),
    // then clear A again, all unread until the end.
    Begin();
    RecordClear(list, a, rtv, kColours[0], D3D12_RESOURCE_STATE_COMMON);
    copy();
    copy();
    // Clearing A afterwards must not change what the copies already moved into B.
    RecordClear(list, a, rtv, kColours[1], D3D12_RESOURCE_STATE_COMMON);
    SubmitAndFinish();
    // B holds colour 0 from before the second clear; A holds colour 1.
    EXPECT_TRUE(AllAre(ReadBack(b, 4, D3D12_RESOURCE_STATE_COMMON), kBytes[0]));
    EXPECT_TRUE(AllAre(ReadBack(a, 4, D3D12_RESOURCE_STATE_COMMON), kBytes[1]));
    // The source was written since the last copy: the same copy moves again.
    Begin();
    // The same copy as before, with A changed since, so it must move colour 1.
    copy();
    SubmitAndFinish();
    EXPECT_TRUE(AllAre(ReadBack(b, 4, D3D12_RESOURCE_STATE_COMMON), kBytes[1]));
    EXPECT_TRUE(fixture::Machine().record.Validations().empty());
    a->Release();
    b->Release();
  }
}

TEST_F(LazyPaintTest, ACopyFromMemoryNeverWrittenCopiesItsZeroes) {
  // Two textures never written hold the same zeroes, so a copy between them
  // moves nothing; one from a texture never written into one that was must.
  Install(sim::DefaultScenario());
  ID3D12Resource* a = MakeTexture(kW, kH, DXGI_FORMAT_B8G8R8A8_UNORM);
  ID3D12Resource* b = MakeTexture(kW, kH, DXGI_FORMAT_B8G8R8A8_UNORM);
  ID3D12Resource* c = MakeTexture(kW, kH, DXGI_FORMAT_B8G8R8A8_UNORM);
  const D3D12_CPU_DESCRIPTOR_HANDLE rtvB = MakeRtv(b, DXGI_FORMAT_B8G8R8A8_UNORM);
  const auto copy = [&](ID3D12Resource* to, ID3D12Resource* from) {
    Begin();
    RecordWholeCopy(list, to, from);
    SubmitAndFinish();
  };
  const std::uint8_t zero[4] = {0, 0, 0, 0};
  // Both never written: C reads as zeroes.
  copy(c, a);
  EXPECT_TRUE(AllAre(ReadBack(c, 4, D3D12_RESOURCE_STATE_COMMON), zero));
  Begin();
  RecordClear(list, b, rtvB, kColours[0], D3D12_RESOURCE_STATE_COMMON);
  SubmitAndFinish();
  // B was cleared and A never written, so this copy must move A's zeroes over the clear.
  copy(b, a);
  EXPECT_TRUE(AllAre(ReadBack(b, 4, D3D12_RESOURCE_STATE_COMMON), zero));
  EXPECT_TRUE(fixture::Machine().record.Validations().empty());
  a->Release();
  b->Release();
  c->Release();
}

TEST_F(LazyPaintTest, ACopyIntoPartOfATextureKeepsTheClearsBeforeIt) {
  for (const bool eagerly : {false, true}) {
    SCOPED_TRACE(eagerly ? "eagerly" : "lazily");
    Install(sim::DefaultScenario(), sim::TimeMode::Virtual, eagerly);
    ID3D12Resource* a = MakeTexture(kW, kH, DXGI_FORMAT_B8G8R8A8_UNORM);
    ID3D12Resource* b = MakeTexture(kW, kH, DXGI_FORMAT_B8G8R8A8_UNORM);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtvA = MakeRtv(a, DXGI_FORMAT_B8G8R8A8_UNORM);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtvB = MakeRtv(b, DXGI_FORMAT_B8G8R8A8_UNORM);
    Begin();
    RecordClear(list, a, rtvA, kColours[0], D3D12_RESOURCE_STATE_COMMON);
    RecordClear(list, b, rtvB, kColours[1], D3D12_RESOURCE_STATE_COMMON);
    const auto toSource =
        TransitionBarrier(a, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_SOURCE);
    const auto toDest =
        TransitionBarrier(b, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_DEST);
    list->ResourceBarrier(1, &toSource);
    list->ResourceBarrier(1, &toDest);
    // A's left column into B's right column.
    const D3D12_BOX box = {0, 0, 0, 1, kH, 1};
    const auto to = TextureLocation(b);
    const auto from = TextureLocation(a);
    // Placed at x = kW - 1, B's last column.
    list->CopyTextureRegion(&to, kW - 1, 0, 0, &from, &box);
    const auto back =
        TransitionBarrier(b, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COMMON);
    list->ResourceBarrier(1, &back);
    SubmitAndFinish();
    const std::vector<std::uint8_t> bytes = ReadBack(b, 4, D3D12_RESOURCE_STATE_COMMON);
    ASSERT_EQ(bytes.size(), std::size_t{kW} * kH * 4);
    for (UINT y = 0; y < kH; ++y) {
      for (UINT x = 0; x < kW; ++x) {
        // Only the last column comes from A; the rest must keep B's own clear.
        const std::uint8_t* want = x == kW - 1 ? kBytes[0] : kBytes[1];
        ASSERT_EQ(std::memcmp(&bytes[(std::size_t{y} * kW + x) * 4], want, 4), 0) << x << "," << y;
      }
    }
    a->Release();
    b->Release();
  }
}

TEST_F(LazyPaintTest, ASurfaceReadWhileItsFramesQueueShowsTheWorkDoneSoFar) {
  Install(sim::DefaultScenario());
  HANDLE shared = nullptr;
  // The clear is submitted but not signalled, so its batch is still unfinished.
  ID3D12Resource* r = SubmitSharedSurfaceClear(&shared, kW, kH, kColours[0]);
  ASSERT_NE(r, nullptr);
  sim::gpu::SurfaceView view;
  // The batch has not completed: the surface is still as created.
  ASSERT_TRUE(sim::gpu::LookUpSurface(shared, &view));
  // Pixel 0's first and alpha bytes are still 0, as the surface was created.
  EXPECT_EQ(view.pixels[0], 0);
  EXPECT_EQ(view.pixels[3], 0);
  // Moving the clock to the queue's idle time lets the batch count as complete.
  fixture::Machine().clock.AdvanceTo(sim::gpu::QueueIdleAtNs(queue));
  // A look at the state runs the completed batch, and paints nothing.
  std::uint32_t state = 1;
  // The state check runs the finished batch, so the barrier shows, but its clear stays as one kept
  // fill.
  ASSERT_TRUE(sim::gpu::LookUpSurfaceState(shared, &state));
  EXPECT_EQ(state, static_cast<std::uint32_t>(D3D12_RESOURCE_STATE_RENDER_TARGET));
  EXPECT_EQ(StorageOf(r).pending.size(), 1u);
  // A look at the pixels paints them.
  ASSERT_TRUE(sim::gpu::LookUpSurface(shared, &view));
  EXPECT_EQ(StorageOf(r).pending.size(), 0u);
  // R8G8B8A8: 0.25 -> 64, 0.08 -> 20.
  const std::uint8_t want[4] = {64, 0, 20, 255};
  EXPECT_EQ(std::memcmp(view.pixels, want, 4), 0);
  r->Release();
}

}  // namespace
}  // namespace simtest
