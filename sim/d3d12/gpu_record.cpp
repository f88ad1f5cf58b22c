// Recording: command allocators and command lists, with the validation the
// runtime makes as commands are recorded.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "sim/d3d12/gpu_formats.h"
#include "sim/d3d12/gpu_internal.h"

namespace sim::gpu::detail {

// ---- CommandAllocator ----

CommandAllocator::CommandAllocator(Device* device, D3D12_COMMAND_LIST_TYPE type)
    : ComObject(Kind::Allocator), device_(device), type_(type) {
  // The internal reference taken on the device here is what the destructor gives back, unless
  // Resetting() is true when it runs.
  device_->AddInternal();
}

CommandAllocator::~CommandAllocator() {
  // When Resetting() is true, the destructor returns without releasing the device.
  if (!Resetting()) device_->ReleaseInternal();
}

bool CommandAllocator::Supports(REFIID riid) const {
  return IsChildIid(riid) || riid == ID3D12Pageable::kIid || riid == ID3D12CommandAllocator::kIid;
}

// EnterCall comes first, so a forced failure is returned before any state is looked at.
HRESULT CommandAllocator::Reset() {
  HRESULT hr = EnterCall(Method::AllocatorReset, device_);
  if (FAILED(hr)) return hr;
  // recordingLists counts the lists recording into this allocator. The list constructor and a
  // list's Reset raise it; Close and a recording list's destructor lower it. While it is above
  // zero, Reset refuses with E_FAIL.
  if (recordingLists > 0) return E_FAIL;
  PumpAll();
  // batchesInFlight is read only after PumpAll. Work still in flight is reported as a validation,
  // yet Reset still returns S_OK.
  if (batchesInFlight > 0) {
    Validation(*this, "COMMAND_ALLOCATOR_SYNC",
               "Reset while the GPU is still executing work recorded from it");
  }
  return S_OK;
}

// ---- CommandList ----

CommandList::CommandList(Device* device, D3D12_COMMAND_LIST_TYPE type, CommandAllocator* allocator)
    : ComObject(Kind::List), device_(device), type_(type), allocator_(allocator) {
  device_->AddInternal();
  allocator_->AddInternal();
  // A new list counts as recording into its allocator. That count keeps the allocator from being
  // Reset, or given to another list's Reset, until Close.
  ++allocator_->recordingLists;
  // The reserves let the first 64 commands and rectangles be recorded without the vectors
  // regrowing.
  commands_.reserve(64);
  rects_.reserve(64);
}

CommandList::~CommandList() {
  if (Resetting()) return;
  // The holds that HoldCommand took for each command are given back before the allocator and
  // device are released.
  ClearCommands();
  // Only a list still recording holds a place in the allocator's count. The guard keeps the count
  // from going below zero.
  if (state_ == State::Recording && allocator_->recordingLists > 0) --allocator_->recordingLists;
  allocator_->ReleaseInternal();
  device_->ReleaseInternal();
}

bool CommandList::Supports(REFIID riid) const {
  return IsChildIid(riid) || riid == ID3D12CommandList::kIid ||
         riid == ID3D12GraphicsCommandList::kIid;
}

void CommandList::ClearCommands() {
  // The commands are dropped one by one so each one's holds are given back. rects_ is cleared with
  // them because commands index into it through rectBegin.
  for (const Command& command : commands_) DropCommand(command);
  commands_.clear();
  rects_.clear();
}

bool CommandList::CanRecord(const char* what) {
  // A call on a closed list is reported but does not set failed_. Such calls never change what
  // Close returns, since the list is already closed.
  if (state_ == State::Recording) return true;
  Validation(*this, "COMMAND_LIST_CLOSED",
             std::string(what) + " called on a closed command list; nothing was recorded");
  return false;
}

void CommandList::Invalid(const ObjectBase& object, const char* id, const std::string& text) {
  // failed_ makes the next Close return E_INVALIDARG. Only Reset clears it.
  failed_ = true;
  Validation(object, id, text);
}

HRESULT CommandList::Close() {
  HRESULT hr = EnterCall(Method::ListClose, device_);
  if (FAILED(hr)) return hr;
  // A second Close returns E_FAIL and leaves the allocator count alone.
  if (state_ == State::Closed) return E_FAIL;
  // The list is closed and leaves the allocator's count even when failed_ is set. Close then
  // reports E_INVALIDARG, but the list can still be Reset.
  state_ = State::Closed;
  if (allocator_->recordingLists > 0) --allocator_->recordingLists;
  return failed_ ? E_INVALIDARG : S_OK;
}

HRESULT CommandList::Reset(ID3D12CommandAllocator* pAllocator, ID3D12PipelineState* pInitialState) {
  HRESULT hr = EnterCall(Method::ListReset, device_);
  if (FAILED(hr)) return hr;
  // Only a closed list can be Reset; a recording one gets E_FAIL.
  if (state_ == State::Recording) return E_FAIL;
  auto* allocator = Find<CommandAllocator>(pAllocator, Kind::Allocator);
  // The allocator must be one of this runtime's objects and of the list's type. A non-null initial
  // pipeline state is refused with E_INVALIDARG.
  if (allocator == nullptr || allocator->type() != type_ || pInitialState != nullptr) {
    return E_INVALIDARG;
  }
  // This list is closed, so it is not in any count. Reusing its own allocator is allowed when no
  // other list is recording into it.
  if (allocator->recordingLists > 0) return E_INVALIDARG;  // another list records into it
  ClearCommands();
  // The new allocator gains its reference before the old one loses its own. When both are the
  // same, its count never passes through zero.
  allocator->AddInternal();
  allocator_->ReleaseInternal();
  allocator_ = allocator;
  ++allocator_->recordingLists;
  state_ = State::Recording;
  failed_ = false;
  return S_OK;
}

void CommandList::ResourceBarrier(UINT NumBarriers, const D3D12_RESOURCE_BARRIER* pBarriers) {
  if (!CanRecord("ResourceBarrier")) return;
  if (NumBarriers > 0 && pBarriers == nullptr) {
    Invalid(*this, "RESOURCE_BARRIER_NULL_POINTER", "ResourceBarrier: pBarriers is null");
    return;
  }
  // Each barrier is checked on its own. A bad one is reported and skipped, and the rest are still
  // recorded, one command per transition.
  for (UINT i = 0; i < NumBarriers; ++i) {
    const D3D12_RESOURCE_BARRIER& barrier = pBarriers[i];
    if (barrier.Type == D3D12_RESOURCE_BARRIER_TYPE_ALIASING ||
        barrier.Type == D3D12_RESOURCE_BARRIER_TYPE_UAV) {
      continue;  // CPU memory needs neither
    }
    if (barrier.Type != D3D12_RESOURCE_BARRIER_TYPE_TRANSITION) {
      Invalid(*this, "RESOURCE_BARRIER_INVALID_TYPE",
              "ResourceBarrier: barrier type " + std::to_string(barrier.Type) + " is not valid");
      continue;
    }
    const D3D12_RESOURCE_TRANSITION_BARRIER& t = barrier.Transition;
    if (t.pResource == nullptr) {
      Invalid(*this, "RESOURCE_BARRIER_NULL_POINTER",
              "ResourceBarrier: transition barrier without a resource");
      continue;
    }
    auto* resource = Find<Resource>(t.pResource, Kind::Resource);
    if (resource == nullptr) {
      Invalid(*this, "RESOURCE_BARRIER_INVALID_RESOURCE",
              "ResourceBarrier: the resource is not a live object of this runtime");
      continue;
    }
    if (t.StateBefore == t.StateAfter) {
      Invalid(*resource, "RESOURCE_BARRIER_MATCHING_STATES",
              "ResourceBarrier: StateBefore and StateAfter are both " +
                  Hex(static_cast<std::uint32_t>(t.StateBefore)));
      continue;
    }
    // ALL_SUBRESOURCES passes through as is. Any other index must be below the number of tracked
    // states.
    if (t.Subresource != D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES &&
        t.Subresource >= resource->storage().states.size()) {
      Invalid(*resource, "RESOURCE_BARRIER_INVALID_SUBRESOURCE",
              "ResourceBarrier: subresource " + std::to_string(t.Subresource) + " does not exist");
      continue;
    }
    Command command;
    command.kind = CommandKind::Barrier;
    command.resource = resource;
    command.subresource = t.Subresource;
    command.before = static_cast<std::uint32_t>(t.StateBefore);
    command.after = static_cast<std::uint32_t>(t.StateAfter);
    // rectBegin is the current end of rects_ even for commands with no rectangles.
    command.rectBegin = static_cast<std::uint32_t>(rects_.size());
    HoldCommand(command);
    commands_.push_back(command);
  }
}

void CommandList::ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE RenderTargetView,
                                        const FLOAT ColorRGBA[4], UINT NumRects,
                                        const D3D12_RECT* pRects) {
  if (!CanRecord("ClearRenderTargetView")) return;
  RtvSlot* slot = DecodeRtv(RenderTargetView.ptr);
  // A handle that is not a render-target slot, or a slot never written, is an invalid handle.
  if (slot == nullptr || !slot->written) {
    Invalid(*this, "INVALID_DESCRIPTOR_HANDLE",
            "ClearRenderTargetView: the handle is not a render-target view");
    return;
  }
  if (ColorRGBA == nullptr || (NumRects > 0 && pRects == nullptr)) {
    Invalid(*this, "CLEARRENDERTARGETVIEW_INVALIDRECT",
            "ClearRenderTargetView: a colour or rectangle pointer is null");
    return;
  }
  // Skipping a view here reports nothing and leaves failed_ unset.
  if (!slot->valid) return;  // a null view (or one refused when it was made) clears nothing
  auto* resource = Find<Resource>(slot->resource, Kind::Resource);
  // A serial that differs means the view's resource was destroyed, even when Find returns a live
  // resource for the same pointer.
  if (resource == nullptr || resource->serial() != slot->resourceSerial) {
    Invalid(*this, "INVALID_DESCRIPTOR_HANDLE",
            "ClearRenderTargetView: the view's resource has been destroyed");
    return;
  }
  Command command;
  command.kind = CommandKind::Clear;
  command.resource = resource;
  command.subresource = slot->subresource;
  command.format = slot->format;
  std::memcpy(command.color, ColorRGBA, sizeof command.color);
  command.rectBegin = static_cast<std::uint32_t>(rects_.size());
  command.rectCount = NumRects;
  // The rectangles are copied into rects_, so the caller's array need not outlive the call.
  // rectCount 0 makes MakeFills clear the whole subresource.
  rects_.insert(rects_.end(), pRects, pRects + NumRects);
  HoldCommand(command);
  commands_.push_back(command);
}

bool CommandList::CheckCopyLocation(const D3D12_TEXTURE_COPY_LOCATION* loc, const char* which,
                                    Resource** res, CopyLocation* out) {
  // Every failure sets failed_ and returns false, leaving *res unset.
  if (loc == nullptr || loc->pResource == nullptr) {
    Invalid(*this, "COPYTEXTUREREGION_NULLPOINTER",
            std::string("CopyTextureRegion: no ") + which + " resource");
    return false;
  }
  auto* resource = Find<Resource>(loc->pResource, Kind::Resource);
  if (resource == nullptr) {
    Invalid(
        *this, "COPYTEXTUREREGION_INVALIDRESOURCE",
        std::string("CopyTextureRegion: the ") + which + " is not a live object of this runtime");
    return false;
  }
  const Storage& storage = resource->storage();
  if (loc->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX) {
    // Subresource indices address textures only, and the index must exist.
    if (storage.IsBuffer() || loc->SubresourceIndex >= storage.subresources.size()) {
      Invalid(*resource, "COPYTEXTUREREGION_INVALIDSUBRESOURCE",
              std::string("CopyTextureRegion: the ") + which +
                  " is not a texture subresource that exists");
      return false;
    }
    out->footprint = false;
    out->subresource = loc->SubresourceIndex;
  } else if (loc->Type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT) {
    const D3D12_SUBRESOURCE_FOOTPRINT& f = loc->PlacedFootprint.Footprint;
    std::uint32_t bpp = DescribeFormat(f.Format).bytesPerPixel;
    // A placed footprint must sit in a buffer and have a known format, depth 1 and nonzero size.
    // Its row pitch must be aligned and at least Width*bpp, and its offset a multiple of 512.
    if (!storage.IsBuffer() || bpp == 0 || f.Depth != 1 || f.Width == 0 || f.Height == 0 ||
        f.RowPitch % D3D12_TEXTURE_DATA_PITCH_ALIGNMENT != 0 ||
        std::uint64_t{f.RowPitch} < std::uint64_t{f.Width} * bpp ||
        loc->PlacedFootprint.Offset % 512 != 0) {
      Invalid(*resource, "COPYTEXTUREREGION_INVALIDFOOTPRINT",
              std::string("CopyTextureRegion: the ") + which +
                  " footprint is not a valid placed footprint in a buffer");
      return false;
    }
    // The last row needs only Width*bpp bytes, not a full pitch. For example, Offset 512, Height
    // 4, RowPitch 256, Width 60 and bpp 4 give 512+3*256+240 = 1520. Height 0 was refused above,
    // so Height-1 cannot wrap.
    std::uint64_t end = loc->PlacedFootprint.Offset + std::uint64_t{f.Height - 1} * f.RowPitch +
                        std::uint64_t{f.Width} * bpp;
    if (end > storage.bytes.size()) {
      Invalid(*resource, "COPYTEXTUREREGION_INVALIDFOOTPRINT",
              std::string("CopyTextureRegion: the ") + which + " footprint ends at byte " +
                  std::to_string(end) + ", past the buffer's " +
                  std::to_string(storage.bytes.size()) + " bytes");
      return false;
    }
    out->footprint = true;
    out->placed = loc->PlacedFootprint;
  } else {
    Invalid(*resource, "COPYTEXTUREREGION_INVALIDTYPE",
            std::string("CopyTextureRegion: unknown ") + which + " location type");
    return false;
  }
  *res = resource;
  return true;
}

void CommandList::CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* pDst, UINT DstX, UINT DstY,
                                    UINT DstZ, const D3D12_TEXTURE_COPY_LOCATION* pSrc,
                                    const D3D12_BOX* pSrcBox) {
  if (!CanRecord("CopyTextureRegion")) return;
  Command command;
  command.kind = CommandKind::Copy;
  // The destination is checked before the source. A failure in either stops the call before
  // anything is recorded.
  if (!CheckCopyLocation(pDst, "destination", &command.resource, &command.dst)) return;
  if (!CheckCopyLocation(pSrc, "source", &command.source, &command.src)) return;
  if (command.dst.footprint && command.src.footprint) {
    Invalid(*this, "COPYTEXTUREREGION_INVALIDTYPE",
            "CopyTextureRegion: buffer to buffer copies take CopyBufferRegion");
    return;
  }
  auto extent = [](Resource* r, const CopyLocation& l, std::uint32_t* w, std::uint32_t* h,
                   std::uint32_t* format) {
    if (l.footprint) {
      *w = l.placed.Footprint.Width;
      *h = l.placed.Footprint.Height;
      *format = static_cast<std::uint32_t>(l.placed.Footprint.Format);
    } else {
      // A subresource location takes its size from that subresource and its format from the
      // resource description.
      const Subresource& sub = r->storage().subresources[l.subresource];
      *w = sub.width;
      *h = sub.height;
      *format = static_cast<std::uint32_t>(r->storage().desc.Format);
    }
  };
  std::uint32_t dstW, dstH, dstFormat, srcW, srcH, srcFormat;
  extent(command.resource, command.dst, &dstW, &dstH, &dstFormat);
  extent(command.source, command.src, &srcW, &srcH, &srcFormat);
  if (!FormatsCompatible(dstFormat, srcFormat)) {
    Invalid(*command.resource, "COPYTEXTUREREGION_INVALIDFORMAT",
            "CopyTextureRegion: formats " + std::to_string(srcFormat) + " and " +
                std::to_string(dstFormat) + " cannot be copied between");
    return;
  }
  std::uint32_t left = 0, top = 0, right = srcW, bottom = srcH;
  if (pSrcBox != nullptr) {
    left = pSrcBox->left;
    top = pSrcBox->top;
    right = pSrcBox->right;
    bottom = pSrcBox->bottom;
    // A source box reaching past the source is reported but clipped, not refused, and failed_
    // stays unset. left and top are not clipped; if they lie past right or bottom, the copy gets a
    // width or height of 0.
    if (right > srcW || bottom > srcH || pSrcBox->front != 0 || pSrcBox->back != 1) {
      Validation(*command.source, "COPYTEXTUREREGION_INVALIDSRCBOX",
                 "CopyTextureRegion: the source box reaches outside the source; it is clipped");
      right = std::min(right, srcW);
      bottom = std::min(bottom, srcH);
    }
  }
  std::uint32_t w = right > left ? right - left : 0;
  std::uint32_t h = bottom > top ? bottom - top : 0;
  // The sums are taken in 64 bits so that DstX+w cannot wrap. For example, dstW 100, DstX 90 and w
  // 20 give 110 > 100, so w becomes min(20, 10) = 10.
  if (DstZ != 0 || std::uint64_t{DstX} + w > dstW || std::uint64_t{DstY} + h > dstH) {
    Validation(*command.resource, "COPYTEXTUREREGION_INVALIDDSTCOORDINATES",
               "CopyTextureRegion: the copy reaches outside the destination; it is clipped");
    w = DstX < dstW ? std::min(w, dstW - DstX) : 0;
    // A nonzero DstZ sets the height to 0. The command is still recorded, but it copies no rows.
    h = DstY < dstH && DstZ == 0 ? std::min(h, dstH - DstY) : 0;
  }
  command.dstX = DstX;
  command.dstY = DstY;
  command.srcLeft = left;
  command.srcTop = top;
  command.width = w;
  command.height = h;
  command.rectBegin = static_cast<std::uint32_t>(rects_.size());
  HoldCommand(command);
  commands_.push_back(command);
}

}  // namespace sim::gpu::detail

namespace sim::gpu::detail {

void CommandList::CopyResource(ID3D12Resource* pDstResource, ID3D12Resource* pSrcResource) {
  if (!CanRecord("CopyResource")) return;
  // A GPU load records the same copy thousands of times in a row: the
  // command counts them, as its ends were checked already and are held.
  if (!commands_.empty()) {
    // A call with the same two interface pointers as the previous CopyResource only raises its
    // copies count. It skips Find and every check, since those ends were checked and held when the
    // previous command was recorded.
    Command& last = commands_.back();
    if (last.kind == CommandKind::CopyResource &&
        last.resource->InterfacePointer() == pDstResource &&
        last.source->InterfacePointer() == pSrcResource) {
      ++last.copies;
      return;
    }
  }
  auto* dst = Find<Resource>(pDstResource, Kind::Resource);
  auto* src = Find<Resource>(pSrcResource, Kind::Resource);
  if (dst == nullptr || src == nullptr) {
    Invalid(*this, "COPYRESOURCE_INVALIDRESOURCE",
            "CopyResource: an end is not a live object of this runtime");
    return;
  }
  const Storage& to = dst->storage();
  const Storage& from = src->storage();
  // The ends are compared by storage, not by the objects.
  if (&to == &from) {
    Invalid(*dst, "COPYRESOURCE_INVALIDRESOURCE",
            "CopyResource: the source and the destination are the same resource");
    return;
  }
  // Whole copies need the same shape: the same dimension, size, mips and
  // array, and formats of one family.
  const D3D12_RESOURCE_DESC& a = to.desc;
  const D3D12_RESOURCE_DESC& b = from.desc;
  // Buffers skip the format check. The byte sizes must match as well as the description fields.
  if (a.Dimension != b.Dimension || a.Width != b.Width || a.Height != b.Height ||
      a.DepthOrArraySize != b.DepthOrArraySize || a.MipLevels != b.MipLevels ||
      to.bytes.size() != from.bytes.size() ||
      (!to.IsBuffer() && !FormatsCompatible(static_cast<std::uint32_t>(a.Format),
                                            static_cast<std::uint32_t>(b.Format)))) {
    Invalid(*dst, "COPYRESOURCE_INVALIDDSTRESOURCE",
            "CopyResource: the source and the destination differ in shape or format");
    return;
  }
  Command command;
  command.kind = CommandKind::CopyResource;
  command.resource = dst;
  command.source = src;
  Record(command);
}

void CommandList::Record(Command command) {
  // Record is the shared tail: it sets rectBegin to the current end of rects_, holds the command's
  // ends, then appends it.
  command.rectBegin = static_cast<std::uint32_t>(rects_.size());
  HoldCommand(command);
  commands_.push_back(command);
}

}  // namespace sim::gpu::detail
