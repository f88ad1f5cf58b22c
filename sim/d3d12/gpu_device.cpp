// The device and what it creates directly: resources, descriptor heaps and
// render-target views.
#include <algorithm>
#include <new>

#include "scenario/scenario.h"
#include "sim/d3d12/gpu_formats.h"
#include "sim/d3d12/gpu_internal.h"

namespace sim::gpu::detail {

namespace {

// Sizes beyond these limits are reported as E_OUTOFMEMORY, not as invalid arguments: 1 << 30 bytes
// for buffers, 1 << 31 for a texture's subresources together.
constexpr std::uint64_t kMaxBufferBytes = 1ull << 30;
constexpr std::uint64_t kMaxTextureBytes = 1ull << 31;
// Applies to both width and height of a texture.
constexpr std::uint32_t kMaxTextureSize = 16384;
// 1 << 20 descriptors per heap; a larger count is E_OUTOFMEMORY.
constexpr UINT kMaxDescriptors = 1u << 20;

// E.g. AlignUp(400, 256) gives 512 and AlignUp(512, 256) stays 512; alignment must not be zero.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Only node 0 (mask 0 or 1) exists in this runtime.
bool ValidNodeMask(UINT mask) { return mask == 0 || mask == 1; }

bool IsResourceIid(REFIID riid) {
  return riid == IUnknown::kIid || riid == ID3D12Object::kIid || riid == ID3D12DeviceChild::kIid ||
         riid == ID3D12Pageable::kIid || riid == ID3D12Resource::kIid;
}

}  // namespace

// Takes ownership of a freshly created object: when it is not handed out it is deleted here, whose
// destructor gives back the internal reference it took on its device.
HRESULT Deliver(ObjectBase* object, REFIID riid, void** ppv) {
  if (!object->Supports(riid)) {
    delete object;
    return E_NOINTERFACE;
  }
  if (ppv == nullptr) {
    delete object;
    // With no output pointer the arguments were valid but nothing is kept.
    return S_FALSE;
  }
  *ppv = object->HandOut();
  return S_OK;
}

HRESULT MakeStorage(const D3D12_RESOURCE_DESC& desc, D3D12_HEAP_TYPE heapType,
                    std::uint32_t initialState, std::shared_ptr<Storage>* out) {
  if (heapType != D3D12_HEAP_TYPE_DEFAULT && heapType != D3D12_HEAP_TYPE_UPLOAD &&
      heapType != D3D12_HEAP_TYPE_READBACK) {
    return E_INVALIDARG;
  }
  // Upload heaps must start in GENERIC_READ and readback heaps in COPY_DEST; other initial states
  // are rejected.
  if (heapType == D3D12_HEAP_TYPE_UPLOAD && initialState != D3D12_RESOURCE_STATE_GENERIC_READ) {
    return E_INVALIDARG;
  }
  if (heapType == D3D12_HEAP_TYPE_READBACK && initialState != D3D12_RESOURCE_STATE_COPY_DEST) {
    return E_INVALIDARG;
  }
  if (desc.SampleDesc.Count != 1 || desc.SampleDesc.Quality != 0) return E_INVALIDARG;
  auto storage = std::make_shared<Storage>();
  // Numbers are never reused, not even by a later machine in the same process.
  static std::uint64_t lastId = 0;
  storage->id = ++lastId;
  storage->desc = desc;
  storage->heapType = heapType;
  std::uint64_t total = 0;
  if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
    // A buffer must be a one-row, row-major, unformatted resource that is not a render target,
    // with alignment 0 or 65536.
    if (desc.Width == 0 || desc.Height != 1 || desc.DepthOrArraySize != 1 || desc.MipLevels != 1 ||
        desc.Format != DXGI_FORMAT_UNKNOWN || desc.Layout != D3D12_TEXTURE_LAYOUT_ROW_MAJOR ||
        (desc.Alignment != 0 && desc.Alignment != 65536) ||
        (desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) != 0) {
      return E_INVALIDARG;
    }
    if (desc.Width > kMaxBufferBytes) return E_OUTOFMEMORY;
    total = desc.Width;
    // A buffer is one subresource at offset 0 whose row pitch equals its width.
    storage->subresources.push_back(
        {0, static_cast<std::uint32_t>(desc.Width), 1, static_cast<std::uint32_t>(desc.Width)});
  } else if (desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE2D) {
    FormatInfo info = DescribeFormat(desc.Format);
    // Textures only live in the default heap; a format with zero bytes per pixel is not a pixel
    // format here.
    if (info.bytesPerPixel == 0 || heapType != D3D12_HEAP_TYPE_DEFAULT) return E_INVALIDARG;
    if (desc.Width == 0 || desc.Width > kMaxTextureSize || desc.Height == 0 ||
        desc.Height > kMaxTextureSize || desc.DepthOrArraySize == 0 ||
        desc.DepthOrArraySize > 2048 || desc.Layout != D3D12_TEXTURE_LAYOUT_UNKNOWN) {
      return E_INVALIDARG;
    }
    if (desc.Alignment != 0 && desc.Alignment != 4096 && desc.Alignment != 65536 &&
        desc.Alignment != 4194304) {
      return E_INVALIDARG;
    }
    auto width = static_cast<std::uint32_t>(desc.Width);
    std::uint32_t fullChain = 1;
    // Counts mip levels down to size 1; e.g. 640x480 halves from 640 through 320, 160, 80, 40, 20,
    // 10, 5, 2 to 1, giving 10 levels.
    for (std::uint32_t size = std::max(width, desc.Height); size > 1; size >>= 1) ++fullChain;
    // MipLevels 0 asks for the full chain, and the stored description keeps the resolved count, so
    // GetDesc reports it.
    std::uint32_t mips = desc.MipLevels == 0 ? fullChain : desc.MipLevels;
    if (mips > fullChain) return E_INVALIDARG;
    storage->desc.MipLevels = static_cast<UINT16>(mips);
    storage->bytesPerPixel = info.bytesPerPixel;
    // Subresource index = mip + slice * mips, as the runtime numbers them.
    for (std::uint32_t slice = 0; slice < desc.DepthOrArraySize; ++slice) {
      for (std::uint32_t mip = 0; mip < mips; ++mip) {
        // Each level halves both sizes but never below 1, e.g. a 5x3 level is followed by 2x1,
        // then 1x1.
        std::uint32_t w = std::max(1u, width >> mip);
        std::uint32_t h = std::max(1u, desc.Height >> mip);
        // Rows are padded to the pitch alignment, e.g. a 100-pixel row at 4 bytes per pixel is 400
        // bytes, padded to 512.
        auto pitch = static_cast<std::uint32_t>(
            AlignUp(std::uint64_t{w} * info.bytesPerPixel, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT));
        // Every subresource starts on a 512-byte boundary; slices are the outer loop so the order
        // matches mip + slice * mips.
        total = AlignUp(total, 512);
        storage->subresources.push_back({static_cast<std::size_t>(total), w, h, pitch});
        total += std::uint64_t{pitch} * h;
        // Checked after each subresource so an oversized texture stops before the list grows
        // further.
        if (total > kMaxTextureBytes) return E_OUTOFMEMORY;
      }
    }
  } else {
    return E_INVALIDARG;
  }
  try {
    // Both a failed Allocate and a thrown bad_alloc become E_OUTOFMEMORY; every subresource starts
    // in the initial state.
    if (!storage->bytes.Allocate(static_cast<std::size_t>(total))) return E_OUTOFMEMORY;
    storage->states.assign(storage->subresources.size(), initialState);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *out = std::move(storage);
  return S_OK;
}

// ---- Resource ----

Resource::Resource(Device* device, std::shared_ptr<Storage> storage)
    : ComObject(Kind::Resource), device_(device), storage_(std::move(storage)) {
  // The internal reference keeps the device alive while any resource made from it exists.
  device_->AddInternal();
}

Resource::~Resource() {
  // During a reset the device may already be deleted, so it is left alone.
  if (!Resetting()) device_->ReleaseInternal();
}

bool Resource::Supports(REFIID riid) const { return IsResourceIid(riid); }

// The output is cleared first; forced failures and device removal are checked before the heap
// type, and a null ppData still counts as a map.
HRESULT Resource::Map(UINT Subresource, const D3D12_RANGE* /*pReadRange*/, void** ppData) {
  if (ppData != nullptr) *ppData = nullptr;
  HRESULT hr = EnterCall(Method::ResourceMap, device_);
  if (FAILED(hr)) return hr;
  // Only upload and readback heaps have CPU-visible memory.
  if (storage_->heapType == D3D12_HEAP_TYPE_DEFAULT) return E_INVALIDARG;
  if (Subresource >= storage_->subresources.size()) return E_INVALIDARG;
  // Each Map bumps the write counter, even when the program only reads.
  PumpAll();  // what the CPU reads reflects the work completed so far
  ++mapCount_;
  ++storage_->writes;  // the CPU may write through the pointer
  if (ppData != nullptr) {
    *ppData = storage_->bytes.data() + storage_->subresources[Subresource].offset;
  }
  return S_OK;
}

void Resource::Unmap(UINT Subresource, const D3D12_RANGE* /*pWrittenRange*/) {
  // One map count covers the whole resource, so only an unmatched Unmap or an out-of-range index
  // is reported; the count is left unchanged then.
  if (Subresource >= storage_->subresources.size() || mapCount_ == 0) {
    Validation(*this, "UNMAP_INVALIDSUBRESOURCE",
               "Unmap of subresource " + std::to_string(Subresource) + " that is not mapped");
    return;
  }
  --mapCount_;
}

D3D12_RESOURCE_DESC* Resource::GetDesc(D3D12_RESOURCE_DESC* ret) {
  *ret = storage_->desc;
  return ret;
}

// ---- DescriptorHeap ----

DescriptorHeap::DescriptorHeap(Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc)
    : ComObject(Kind::Heap), device_(device), desc_(desc), slots_(desc.NumDescriptors) {
  // Registration in Heaps lets DecodeRtv find descriptors of this heap.
  device_->AddInternal();
  Heaps().push_back(this);
}

DescriptorHeap::~DescriptorHeap() {
  auto& heaps = Heaps();
  // Once removed, handles into this heap no longer decode, so later views into it are reported as
  // invalid.
  heaps.erase(std::remove(heaps.begin(), heaps.end(), this), heaps.end());
  if (!Resetting()) device_->ReleaseInternal();
}

bool DescriptorHeap::Supports(REFIID riid) const {
  return riid == IUnknown::kIid || riid == ID3D12Object::kIid || riid == ID3D12DeviceChild::kIid ||
         riid == ID3D12Pageable::kIid || riid == ID3D12DescriptorHeap::kIid;
}

D3D12_CPU_DESCRIPTOR_HANDLE* DescriptorHeap::GetCPUDescriptorHandleForHeapStart(
    D3D12_CPU_DESCRIPTOR_HANDLE* ret) {
  // Descriptor handles are addresses in the slot array, stepped by kDescriptorIncrement.
  ret->ptr = reinterpret_cast<SIZE_T>(slots_.data());
  return ret;
}

// Turns a handle back into its slot: base + 3 * kDescriptorIncrement gives slot 3; an address
// below the base, between slots or past the last slot gives null.
RtvSlot* DescriptorHeap::Decode(SIZE_T ptr) {
  auto base = reinterpret_cast<SIZE_T>(slots_.data());
  if (ptr < base) return nullptr;
  SIZE_T offset = ptr - base;
  if (offset % kDescriptorIncrement != 0 || offset / kDescriptorIncrement >= slots_.size()) {
    return nullptr;
  }
  return &slots_[offset / kDescriptorIncrement];
}

RtvSlot* DecodeRtv(SIZE_T ptr) {
  // Only RTV heaps are searched, and the first heap containing the address wins.
  for (DescriptorHeap* heap : Heaps()) {
    if (heap->desc().Type != D3D12_DESCRIPTOR_HEAP_TYPE_RTV) continue;
    if (RtvSlot* slot = heap->Decode(ptr)) return slot;
  }
  return nullptr;
}

// ---- Device ----

Device::Device(Adapter* adapter) : ComObject(Kind::Device), adapter_(adapter) {
  // The device keeps an optional adapter alive through an internal reference.
  if (adapter_ != nullptr) adapter_->AddInternal();
}

Device::~Device() {
  if (adapter_ != nullptr && !Resetting()) adapter_->ReleaseInternal();
}

bool Device::Supports(REFIID riid) const {
  return riid == IUnknown::kIid || riid == ID3D12Object::kIid || riid == ID3D12Device::kIid;
}

// A limit of 0 never removes the device; with limit 3 the third submission sets removed_, and
// later calls fail with DXGI_ERROR_DEVICE_REMOVED.
void Device::CountSubmission() {
  ++submissions_;
  std::uint32_t limit = Parts().scenario.deviceRemovedAfter;
  if (limit != 0 && submissions_ >= limit) removed_ = true;
}

// Not counted and never failed: it is the call that says why the others fail.
HRESULT Device::GetDeviceRemovedReason() {
  return removed_ ? Parts().scenario.deviceRemovedReason : S_OK;
}

// Forced failures and removal are checked before the description, so they are reported even for a
// null pDesc; only flag bit 0 and priorities 0, 100 and 10000 are accepted.
HRESULT Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* pDesc, REFIID riid,
                                   void** ppCommandQueue) {
  if (ppCommandQueue != nullptr) *ppCommandQueue = nullptr;
  HRESULT hr = EnterCall(Method::CreateCommandQueue, this);
  if (FAILED(hr)) return hr;
  if (pDesc == nullptr) return E_INVALIDARG;
  if (pDesc->Type != D3D12_COMMAND_LIST_TYPE_DIRECT &&
      pDesc->Type != D3D12_COMMAND_LIST_TYPE_COMPUTE &&
      pDesc->Type != D3D12_COMMAND_LIST_TYPE_COPY) {
    return E_INVALIDARG;
  }
  if (pDesc->Priority != 0 && pDesc->Priority != 100 && pDesc->Priority != 10000) {
    return E_INVALIDARG;
  }
  if ((static_cast<unsigned>(pDesc->Flags) & ~1u) != 0 || !ValidNodeMask(pDesc->NodeMask)) {
    return E_INVALIDARG;
  }
  return Deliver(new CommandQueue(this, *pDesc), riid, ppCommandQueue);
}

HRESULT Device::CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid,
                                       void** ppCommandAllocator) {
  if (ppCommandAllocator != nullptr) *ppCommandAllocator = nullptr;
  HRESULT hr = EnterCall(Method::CreateCommandAllocator, this);
  if (FAILED(hr)) return hr;
  // Any type up to COPY passes here, a wider set than CreateCommandQueue accepts.
  if (static_cast<unsigned>(type) > D3D12_COMMAND_LIST_TYPE_COPY) return E_INVALIDARG;
  return Deliver(new CommandAllocator(this, type), riid, ppCommandAllocator);
}

HRESULT Device::CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type,
                                  ID3D12CommandAllocator* pCommandAllocator,
                                  ID3D12PipelineState* pInitialState, REFIID riid,
                                  void** ppCommandList) {
  if (ppCommandList != nullptr) *ppCommandList = nullptr;
  HRESULT hr = EnterCall(Method::CreateCommandList, this);
  if (FAILED(hr)) return hr;
  // The allocator must be a live allocator of this runtime whose type matches the list.
  auto* allocator = Find<CommandAllocator>(pCommandAllocator, Kind::Allocator);
  if (allocator == nullptr || !ValidNodeMask(nodeMask) || allocator->type() != type) {
    return E_INVALIDARG;
  }
  // This runtime has no pipeline states: anything but null is not one of its objects.
  if (pInitialState != nullptr) return E_INVALIDARG;
  // An allocator serves one recording list at a time.
  if (allocator->recordingLists > 0) return E_INVALIDARG;
  return Deliver(new CommandList(this, type, allocator), riid, ppCommandList);
}

HRESULT Device::CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* pDesc, REFIID riid,
                                     void** ppvHeap) {
  if (ppvHeap != nullptr) *ppvHeap = nullptr;
  HRESULT hr = EnterCall(Method::CreateDescriptorHeap, this);
  if (FAILED(hr)) return hr;
  // The heap type must not exceed DSV, the count must be at least 1, and only flag bit 0 may be
  // set.
  if (pDesc == nullptr || static_cast<unsigned>(pDesc->Type) > D3D12_DESCRIPTOR_HEAP_TYPE_DSV ||
      pDesc->NumDescriptors == 0 || !ValidNodeMask(pDesc->NodeMask) ||
      (static_cast<unsigned>(pDesc->Flags) & ~1u) != 0) {
    return E_INVALIDARG;
  }
  bool cpuOnlyType = pDesc->Type == D3D12_DESCRIPTOR_HEAP_TYPE_RTV ||
                     pDesc->Type == D3D12_DESCRIPTOR_HEAP_TYPE_DSV;
  // RTV and DSV heaps cannot be shader visible.
  if (cpuOnlyType && (pDesc->Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) != 0) {
    return E_INVALIDARG;
  }
  if (pDesc->NumDescriptors > kMaxDescriptors) return E_OUTOFMEMORY;
  return Deliver(new DescriptorHeap(this, *pDesc), riid, ppvHeap);
}

UINT Device::GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE type) {
  // Every type up to DSV shares one increment; any other type gets 0.
  return static_cast<unsigned>(type) <= D3D12_DESCRIPTOR_HEAP_TYPE_DSV ? kDescriptorIncrement : 0;
}

// Reports problems as validation messages instead of returning an error. The slot is cleared and
// marked written before any check, so a rejected call still wipes the earlier view and leaves the
// slot not valid.
void Device::CreateRenderTargetView(ID3D12Resource* pResource,
                                    const D3D12_RENDER_TARGET_VIEW_DESC* pDesc,
                                    D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) {
  RtvSlot* slot = DecodeRtv(DestDescriptor.ptr);
  if (slot == nullptr) {
    Validation(*this, "INVALID_DESCRIPTOR_HANDLE",
               "CreateRenderTargetView: the destination is not a descriptor of a live RTV heap");
    return;
  }
  *slot = RtvSlot{};
  slot->written = true;
  if (pResource == nullptr) {
    // A null view: clears through it do nothing.
    if (pDesc == nullptr) {
      Validation(*this, "CREATERENDERTARGETVIEW_INVALIDDESC",
                 "CreateRenderTargetView: a null resource needs a view description");
    }
    return;
  }
  // The pointer must name a live resource of this runtime, not only a non-null pointer.
  auto* resource = Find<Resource>(pResource, Kind::Resource);
  if (resource == nullptr) {
    Validation(*this, "CREATERENDERTARGETVIEW_INVALIDRESOURCE",
               "CreateRenderTargetView: the resource is not a live object of this runtime");
    return;
  }
  const Storage& storage = resource->storage();
  if (storage.IsBuffer() || (storage.desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) == 0) {
    Validation(*resource, "CREATERENDERTARGETVIEW_INVALIDRESOURCE",
               "CreateRenderTargetView: the resource is not a render-target texture");
    return;
  }
  std::uint32_t format = static_cast<std::uint32_t>(storage.desc.Format);
  std::uint32_t mip = 0;
  // Without a description the view uses the resource's format and mip 0.
  if (pDesc != nullptr) {
    if (pDesc->ViewDimension != D3D12_RTV_DIMENSION_TEXTURE2D ||
        pDesc->Texture2D.MipSlice >= storage.desc.MipLevels || pDesc->Texture2D.PlaneSlice != 0) {
      Validation(*resource, "CREATERENDERTARGETVIEW_INVALIDDESC",
                 "CreateRenderTargetView: the view description does not fit the resource");
      return;
    }
    // An UNKNOWN format in the description keeps the resource's format.
    if (pDesc->Format != DXGI_FORMAT_UNKNOWN) format = static_cast<std::uint32_t>(pDesc->Format);
    mip = pDesc->Texture2D.MipSlice;
  }
  FormatInfo info = DescribeFormat(format);
  // The view needs a typed format with an encoding that FormatsCompatible accepts for the
  // resource's format.
  if (info.typeless || info.encoding == Encoding::None ||
      !FormatsCompatible(format, static_cast<std::uint32_t>(storage.desc.Format))) {
    Validation(*resource, "CREATERENDERTARGETVIEW_INVALIDFORMAT",
               "CreateRenderTargetView: format " + std::to_string(format) +
                   " is not a typed render-target format of resource format " +
                   std::to_string(static_cast<std::uint32_t>(storage.desc.Format)));
    return;
  }
  slot->resource = resource;
  // The serial is kept beside the pointer, so the slot still identifies the resource it saw after
  // that resource is deleted.
  slot->resourceSerial = resource->serial();
  slot->format = format;
  slot->subresource = mip;
  slot->valid = true;
}

// Heap flags are ignored; a clear value is rejected only for buffers.
HRESULT Device::CreateCommittedResource(const D3D12_HEAP_PROPERTIES* pHeapProperties,
                                        D3D12_HEAP_FLAGS /*HeapFlags*/,
                                        const D3D12_RESOURCE_DESC* pDesc,
                                        D3D12_RESOURCE_STATES InitialResourceState,
                                        const D3D12_CLEAR_VALUE* pOptimizedClearValue,
                                        REFIID riidResource, void** ppvResource) {
  if (ppvResource != nullptr) *ppvResource = nullptr;
  HRESULT hr = EnterCall(Method::CreateCommittedResource, this);
  if (FAILED(hr)) return hr;
  if (pHeapProperties == nullptr || pDesc == nullptr) return E_INVALIDARG;
  if (pOptimizedClearValue != nullptr && pDesc->Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
    return E_INVALIDARG;
  }
  std::shared_ptr<Storage> storage;
  hr = MakeStorage(*pDesc, pHeapProperties->Type, static_cast<std::uint32_t>(InitialResourceState),
                   &storage);
  if (FAILED(hr)) return hr;
  // The interface is checked after the storage, so a bad description reports E_INVALIDARG before
  // E_NOINTERFACE.
  if (!IsResourceIid(riidResource)) return E_NOINTERFACE;
  // With no output pointer the storage just built is discarded.
  if (ppvResource == nullptr) return S_FALSE;
  *ppvResource = (new Resource(this, std::move(storage)))->HandOut();
  return S_OK;
}

HRESULT Device::OpenSharedHandle(HANDLE NTHandle, REFIID riid, void** ppvObj) {
  if (ppvObj != nullptr) *ppvObj = nullptr;
  HRESULT hr = EnterCall(Method::OpenSharedHandle, this);
  if (FAILED(hr)) return hr;
  const SharedSurface* surface = FindSharedSurface(NTHandle);
  // A dropped surface, or one created for another device, is rejected even though its handle is
  // still known.
  if (surface == nullptr || surface->dropped || surface->deviceSerial != serial()) {
    return E_INVALIDARG;
  }
  if (!IsResourceIid(riid)) return E_NOINTERFACE;
  // Unlike the creation methods, a null output here is E_POINTER rather than S_FALSE.
  if (ppvObj == nullptr) return E_POINTER;
  *ppvObj = (new Resource(this, surface->storage))->HandOut();
  return S_OK;
}

HRESULT Device::CreateFence(UINT64 InitialValue, D3D12_FENCE_FLAGS Flags, REFIID riid,
                            void** ppFence) {
  if (ppFence != nullptr) *ppFence = nullptr;
  HRESULT hr = EnterCall(Method::CreateFence, this);
  if (FAILED(hr)) return hr;
  // Only the three lowest flag bits are accepted; any higher bit is E_INVALIDARG.
  if ((static_cast<unsigned>(Flags) & ~7u) != 0) return E_INVALIDARG;
  return Deliver(new Fence(this, InitialValue), riid, ppFence);
}

}  // namespace sim::gpu::detail
