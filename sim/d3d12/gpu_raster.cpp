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

// Fills rows of w pixels, pitch bytes apart, from first.
void FillRect(std::uint8_t* first, std::size_t pitch, std::uint32_t rows, const std::uint8_t* pixel,
              std::uint32_t bpp, std::uint32_t w) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (bpp == 4 || bpp == 8) {
    for (std::uint32_t y = 0; y < rows; ++y) StoreRow(first + y * pitch, pixel, bpp, w);
    return;
  }
#endif
  const std::size_t bytes = std::size_t{w} * bpp;
  FillRow(first, pixel, bpp, w);
  for (std::uint32_t y = 1; y < rows; ++y) std::memcpy(first + y * pitch, first, bytes);
}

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

void ClearPixels(const Command& command, const D3D12_RECT* rects) {
  Storage& storage = command.resource->storage();
  std::uint8_t pixel[8];
  std::uint32_t bpp = EncodeColor(command.format, command.color, pixel);
  if (bpp == 0) return;
  const Subresource& sub = storage.subresources[command.subresource];
  std::uint8_t* base = storage.bytes.data() + sub.offset;
  auto clearRect = [&](std::int64_t left, std::int64_t top, std::int64_t right,
                       std::int64_t bottom) {
    left = std::max<std::int64_t>(left, 0);
    top = std::max<std::int64_t>(top, 0);
    right = std::min<std::int64_t>(right, sub.width);
    bottom = std::min<std::int64_t>(bottom, sub.height);
    if (left >= right || top >= bottom) return;  // empty, inverted or outside
    auto w = static_cast<std::uint32_t>(right - left);
    std::uint8_t* first =
        base + static_cast<std::size_t>(top) * sub.rowPitch + static_cast<std::size_t>(left) * bpp;
    FillRect(first, sub.rowPitch, static_cast<std::uint32_t>(bottom - top), pixel, bpp, w);
  };
  if (command.rectCount == 0) {
    clearRect(0, 0, sub.width, sub.height);
    return;
  }
  for (std::uint32_t i = 0; i < command.rectCount; ++i) {
    const D3D12_RECT& r = rects[command.rectBegin + i];
    clearRect(r.left, r.top, r.right, r.bottom);
  }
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
