// The raster kernels: the pixel work of clears and copies on CPU memory.
// Their state checks are the caller's; these only write pixels.
#include "sim/d3d12/gpu_raster.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "sim/d3d12/gpu_formats.h"

namespace sim::gpu::detail {

namespace {

// Fills w pixels of bpp bytes at row with pixel: one pixel, then doubling.
void FillRow(std::uint8_t* row, const std::uint8_t* pixel, std::uint32_t bpp, std::uint32_t w) {
  std::size_t total = std::size_t{w} * bpp;
  std::memcpy(row, pixel, bpp);
  std::size_t done = bpp;
  while (done < total) {
    std::size_t n = std::min(done, total - done);
    std::memcpy(row + done, row, n);
    done += n;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Fills count pixels of 4 or 8 bytes at p with a string store. Like memset
// of a large block, it writes whole cache lines without reading them first,
// where copying a filled row would fetch every destination line.
void StoreRow(std::uint8_t* p, const std::uint8_t* pixel, std::uint32_t bpp, std::size_t count) {
  if (bpp == 4) {
    std::uint32_t value;
    std::memcpy(&value, pixel, 4);
    asm volatile("rep stosl" : "+D"(p), "+c"(count) : "a"(value) : "memory");
  } else {
    std::uint64_t value;
    std::memcpy(&value, pixel, 8);
    asm volatile("rep stosq" : "+D"(p), "+c"(count) : "a"(value) : "memory");
  }
}
#endif

// Fills w pixels of bpp bytes at p.
void FillSpan(std::uint8_t* p, const std::uint8_t* pixel, std::uint32_t bpp, std::uint32_t w) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (bpp == 4 || bpp == 8) {
    StoreRow(p, pixel, bpp, w);
    return;
  }
#endif
  FillRow(p, pixel, bpp, w);
}

// A run of clears of one subresource, painted a row at a time: the row takes
// every fill that covers it, in the order recorded, while its lines are in
// cache. Painting fill after fill would pass over the whole surface once per
// clear, which costs a third more than writing it once.
class RowPainter {
 public:
  RowPainter(std::uint8_t* base, std::size_t rowPitch) : base_(base), rowPitch_(rowPitch) {}
  RowPainter(const RowPainter&) = delete;
  RowPainter& operator=(const RowPainter&) = delete;

  void Add(const Fill& fill) {
    if (count_ == kCapacity) Flush();  // what is queued comes first in every pixel anyway
    fills_[count_++] = fill;
    top_ = std::min(top_, fill.top);
    bottom_ = std::max(bottom_, fill.bottom);
  }

  void Flush() {
    for (std::uint32_t y = top_; y < bottom_; ++y) {
      std::uint8_t* row = base_ + std::size_t{y} * rowPitch_;
      for (std::uint32_t i = 0; i < count_; ++i) {
        const Fill& f = fills_[i];
        if (y < f.top || y >= f.bottom) continue;
        FillSpan(row + std::size_t{f.left} * f.bpp, f.pixel, f.bpp, f.right - f.left);
      }
    }
    count_ = 0;
    top_ = UINT32_MAX;
    bottom_ = 0;
  }

 private:
  static constexpr std::uint32_t kCapacity = 16;
  std::uint8_t* base_;
  std::size_t rowPitch_;
  Fill fills_[kCapacity];
  std::uint32_t count_ = 0;
  std::uint32_t top_ = UINT32_MAX;
  std::uint32_t bottom_ = 0;
};

struct Surface {
  std::uint8_t* base = nullptr;
  std::size_t rowPitch = 0;
  std::uint32_t bpp = 0;
};

Surface Locate(Resource* resource, const CopyLocation& location) {
  Storage& storage = resource->storage();
  Surface out;
  if (location.footprint) {
    out.base = storage.bytes.data() + location.placed.Offset;
    out.rowPitch = location.placed.Footprint.RowPitch;
    out.bpp = DescribeFormat(location.placed.Footprint.Format).bytesPerPixel;
  } else {
    const Subresource& sub = storage.subresources[location.subresource];
    out.base = storage.bytes.data() + sub.offset;
    out.rowPitch = sub.rowPitch;
    out.bpp = storage.bytesPerPixel;
  }
  return out;
}

}  // namespace

void MakeFills(const Command* clears, std::uint32_t count, const D3D12_RECT* rects,
               void (*sink)(void* context, const Fill& fill), void* context) {
  const Storage& storage = clears[0].resource->storage();
  const Subresource& sub = storage.subresources[clears[0].subresource];
  for (std::uint32_t c = 0; c < count; ++c) {
    const Command& clear = clears[c];
    Fill fill;
    fill.subresource = clear.subresource;
    fill.bpp = EncodeColor(clear.format, clear.color, fill.pixel);
    if (fill.bpp == 0) continue;
    auto add = [&](std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
      left = std::max<std::int64_t>(left, 0);
      top = std::max<std::int64_t>(top, 0);
      right = std::min<std::int64_t>(right, sub.width);
      bottom = std::min<std::int64_t>(bottom, sub.height);
      if (left >= right || top >= bottom) return;  // empty, inverted or outside
      fill.left = static_cast<std::uint32_t>(left);
      fill.top = static_cast<std::uint32_t>(top);
      fill.right = static_cast<std::uint32_t>(right);
      fill.bottom = static_cast<std::uint32_t>(bottom);
      sink(context, fill);
    };
    if (clear.rectCount == 0) add(0, 0, sub.width, sub.height);
    for (std::uint32_t i = 0; i < clear.rectCount; ++i) {
      const D3D12_RECT& r = rects[clear.rectBegin + i];
      add(r.left, r.top, r.right, r.bottom);
    }
  }
}

void PaintFills(Storage& storage, const Fill* fills, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    const Subresource& sub = storage.subresources[fills[i].subresource];
    RowPainter painter(storage.bytes.data() + sub.offset, sub.rowPitch);
    const std::uint32_t subresource = fills[i].subresource;
    for (; i < count && fills[i].subresource == subresource; ++i) painter.Add(fills[i]);
    painter.Flush();
  }
}

void ClearPixels(const Command* clears, std::uint32_t count, const D3D12_RECT* rects) {
  Storage& storage = clears[0].resource->storage();
  const Subresource& sub = storage.subresources[clears[0].subresource];
  RowPainter painter(storage.bytes.data() + sub.offset, sub.rowPitch);
  MakeFills(
      clears, count, rects,
      [](void* context, const Fill& fill) { static_cast<RowPainter*>(context)->Add(fill); },
      &painter);
  painter.Flush();
}

void CopyPixels(const Command& command) {
  Surface to = Locate(command.resource, command.dst);
  Surface from = Locate(command.source, command.src);
  std::size_t bytes = std::size_t{command.width} * to.bpp;
  for (std::uint32_t y = 0; y < command.height; ++y) {
    std::memmove(to.base + (std::size_t{command.dstY} + y) * to.rowPitch +
                     std::size_t{command.dstX} * to.bpp,
                 from.base + (std::size_t{command.srcTop} + y) * from.rowPitch +
                     std::size_t{command.srcLeft} * from.bpp,
                 bytes);
  }
}

}  // namespace sim::gpu::detail
