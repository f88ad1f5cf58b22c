// Clears and copies write the right bytes, in every format the program's
// surfaces can have, clipped as the GPU clips.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "sim/d3d12/gpu_formats.h"
#include "tests/unit/sim_d3d12_fixture.h"

namespace simtest {
namespace {

// Fixture for tests that clear or copy into driver-style shared surfaces and then check the raw
// bytes through the surface's view rather than through a readback.
class PixelsTest : public GpuTest {
 protected:
  // A driver-style shared surface opened on dev.
  ID3D12Resource* MakeSurface(UINT w, UINT h, DXGI_FORMAT format, HANDLE* shared) {
    *shared = sim::gpu::CreateSharedSurface(dev, w, h, format);
    // EXPECT rather than ASSERT, so a failed creation is recorded but the open is still tried and
    // the method returns whatever it got, possibly null.
    EXPECT_NE(*shared, nullptr);
    ID3D12Resource* r = nullptr;
    // The opened resource belongs to the caller, and every test here releases it when done.
    EXPECT_EQ(dev->OpenSharedHandle(*shared, IID_PPV_ARGS(&r)), S_OK);
    return r;
  }

  // Looks the surface up again on every call, so the bytes read are current and view.state
  // reflects the latest work. For example, x=2, y=1, bpp=4 with a rowPitch of 256 gives offset 256
  // + 8 = 264. There is no bounds check, so callers keep x and y inside the surface.
  const std::uint8_t* Pixel(HANDLE shared, UINT x, UINT y, UINT bpp) {
    EXPECT_TRUE(sim::gpu::LookUpSurface(shared, &view));
    // The size_t casts keep y * rowPitch from overflowing UINT on large surfaces.
    return view.pixels + std::size_t{y} * view.rowPitch + std::size_t{x} * bpp;
  }

  // Records one clear between COMMON -> RENDER_TARGET -> COMMON transitions, then submits and
  // waits, so the pixels can be read on return. The resource must be in COMMON on entry. With
  // numRects 0 and null rects, the whole view is cleared.
  void ClearWhole(ID3D12Resource* r, D3D12_CPU_DESCRIPTOR_HANDLE rtv, const float color[4],
                  UINT numRects = 0, const D3D12_RECT* rects = nullptr) {
    Begin();
    auto in = TransitionBarrier(r, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
    list->ResourceBarrier(1, &in);
    list->ClearRenderTargetView(rtv, color, numRects, rects);
    auto out =
        TransitionBarrier(r, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COMMON);
    list->ResourceBarrier(1, &out);
    SubmitAndFinish();
  }

  // Filled by LookUpSurface, either inside Pixel or directly, and read afterwards by tests for
  // pixels and state.
  sim::gpu::SurfaceView view;
};

// The surface is made with surfaceFormat and the view with viewFormat. bytes holds the expected
// encoding of one pixel, and its length doubles as bytes per pixel.
struct ClearCase {
  DXGI_FORMAT surfaceFormat;
  DXGI_FORMAT viewFormat;
  float color[4];
  std::vector<std::uint8_t> bytes;
};

// Little-endian bytes of v, low byte first. For example, 1023 | 512<<10 | 1<<30 = 0x400803FF gives
// {0xFF, 0x03, 0x08, 0x40}.
std::vector<std::uint8_t> Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// Packs four 16-bit values, each low byte first, into 8 bytes in channel order.
std::vector<std::uint8_t> Le16x4(std::uint16_t a, std::uint16_t b, std::uint16_t c,
                                 std::uint16_t d) {
  std::vector<std::uint8_t> out;
  for (std::uint16_t v : {a, b, c, d}) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

TEST_F(PixelsTest, ClearWritesTheViewFormatWithGpuRounding) {
  // Each unorm byte is the channel times the format's maximum, rounded to nearest. In 8 bits, 0.08
  // * 255 = 20.4 gives 20. In 10 bits, 0.25 * 1023 = 255.75 gives 256 and 0.08 * 1023 = 81.84
  // gives 82.
  const std::vector<ClearCase> cases = {
      // B, G, R, A: 0.25 -> 64, 0.08f -> 20.
      {DXGI_FORMAT_B8G8R8A8_TYPELESS,
       DXGI_FORMAT_B8G8R8A8_UNORM,
       {0.0f, 0.25f, 0.08f, 1.0f},
       {20, 64, 0, 255}},
      {DXGI_FORMAT_B8G8R8A8_UNORM,
       DXGI_FORMAT_B8G8R8A8_UNORM,
       {0.25f, 0.0f, 0.08f, 0.5f},
       {20, 0, 64, 128}},
      // X is written as opaque whatever alpha says.
      {DXGI_FORMAT_B8G8R8X8_TYPELESS,
       DXGI_FORMAT_B8G8R8X8_UNORM,
       {0.25f, 0.0f, 0.08f, 0.0f},
       {20, 0, 64, 255}},
      // 0.4f -> 102.
      {DXGI_FORMAT_R8G8B8A8_TYPELESS,
       DXGI_FORMAT_R8G8B8A8_UNORM,
       {0.4f, 0.4f, 0.4f, 1.0f},
       {102, 102, 102, 255}},
      // Clamped, and NaN as 0.
      {DXGI_FORMAT_R8G8B8A8_UNORM,
       DXGI_FORMAT_R8G8B8A8_UNORM,
       {-1.0f, 2.0f, NAN, 1.0f},
       {0, 255, 0, 255}},
      // Linear 0.5 is sRGB 188.
      {DXGI_FORMAT_R8G8B8A8_TYPELESS,
       DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
       {0.5f, 0.0f, 1.0f, 0.5f},
       {188, 0, 255, 128}},
      // 0.5 * 1023 = 511.5 rounds to even; alpha 1/3 of 3 is 1.
      {DXGI_FORMAT_R10G10B10A2_TYPELESS,
       DXGI_FORMAT_R10G10B10A2_UNORM,
       {1.0f, 0.5f, 0.0f, 1.0f / 3.0f},
       Le32(1023u | (512u << 10) | (1u << 30))},
      {DXGI_FORMAT_R10G10B10A2_TYPELESS,
       DXGI_FORMAT_R10G10B10A2_UNORM,
       {0.0f, 0.25f, 0.08f, 1.0f},
       Le32(0u | (256u << 10) | (82u << 20) | (3u << 30))},
      // Float formats are not clamped.
      {DXGI_FORMAT_R16G16B16A16_TYPELESS,
       DXGI_FORMAT_R16G16B16A16_FLOAT,
       {1.0f, -2.0f, 0.5f, 65504.0f},
       Le16x4(0x3C00, 0xC000, 0x3800, 0x7BFF)},
      {DXGI_FORMAT_R16G16B16A16_TYPELESS,
       DXGI_FORMAT_R16G16B16A16_FLOAT,
       {0.0f, 0.25f, 0.08f, 1.0f},
       Le16x4(0x0000, 0x3400, 0x2D1F, 0x3C00)},
  };
  for (const ClearCase& c : cases) {
    // The formats print as their numeric enum values.
    SCOPED_TRACE("surface format " + std::to_string(c.surfaceFormat) + ", view " +
                 std::to_string(c.viewFormat));
    HANDLE shared;
    // A fresh 5x3 surface per case, so no earlier clear can leave bytes behind.
    ID3D12Resource* r = MakeSurface(5, 3, c.surfaceFormat, &shared);
    D3D12_CPU_DESCRIPTOR_HANDLE rtv = MakeRtv(r, c.viewFormat);
    ClearWhole(r, rtv, c.color);
    // 4 for the 8-bit and 10-bit formats, 8 for the half-float one.
    auto bpp = static_cast<UINT>(c.bytes.size());
    for (UINT y = 0; y < 3; ++y) {
      for (UINT x = 0; x < 5; ++x) {
        // ASSERT ends the whole test at the first wrong pixel, so later cases are not run.
        ASSERT_EQ(std::memcmp(Pixel(shared, x, y, bpp), c.bytes.data(), bpp), 0)
            << "pixel " << x << "," << y;
      }
    }
    // view comes from the last Pixel call. D3D12_RESOURCE_STATE_COMMON is 0, so the surface must
    // be back in COMMON after ClearWhole.
    EXPECT_EQ(view.state, 0u);
    r->Release();
  }
  // No case, including the NaN and out-of-range colours, may raise a validation message.
  EXPECT_TRUE(fixture::Machine().record.Validations().empty());
}

TEST_F(PixelsTest, RectanglesAreClippedAndRightBottomExclusive) {
  HANDLE shared;
  ID3D12Resource* r = MakeSurface(8, 4, DXGI_FORMAT_B8G8R8A8_TYPELESS, &shared);
  D3D12_CPU_DESCRIPTOR_HANDLE rtv = MakeRtv(r, DXGI_FORMAT_B8G8R8A8_UNORM);
  // The 8x4 surface is first painted all blue, so any pixel a rectangle fails to reach keeps
  // blue's bytes.
  const float a[4] = {0, 0, 1, 1};  // blue: bytes 255,0,0,255
  ClearWhole(r, rtv, a);
  // Red is stored as bytes 0,0,255,255, which is why matching pixels flip want[0] and want[2].
  const float b[4] = {1, 0, 0, 1};
  const D3D12_RECT rects[] = {
      {2, 1, 5, 3},      // inside
      {-3, -3, 1, 1},    // clipped to the top-left pixel
      {6, 2, 100, 100},  // clipped to the bottom-right corner
      {3, 3, 3, 4},      // empty
      {5, 0, 4, 2},      // inverted
      {-10, 0, -1, 4},   // entirely left of the surface
  };
  // Right and bottom are exclusive: {2,1,5,3} covers x 2..4 and y 1..2, and {6,2,100,100} clips to
  // x 6..7, y 2..3. The empty, inverted and off-surface rectangles must paint nothing.
  ClearWhole(r, rtv, b, 6, rects);
  // Mirrors the three rectangles that survive clipping.
  auto inB = [](int x, int y) {
    return (x >= 2 && x < 5 && y >= 1 && y < 3) || (x == 0 && y == 0) || (x >= 6 && y >= 2);
  };
  for (UINT y = 0; y < 4; ++y) {
    for (UINT x = 0; x < 8; ++x) {
      const std::uint8_t* p = Pixel(shared, x, y, 4);
      std::uint8_t want[4] = {255, 0, 0, 255};
      if (inB(static_cast<int>(x), static_cast<int>(y))) {
        want[0] = 0;
        want[2] = 255;
      }
      EXPECT_EQ(std::memcmp(p, want, 4), 0) << "pixel " << x << "," << y;
    }
  }
  r->Release();
}

TEST_F(PixelsTest, ClearOfAMipViewTouchesOnlyThatMip) {
  // An 8x8 texture whose level 0 is 8x8 and level 1 is 4x4, matching the sizes read back below.
  ID3D12Resource* t = MakeTexture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, 2);
  // The view targets level 1 only.
  D3D12_CPU_DESCRIPTOR_HANDLE rtv = MakeRtv(t, DXGI_FORMAT_R8G8B8A8_UNORM, 1);
  Begin();
  // Only subresource 1 is transitioned, matching the view.
  auto in =
      TransitionBarrier(t, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET, 1);
  list->ResourceBarrier(1, &in);
  const float c[4] = {1, 1, 1, 1};
  list->ClearRenderTargetView(rtv, c, 0, nullptr);
  auto out =
      TransitionBarrier(t, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COMMON, 1);
  list->ResourceBarrier(1, &out);
  SubmitAndFinish();
  std::vector<std::uint8_t> mip0 = ReadBack(t, 4, D3D12_RESOURCE_STATE_COMMON, 0);
  std::vector<std::uint8_t> mip1 = ReadBack(t, 4, D3D12_RESOURCE_STATE_COMMON, 1);
  // Level 0 stays zero, which relies on new textures starting zeroed.
  EXPECT_EQ(mip0, std::vector<std::uint8_t>(8 * 8 * 4, 0));
  EXPECT_EQ(mip1, std::vector<std::uint8_t>(4 * 4 * 4, 255));
  EXPECT_TRUE(fixture::Machine().record.Validations().empty());
  t->Release();
}

TEST_F(PixelsTest, CopyFromAPlacedFootprintHonoursPitchAndOffset) {
  // A footprint of 5x3 pixels at 4 bytes each, rows 256 bytes apart, starting 512 bytes in. The
  // buffer needs 512 + 256 * 3 = 1280 bytes.
  const UINT w = 5, h = 3, pitch = 256, offset = 512;
  ID3D12Resource* upload = MakeUpload(offset + std::uint64_t{pitch} * h);
  std::uint8_t* mapped = nullptr;
  D3D12_RANGE noRead{0, 0};
  ASSERT_EQ(upload->Map(0, &noRead, reinterpret_cast<void**>(&mapped)), S_OK);
  // Fills the space before the offset and the gap between each row's 20 bytes and the pitch. Any
  // 0xEE in the surface means the copy read padding.
  std::memset(mapped, 0xEE, offset + std::size_t{pitch} * h);  // padding must never arrive
  for (UINT y = 0; y < h; ++y) {
    for (UINT x = 0; x < w * 4; ++x) {
      // Byte index x within row y holds y*40 + x. The largest is 2*40 + 19 = 99, so values fit a
      // byte and never equal 0xEE.
      mapped[offset + y * pitch + x] = static_cast<std::uint8_t>(y * 40 + x);
    }
  }
  upload->Unmap(0, nullptr);

  HANDLE shared;
  // An 8x4 surface larger than the 5x3 footprint, so pixels outside it must stay zero.
  ID3D12Resource* r = MakeSurface(8, 4, DXGI_FORMAT_B8G8R8X8_TYPELESS, &shared);
  Begin();
  auto in = TransitionBarrier(r, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_DEST);
  list->ResourceBarrier(1, &in);
  const auto dst = TextureLocation(r);
  const auto src = BufferLocation(upload, DXGI_FORMAT_B8G8R8X8_UNORM, w, h, pitch, offset);
  // A null box copies the whole footprint to (0,0).
  list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  // A second copy of the source's pixel (1, 1) .. (3, 2) to (6, 3), clipped to 2x1.
  D3D12_BOX box{1, 1, 0, 4, 3, 1};
  list->CopyTextureRegion(&dst, 6, 3, 0, &src, &box);
  auto out = TransitionBarrier(r, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COMMON);
  list->ResourceBarrier(1, &out);
  SubmitAndFinish();

  // Reproduces the byte written at row y, byte x*4 + i, of the footprint.
  auto source = [&](UINT x, UINT y, UINT i) {
    return static_cast<std::uint8_t>(y * 40 + x * 4 + i);
  };
  for (UINT y = 0; y < 4; ++y) {
    for (UINT x = 0; x < 8; ++x) {
      const std::uint8_t* p = Pixel(shared, x, y, 4);
      for (UINT i = 0; i < 4; ++i) {
        std::uint8_t want = 0;
        if (x < w && y < h) want = source(x, y, i);
        // Destination (6,3) gets source (1,1), and (7,3) gets (2,1). These override the first
        // copy's result because row 3 lies outside its 3 rows.
        if (y == 3 && x >= 6) want = source(x - 6 + 1, 1, i);
        ASSERT_EQ(p[i], want) << "pixel " << x << "," << y << " byte " << i;
      }
    }
  }
  // Only the clipping of the second copy is reported.
  ASSERT_EQ(fixture::Machine().record.Validations().size(), 1u);
  EXPECT_NE(
      fixture::Machine().record.Validations()[0].find("COPYTEXTUREREGION_INVALIDDSTCOORDINATES"),
      std::string::npos);
  r->Release();
  upload->Release();
}

// Clears that follow each other in a list are painted together, row by row:
// every pixel must still end with the colour of the last clear that covers
// it, as when they run one after the other. The expected surface is worked
// out here clear by clear.
TEST_F(PixelsTest, ClearsInARowEndAsIfRunOneAfterTheOther) {
  // One ClearRenderTargetView call. colour picks from colours, and secondView uses the view made
  // on the second object.
  struct Clear {
    int colour;  // index into colours
    bool secondView;
    std::vector<D3D12_RECT> rects;  // none: the whole view
  };
  struct Case {
    const char* why;
    std::vector<Clear> clears;
  };
  // Rectangle i spans x from i*step to i*step + step + 1, so neighbours overlap by one column, and
  // its top cycles 0, 1, 2. For example, step 2, i = 1 gives {2, 1, 5, height}.
  auto stripes = [](int count, int step, int height) {
    std::vector<D3D12_RECT> out;
    for (int i = 0; i < count; ++i) out.push_back({i * step, i % 3, i * step + step + 1, height});
    return out;
  };
  const std::vector<Case> cases = {
      {"the program's frame: two halves, then a bar over each",
       {{0, false, {{0, 0, 20, 9}}},
        {1, false, {{20, 0, 40, 9}}},
        {2, false, {{5, 0, 9, 9}, {25, 0, 29, 9}}}}},
      {"rectangles of different rows: rows only a later clear covers, and rows left alone",
       {{0, false, {{2, 1, 30, 4}}}, {1, false, {{10, 3, 38, 8}}}, {2, false, {{0, 6, 12, 7}}}}},
      {"a later clear under an earlier one's rectangle wins, an earlier one never does",
       {{1, false, {}}, {0, false, {{4, 2, 8, 6}}}, {2, false, {{6, 0, 40, 3}}}}},
      {"more rectangles than one pass takes: 24 overlapping stripes over three clears",
       {{0, false, stripes(8, 2, 9)}, {1, false, stripes(8, 3, 8)}, {2, false, stripes(8, 5, 9)}}},
      {"clipped, empty and inverted rectangles among the others",
       {{0, false, {{-5, -5, 3, 3}, {10, 10, 5, 2}, {7, 4, 7, 9}}},
        {1, false, {{35, 7, 90, 90}, {-9, 0, -1, 9}}}}},
      {"two objects opened from one surface write the same pixels",
       {{0, false, {{0, 0, 25, 9}}}, {1, true, {{15, 2, 40, 6}}}, {2, false, {{20, 0, 22, 9}}}}},
  };
  const UINT w = 40, h = 9;
  const float colours[3][4] = {{0, 0.25f, 0.08f, 1}, {0.25f, 0, 0.08f, 1}, {0.4f, 0.4f, 0.4f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HANDLE shared;
    ID3D12Resource* r = MakeSurface(w, h, DXGI_FORMAT_B8G8R8A8_TYPELESS, &shared);
    // A second object opened from the same handle, so its view writes the same pixel memory as
    // r's.
    ID3D12Resource* second = nullptr;
    ASSERT_EQ(dev->OpenSharedHandle(shared, IID_PPV_ARGS(&second)), S_OK);
    const D3D12_CPU_DESCRIPTOR_HANDLE views[2] = {MakeRtv(r, DXGI_FORMAT_B8G8R8A8_UNORM),
                                                  MakeRtv(second, DXGI_FORMAT_B8G8R8A8_UNORM)};
    // Starts all zero, matching a fresh surface, and is painted by the same clears in the same
    // order.
    std::vector<std::uint8_t> want(std::size_t{w} * h * 4, 0);
    Begin();
    auto in = TransitionBarrier(r, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
    list->ResourceBarrier(1, &in);
    for (const Clear& clear : c.clears) {
      const auto count = static_cast<UINT>(clear.rects.size());
      list->ClearRenderTargetView(views[clear.secondView ? 1 : 0], colours[clear.colour], count,
                                  count == 0 ? nullptr : clear.rects.data());
      std::uint8_t pixel[8];
      // EncodeColor returns the byte count, 4 here. The buffer has room for 8, the widest encoding
      // used in this file.
      ASSERT_EQ(sim::gpu::EncodeColor(DXGI_FORMAT_B8G8R8A8_UNORM, colours[clear.colour], pixel),
                4u);
      const std::vector<D3D12_RECT> whole = {{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)}};
      // The model clamps each rectangle to the surface, and an empty or inverted one runs its
      // loops zero times. Later clears overwrite earlier ones, giving the last-wins result the GPU
      // must match.
      for (const D3D12_RECT& rect : count == 0 ? whole : clear.rects) {
        for (LONG y = std::max<LONG>(rect.top, 0); y < std::min<LONG>(rect.bottom, h); ++y) {
          for (LONG x = std::max<LONG>(rect.left, 0); x < std::min<LONG>(rect.right, w); ++x) {
            std::memcpy(&want[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4],
                        pixel, 4);
          }
        }
      }
    }
    auto out =
        TransitionBarrier(r, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COMMON);
    list->ResourceBarrier(1, &out);
    // The check runs only after the whole list has executed, so any batching of the clears is
    // covered.
    SubmitAndFinish();
    for (UINT y = 0; y < h; ++y) {
      for (UINT x = 0; x < w; ++x) {
        ASSERT_EQ(std::memcmp(Pixel(shared, x, y, 4), &want[(std::size_t{y} * w + x) * 4], 4), 0)
            << "pixel " << x << "," << y;
      }
    }
    second->Release();
    r->Release();
  }
  // Clipped and inverted rectangles in a clear must not raise a validation message.
  EXPECT_TRUE(fixture::Machine().record.Validations().empty());
}

TEST(GpuFormats, HalfConversionRoundsToNearestEven) {
  using sim::gpu::FloatToHalf;
  using sim::gpu::HalfToFloat;
  EXPECT_EQ(FloatToHalf(1.0f), 0x3C00);
  EXPECT_EQ(FloatToHalf(-0.0f), 0x8000);
  EXPECT_EQ(FloatToHalf(65504.0f), 0x7BFF);
  // 65520 lies halfway between 65504 and the next step, which is beyond half's range, so it rounds
  // up.
  EXPECT_EQ(FloatToHalf(65520.0f), 0x7C00);               // rounds up to infinity
  // Half has a 10-bit mantissa, so 1/2048 is half a step above 1.0. The tie goes to the even
  // 0x3C00.
  EXPECT_EQ(FloatToHalf(1.0f + 1.0f / 2048.0f), 0x3C00);  // tie goes to even
  // 3/2048 ties between 0x3C01 and 0x3C02, and the even 0x3C02 wins.
  EXPECT_EQ(FloatToHalf(1.0f + 3.0f / 2048.0f), 0x3C02);
  EXPECT_EQ(FloatToHalf(std::ldexp(1.0f, -24)), 0x0001);  // smallest denormal
  // 2^-26 is a quarter of the smallest denormal, so it rounds to zero.
  EXPECT_EQ(FloatToHalf(std::ldexp(1.0f, -26)), 0x0000);
  EXPECT_EQ(FloatToHalf(INFINITY), 0x7C00);
  // NaN keeps an all-ones exponent and a non-zero mantissa; its exact bits are not fixed.
  EXPECT_EQ(FloatToHalf(NAN) & 0x7C00, 0x7C00);
  EXPECT_NE(FloatToHalf(NAN) & 0x3FF, 0);
  // Every positive finite half must survive a round trip through float exactly.
  for (std::uint32_t h = 0; h < 0x7C00; ++h) {
    ASSERT_EQ(FloatToHalf(HalfToFloat(static_cast<std::uint16_t>(h))), h);
  }
}

// Large clears fill rows with string stores: every pixel inside the
// rectangle, at any alignment, and none outside it.
TEST_F(PixelsTest, LargeClearsWriteExactlyTheirRectangleAtAnyAlignment) {
  struct Case {
    DXGI_FORMAT typeless;
    DXGI_FORMAT view;
    UINT bpp;
    D3D12_RECT rect;
  };
  // A whole-surface rectangle, one starting at odd offsets, and one in the 8-byte format, so row
  // fills begin and end at varied alignments.
  const Case cases[] = {
      {DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM, 4, {0, 0, 1100, 1000}},
      {DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM, 4, {3, 1, 1099, 999}},
      {DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_FLOAT, 8, {1, 2, 1097, 600}},
  };
  const UINT w = 1100, h = 1000;
  const float background[4] = {0, 0, 0, 0};
  const float color[4] = {0.25f, 0.5f, 1.0f, 1.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.view << " left " << c.rect.left);
    HANDLE shared;
    ID3D12Resource* r = MakeSurface(w, h, c.typeless, &shared);
    D3D12_CPU_DESCRIPTOR_HANDLE rtv = MakeRtv(r, c.view);
    // Clearing to zero first means every pixel outside the rectangle must read all zero.
    ClearWhole(r, rtv, background);
    ClearWhole(r, rtv, color, 1, &c.rect);
    std::uint8_t want[8];
    ASSERT_EQ(sim::gpu::EncodeColor(c.view, color, want), c.bpp);
    const std::uint8_t zero[8] = {};
    // Counts every wrong pixel but reports only the first five, so a broken fill does not produce
    // a million failures.
    std::size_t wrong = 0;
    // Looked up once rather than through Pixel, which would repeat the lookup for each of 1.1
    // million pixels.
    ASSERT_TRUE(sim::gpu::LookUpSurface(shared, &view));
    for (UINT y = 0; y < h; ++y) {
      for (UINT x = 0; x < w; ++x) {
        const bool inside =
            static_cast<LONG>(x) >= c.rect.left && static_cast<LONG>(x) < c.rect.right &&
            static_cast<LONG>(y) >= c.rect.top && static_cast<LONG>(y) < c.rect.bottom;
        const std::uint8_t* p =
            view.pixels + std::size_t{y} * view.rowPitch + std::size_t{x} * c.bpp;
        // Post-increment: the first five mismatches are reported, and all of them are counted.
        if (std::memcmp(p, inside ? want : zero, c.bpp) != 0 && wrong++ < 5) {
          ADD_FAILURE() << "pixel " << x << "," << y << (inside ? " not cleared" : " overwritten");
        }
      }
    }
    EXPECT_EQ(wrong, 0u);
    r->Release();
  }
}
}  // namespace
}  // namespace simtest
