// Painting on demand: a texture keeps the clears run on it as fills and
// paints them only when something reads its bytes (a capture, a copy from
// it, a test's look). What a read sees is what painting every clear in order
// at its batch's completion gives; a fill that later clears overwrite whole
// is dropped unpainted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::gpu::detail {

struct Storage;

// One rectangle of a clear, clipped to its subresource, with its pixel.
struct Fill {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
  std::uint32_t subresource = 0;
  std::uint32_t bpp = 0;
  std::uint8_t pixel[8] = {};
};

// Fills a storage holds unpainted, oldest first. The list has a fixed size:
// when it is full the storage is painted and it starts again, so that a
// stream of clears that never cover one another costs what painting at once
// does, and no more memory.
constexpr std::size_t kPendingFills = 256;

// Keeps fill for later (the storage's list is made on first use).
void PaintLater(Storage& storage, const Fill& fill);
// Drops the fills of subresource that later fills of it cover whole: later
// fills as high as the subresource that together span its width, or as wide
// as it that together span its height. Other covers are not looked for.
void DropCoveredFills(Storage& storage, std::uint32_t subresource);
// Paints what the storage holds unpainted: its bytes are then the work run so far.
void Materialise(Storage& storage);
// The storage is overwritten whole: what it holds unpainted is dead.
void DropPending(Storage& storage);

}  // namespace sim::gpu::detail
