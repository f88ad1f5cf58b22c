// Recorded commands: the references they hold while recorded or in flight,
// and their running at a batch's completion, with the state checks the
// runtime makes then. The pixel work is the raster kernels' (gpu_raster.cpp);
// clears only keep theirs (gpu_pending.cpp) unless the machine paints eagerly.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/d3d12/gpu_internal.h"
#include "sim/d3d12/gpu_raster.h"

namespace sim::gpu::detail {

namespace {

void RunBarrier(const Command& command) {
  Storage& storage = command.resource->storage();
  std::uint32_t first = 0;
  std::uint32_t last = static_cast<std::uint32_t>(storage.states.size());
  if (command.subresource != D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES) {
    first = command.subresource;
    last = first + 1;
  }
  bool reported = false;
  for (std::uint32_t i = first; i < last; ++i) {
    if (storage.states[i] != command.before && !reported) {
      reported = true;
      Validation(*command.resource, "RESOURCE_BARRIER_BEFORE_AFTER_MISMATCH",
                 "ResourceBarrier: StateBefore " + Hex(command.before) +
                     " does not match the current state " + Hex(storage.states[i]) +
                     " of subresource " + std::to_string(i));
    }
    storage.states[i] = command.after;
  }
}

void CheckClearState(const Command& command) {
  Storage& storage = command.resource->storage();
  std::uint32_t state = storage.states[command.subresource];
  if (state != D3D12_RESOURCE_STATE_RENDER_TARGET) {
    Validation(*command.resource, "CLEARRENDERTARGETVIEW_INVALIDRESOURCESTATE",
               "ClearRenderTargetView: subresource " + std::to_string(command.subresource) +
                   " is in state " + Hex(state) + ", not D3D12_RESOURCE_STATE_RENDER_TARGET");
  }
}

bool SameSubresource(const Command& a, const Command& b) {
  return &a.resource->storage() == &b.resource->storage() && a.subresource == b.subresource;
}

// Clears that follow each other on one subresource run together: nothing
// between them changes its state, and the raster kernel paints them in one
// pass over its rows. Their checks come first, in order, as they read no pixel.
std::uint32_t RunClears(const Command* commands, std::uint32_t count, const D3D12_RECT* rects) {
  std::uint32_t n = 1;
  while (n < count && commands[n].kind == CommandKind::Clear &&
         SameSubresource(commands[0], commands[n])) {
    ++n;
  }
  for (std::uint32_t i = 0; i < n; ++i) CheckClearState(commands[i]);
  Storage& storage = commands[0].resource->storage();
  if (Parts().paintEagerly) {
    ClearPixels(commands, n, rects);
  } else {
    MakeFills(
        commands, n, rects,
        [](void* context, const Fill& fill) { PaintLater(*static_cast<Storage*>(context), fill); },
        &storage);
    DropCoveredFills(storage, commands[0].subresource);
  }
  ++storage.writes;
  return n;
}

// The states a copy's two ends must be in when it runs; false when either
// is not.
bool CheckCopyStates(const Command& command) {
  const bool whole = command.kind == CommandKind::CopyResource;
  const char* call = whole ? "CopyResource" : "CopyTextureRegion";
  Storage& dst = command.resource->storage();
  Storage& src = command.source->storage();
  // A buffer end has one state, whatever footprint the copy reads it with.
  const std::uint32_t dstSub = dst.IsBuffer() ? 0 : command.dst.subresource;
  const std::uint32_t dstState = dst.states[dstSub];
  if (dstState != D3D12_RESOURCE_STATE_COPY_DEST) {
    Validation(*command.resource,
               whole ? "COPYRESOURCE_INVALIDDSTRESOURCESTATE"
                     : "COPYTEXTUREREGION_INVALIDDSTRESOURCESTATE",
               std::string(call) + ": destination subresource " + std::to_string(dstSub) +
                   " is in state " + Hex(dstState) + ", not D3D12_RESOURCE_STATE_COPY_DEST");
  }
  const std::uint32_t srcSub = src.IsBuffer() ? 0 : command.src.subresource;
  const std::uint32_t srcState = src.states[srcSub];
  if ((srcState & D3D12_RESOURCE_STATE_COPY_SOURCE) == 0) {
    Validation(*command.source,
               whole ? "COPYRESOURCE_INVALIDSRCRESOURCESTATE"
                     : "COPYTEXTUREREGION_INVALIDSRCRESOURCESTATE",
               std::string(call) + ": source subresource " + std::to_string(srcSub) +
                   " is in state " + Hex(srcState) + ", not a state that allows copying from it");
  }
  return dstState == D3D12_RESOURCE_STATE_COPY_DEST &&
         (srcState & D3D12_RESOURCE_STATE_COPY_SOURCE) != 0;
}

void RunCopy(const Command& command) {
  CheckCopyStates(command);
  // The copy reads its source and writes part of its destination.
  Materialise(command.source->storage());
  Materialise(command.resource->storage());
  CopyPixels(command);
  ++command.resource->storage().writes;
}

// A copy that repeats the last one into its destination, with neither end
// written since, would move the same bytes again: it is charged (when the
// batch was submitted) but not moved.
void RunCopyResource(const Command& command) {
  // Each of the copies in a row is objected to as the first is; only the
  // first can move bytes.
  if (!CheckCopyStates(command)) {
    for (std::uint32_t i = 1; i < command.copies; ++i) CheckCopyStates(command);
  }
  Storage& dst = command.resource->storage();
  Storage& src = command.source->storage();
  if (dst.copiedFromId == src.id && dst.copiedFromWrites == src.writes &&
      dst.writesAfterCopy == dst.writes) {
    return;
  }
  DropPending(dst);  // every byte is overwritten
  if (src.writes != 0 || dst.writes != 0) {
    Materialise(src);
    std::memcpy(dst.bytes.data(), src.bytes.data(), src.bytes.size());
  }
  ++dst.writes;
  dst.copiedFromId = src.id;
  dst.copiedFromWrites = src.writes;
  dst.writesAfterCopy = dst.writes;
}

void RunResolve(const Command& command) {
  Storage& buffer = command.resource->storage();
  if (buffer.states[0] != D3D12_RESOURCE_STATE_COPY_DEST) {
    Validation(*command.resource, "RESOLVEQUERYDATA_INVALIDDESTINATIONSTATE",
               "ResolveQueryData: the destination is in state " + Hex(buffer.states[0]) +
                   ", not D3D12_RESOURCE_STATE_COPY_DEST");
  }
  const std::vector<std::uint64_t>& values = command.queries->values();
  std::memcpy(buffer.bytes.data() + command.value, values.data() + command.queryIndex,
              std::size_t{command.queryCount} * sizeof(std::uint64_t));
  ++buffer.writes;
}

}  // namespace

void HoldCommand(const Command& command) {
  if (command.resource != nullptr) command.resource->AddInternal();
  if (command.source != nullptr) command.source->AddInternal();
  if (command.allocator != nullptr) command.allocator->AddInternal();
  if (command.queries != nullptr) command.queries->AddInternal();
}

void DropCommand(const Command& command) {
  if (command.resource != nullptr) command.resource->ReleaseInternal();
  if (command.source != nullptr) command.source->ReleaseInternal();
  if (command.allocator != nullptr) command.allocator->ReleaseInternal();
  if (command.queries != nullptr) command.queries->ReleaseInternal();
}

std::uint32_t ExecuteCommands(const Command* commands, std::uint32_t count,
                              const D3D12_RECT* rects) {
  const Command& command = commands[0];
  switch (command.kind) {
    case CommandKind::Barrier:
      RunBarrier(command);
      break;
    case CommandKind::Clear:
      return RunClears(commands, count, rects);
    case CommandKind::Copy:
      RunCopy(command);
      break;
    case CommandKind::CopyResource:
      RunCopyResource(command);
      break;
    case CommandKind::Timestamp:
      command.queries->values()[command.queryIndex] = command.value;
      break;
    case CommandKind::ResolveQueries:
      RunResolve(command);
      break;
    case CommandKind::AllocatorDone:
      if (command.allocator->batchesInFlight > 0) --command.allocator->batchesInFlight;
      break;
  }
  return 1;
}

}  // namespace sim::gpu::detail
