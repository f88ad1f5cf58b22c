// Painting on demand: the fills a texture keeps, the test that drops those
// later clears cover, and their painting when the bytes are read.
#include "sim/d3d12/gpu_pending.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "sim/d3d12/gpu_internal.h"
#include "sim/d3d12/gpu_raster.h"

namespace sim::gpu::detail {

namespace {

// A fill that spans the subresource one way, seen along the other: its
// columns (a fill as high as the subresource) or its rows (one as wide).
// Left uninitialised in its arrays: only what is written is read.
struct Span {
  std::uint32_t begin;
  std::uint32_t end;
  std::uint32_t index;  // its place in the pending list
};
using Spans = std::array<Span, kPendingFills>;

// Whether the spans from the list's place `from` on cover [0, extent);
// byBegin is sorted by begin.
bool Covers(const Spans& byBegin, std::size_t count, std::uint32_t extent, std::uint32_t from) {
  std::uint32_t reach = 0;
  for (std::size_t i = 0; i < count && reach < extent; ++i) {
    const Span& span = byBegin[i];
    if (span.index < from) continue;
    if (span.begin > reach) return false;  // the rest begin later still
    reach = std::max(reach, span.end);
  }
  return reach >= extent;
}

// The latest place in the list such that the spans from it on cover
// [0, extent): every fill before it lies under them. 0 when none do. The
// spans come in list order; a binary search over their places (fewer spans
// cover less) keeps this at n log n for a full list.
std::uint32_t LatestCover(Spans& spans, std::size_t count, std::uint32_t extent) {
  if (count == 0) return 0;
  std::array<std::uint32_t, kPendingFills> places;
  for (std::size_t i = 0; i < count; ++i) places[i] = spans[i].index;
  std::sort(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(count),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  if (!Covers(spans, count, extent, places[0])) return 0;
  // places[lo] covers; find the last place that does.
  std::size_t lo = 0;
  std::size_t hi = count;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (Covers(spans, count, extent, places[mid])) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return places[lo];
}

}  // namespace

void PaintLater(Storage& storage, const Fill& fill) {
  std::vector<Fill>& pending = storage.pending;
  if (pending.capacity() < kPendingFills) pending.reserve(kPendingFills);
  if (pending.size() == kPendingFills) {
    DropCoveredFills(storage, fill.subresource);
    if (pending.size() == kPendingFills) Materialise(storage);
  }
  pending.push_back(fill);
}

void DropCoveredFills(Storage& storage, std::uint32_t subresource) {
  std::vector<Fill>& pending = storage.pending;
  const Subresource& sub = storage.subresources[subresource];
  Spans columns;
  Spans rows;
  std::size_t columnCount = 0;
  std::size_t rowCount = 0;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const Fill& f = pending[i];
    if (f.subresource != subresource) continue;
    const auto index = static_cast<std::uint32_t>(i);
    if (f.top == 0 && f.bottom == sub.height) columns[columnCount++] = {f.left, f.right, index};
    if (f.left == 0 && f.right == sub.width) rows[rowCount++] = {f.top, f.bottom, index};
  }
  // A point outside both the covered columns and the covered rows is
  // covered by neither kind, so the two are tested apart.
  const std::uint32_t cut = std::max(LatestCover(columns, columnCount, sub.width),
                                     LatestCover(rows, rowCount, sub.height));
  if (cut == 0) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (i < cut && pending[i].subresource == subresource) continue;
    pending[kept++] = pending[i];
  }
  pending.resize(kept);
}

void Materialise(Storage& storage) {
  if (storage.pending.empty()) return;
  PaintFills(storage, storage.pending.data(), storage.pending.size());
  storage.pending.clear();
}

void DropPending(Storage& storage) { storage.pending.clear(); }

}  // namespace sim::gpu::detail
