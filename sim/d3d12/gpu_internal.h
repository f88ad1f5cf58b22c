// The software Direct3D 12 runtime's own objects. Every object counts the
// program's references apart from the runtime's internal ones (a list holds its
// allocator, a resource its device, work in flight what it touches), so that
// the trace and the end-of-run accounting see only what the program holds.
// Defined by concern: gpu_core.cpp (bookkeeping, the adapter), gpu_device.cpp
// (the device, resources, heaps), gpu_record.cpp (allocators and lists),
// gpu_execute.cpp (running commands), gpu_raster.cpp (their pixel work),
// gpu_pending.cpp (pixel work kept until the bytes are read), gpu_memory.cpp
// (resources' zeroed memory),
// gpu_fence.cpp and gpu_queue.cpp (the queue's timeline).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scenario/scenario.h"
#include "sim/clock.h"
#include "sim/d3d12/gpu_memory.h"
#include "sim/d3d12/gpu_pending.h"
#include "sim/d3d12/sim_gpu.h"
#include "sim/kernel.h"
#include "sim/trace.h"
#include "sim/validation.h"

namespace sim::gpu::detail {

enum class Kind : std::uint8_t {
  Adapter,
  Device,
  Queue,
  Allocator,
  List,
  Fence,
  Heap,
  Resource,
  QueryHeap
};
constexpr int kKindCount = 9;
const char* KindName(Kind kind);

class ObjectBase {
 public:
  explicit ObjectBase(Kind kind);
  ObjectBase(const ObjectBase&) = delete;
  ObjectBase& operator=(const ObjectBase&) = delete;
  virtual ~ObjectBase();

  virtual void* InterfacePointer() = 0;
  virtual bool Supports(REFIID riid) const = 0;
  // The device whose removal makes this object's calls fail (null: none).
  virtual class Device* OwningDevice() { return nullptr; }

  void AddInternal() { ++internalRefs_; }
  void ReleaseInternal();

  ULONG ProgramAddRef();
  ULONG ProgramRelease();
  HRESULT ProgramQueryInterface(REFIID riid, void** ppv);

  // Gives the program its first reference and the object its trace name.
  void* HandOut();

  Kind kind() const { return kind_; }
  std::uint64_t serial() const { return serial_; }
  const std::string& name() const { return name_; }
  std::uint32_t programRefs() const { return programRefs_; }

 private:
  void DestroyIfUnused();

  Kind kind_;
  std::uint64_t serial_;
  std::string name_;
  std::uint32_t programRefs_ = 0;
  std::uint32_t internalRefs_ = 0;
};

template <class I>
class ComObject : public I, public ObjectBase {
 public:
  explicit ComObject(Kind kind) : ObjectBase(kind) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return ProgramQueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ProgramAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return ProgramRelease(); }
  void* InterfacePointer() override { return static_cast<I*>(this); }
};

// Finds a live object of kind whose interface pointer is p; null otherwise.
ObjectBase* FindObject(const void* p, Kind kind);
template <class T>
T* Find(const void* p, Kind kind) {
  return static_cast<T*>(FindObject(p, kind));
}

// ---- calls that return an HRESULT: forced failures and device removal ----

enum class Method : std::uint8_t {
  CreateDevice,
  CreateCommandQueue,
  CreateCommandAllocator,
  CreateCommandList,
  CreateDescriptorHeap,
  CreateCommittedResource,
  OpenSharedHandle,
  CreateFence,
  QueueSignal,
  AllocatorReset,
  ListClose,
  ListReset,
  FenceSetEventOnCompletion,
  FenceSignal,
  ResourceMap,
  CreateQueryHeap,
  GetTimestampFrequency,
  Count
};

// Counts the call; returns the forced failure or the device-removed result
// for it, or S_OK when the call may go ahead.
HRESULT EnterCall(Method method, class Device* device);
// The same for QueryInterface on object: the program may call it through any
// interface the object has, so "ID3D12Object::QueryInterface" counts calls on
// every object that is an ID3D12Object.
HRESULT EnterQueryInterface(ObjectBase& object);

// Hands a freshly made object to the program, or drops it when the program
// only asked whether it could be made (ppv null) or for an interface it lacks.
HRESULT Deliver(ObjectBase* object, REFIID riid, void** ppv);

// Validation error "OBJECT: TEXT [ID]".
void Validation(const ObjectBase& object, const char* id, const std::string& text);

// ---- resources ----

struct Subresource {
  std::size_t offset = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t rowPitch = 0;
};

// The memory behind one or more resource objects (a shared surface opened
// twice is one storage), with the tracked state of every subresource.
struct Storage {
  D3D12_RESOURCE_DESC desc{};
  D3D12_HEAP_TYPE heapType = D3D12_HEAP_TYPE_DEFAULT;
  std::uint32_t bytesPerPixel = 0;  // 0 for buffers
  ZeroedBytes bytes;
  std::vector<Subresource> subresources;
  std::vector<std::uint32_t> states;
  // Copies of whole resources: the storage's number (never reused) and a
  // count of the writes to its bytes, so that a copy that repeats the last
  // one into it, with neither side written since, need not move the bytes
  // (nor one between two storages never written: both are zeroes).
  std::uint64_t id = 0;
  std::uint64_t writes = 0;
  std::uint64_t copiedFromId = 0;
  std::uint64_t copiedFromWrites = 0;
  std::uint64_t writesAfterCopy = 0;
  // Clears run but not yet painted into bytes (textures only; see
  // gpu_pending.h): whoever reads bytes calls Materialise first.
  std::vector<Fill> pending;
  bool IsBuffer() const { return desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER; }
};

// Checks desc as the runtime does and makes its storage (desc's MipLevels 0
// is filled in with the full chain).
HRESULT MakeStorage(const D3D12_RESOURCE_DESC& desc, D3D12_HEAP_TYPE heapType,
                    std::uint32_t initialState, std::shared_ptr<Storage>* out);

class Device;

class Resource final : public ComObject<ID3D12Resource> {
 public:
  Resource(Device* device, std::shared_ptr<Storage> storage);
  ~Resource() override;
  bool Supports(REFIID riid) const override;
  Device* OwningDevice() override { return device_; }

  HRESULT STDMETHODCALLTYPE Map(UINT Subresource, const D3D12_RANGE* pReadRange,
                                void** ppData) override;
  void STDMETHODCALLTYPE Unmap(UINT Subresource, const D3D12_RANGE* pWrittenRange) override;
  D3D12_RESOURCE_DESC* STDMETHODCALLTYPE GetDesc(D3D12_RESOURCE_DESC* ret) override;
  using ID3D12Resource::GetDesc;

  Storage& storage() { return *storage_; }

 private:
  Device* device_;
  std::shared_ptr<Storage> storage_;
  std::uint32_t mapCount_ = 0;
};

// ---- descriptors ----

constexpr UINT kDescriptorIncrement = 32;

struct alignas(32) RtvSlot {
  Resource* resource = nullptr;  // not a reference: a descriptor holds none
  std::uint64_t resourceSerial = 0;
  std::uint32_t format = 0;
  std::uint32_t subresource = 0;
  bool written = false;
  bool valid = false;  // a usable view (false for a null or rejected view)
};
static_assert(sizeof(RtvSlot) == kDescriptorIncrement, "one slot per handle increment");

class DescriptorHeap final : public ComObject<ID3D12DescriptorHeap> {
 public:
  DescriptorHeap(Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc);
  ~DescriptorHeap() override;
  bool Supports(REFIID riid) const override;
  Device* OwningDevice() override { return device_; }

  D3D12_CPU_DESCRIPTOR_HANDLE* STDMETHODCALLTYPE
  GetCPUDescriptorHandleForHeapStart(D3D12_CPU_DESCRIPTOR_HANDLE* ret) override;
  using ID3D12DescriptorHeap::GetCPUDescriptorHandleForHeapStart;

  const D3D12_DESCRIPTOR_HEAP_DESC& desc() const { return desc_; }
  // The slot a handle points at, or null.
  RtvSlot* Decode(SIZE_T ptr);

 private:
  Device* device_;
  D3D12_DESCRIPTOR_HEAP_DESC desc_;
  std::vector<RtvSlot> slots_;
};

// Finds the RTV slot behind a CPU descriptor handle in any live heap.
RtvSlot* DecodeRtv(SIZE_T ptr);

// ---- the adapter and the device ----

class Adapter final : public ComObject<IDXGIAdapter> {
 public:
  Adapter() : ComObject(Kind::Adapter) {}
  ~Adapter() override;
  bool Supports(REFIID riid) const override;
};

class Device final : public ComObject<ID3D12Device> {
 public:
  explicit Device(Adapter* adapter);
  ~Device() override;
  bool Supports(REFIID riid) const override;
  Device* OwningDevice() override { return this; }

  HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* pDesc, REFIID riid,
                                               void** ppCommandQueue) override;
  HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid,
                                                   void** ppCommandAllocator) override;
  HRESULT STDMETHODCALLTYPE CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type,
                                              ID3D12CommandAllocator* pCommandAllocator,
                                              ID3D12PipelineState* pInitialState, REFIID riid,
                                              void** ppCommandList) override;
  HRESULT STDMETHODCALLTYPE CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* pDesc,
                                                 REFIID riid, void** ppvHeap) override;
  UINT STDMETHODCALLTYPE GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE type) override;
  void STDMETHODCALLTYPE
  CreateRenderTargetView(ID3D12Resource* pResource, const D3D12_RENDER_TARGET_VIEW_DESC* pDesc,
                         D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override;
  HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES* pHeapProperties,
                                                    D3D12_HEAP_FLAGS HeapFlags,
                                                    const D3D12_RESOURCE_DESC* pDesc,
                                                    D3D12_RESOURCE_STATES InitialResourceState,
                                                    const D3D12_CLEAR_VALUE* pOptimizedClearValue,
                                                    REFIID riidResource,
                                                    void** ppvResource) override;
  HRESULT STDMETHODCALLTYPE OpenSharedHandle(HANDLE NTHandle, REFIID riid, void** ppvObj) override;
  HRESULT STDMETHODCALLTYPE CreateFence(UINT64 InitialValue, D3D12_FENCE_FLAGS Flags, REFIID riid,
                                        void** ppFence) override;
  HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override;
  HRESULT STDMETHODCALLTYPE CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* pDesc, REFIID riid,
                                            void** ppvHeap) override;

  bool removed() const { return removed_; }
  // Counts one ExecuteCommandLists; the device is removed once the scenario's
  // number of submissions has been made.
  void CountSubmission();
  // Numbers every ExecuteCommandLists call, from 1, whether it runs or not:
  // the count gpu.slowSubmits names batches by.
  std::uint64_t NextBatchNumber() { return ++batchCalls_; }

 private:
  Adapter* adapter_;
  std::uint64_t submissions_ = 0;
  std::uint64_t batchCalls_ = 0;
  bool removed_ = false;
};

// ---- queries ----

class QueryHeap final : public ComObject<ID3D12QueryHeap> {
 public:
  QueryHeap(Device* device, const D3D12_QUERY_HEAP_DESC& desc);
  ~QueryHeap() override;
  bool Supports(REFIID riid) const override;
  Device* OwningDevice() override { return device_; }

  D3D12_QUERY_HEAP_TYPE type() const { return type_; }
  std::vector<std::uint64_t>& values() { return values_; }

 private:
  Device* device_;
  D3D12_QUERY_HEAP_TYPE type_;
  std::vector<std::uint64_t> values_;
};

// What one CopyResource into dst takes on the GPU: its bytes (one mip level,
// not the row pitch) at gpu.copyBytesPerUs, rounded up to the nanosecond.
std::int64_t CopyResourceNs(const Storage& dst);
// The ticks a timestamp at tNs reads, rounded down.
std::uint64_t TimestampTicks(std::int64_t tNs);

// ---- commands ----

// What a command does. Set where the command is made (a list's recording, or
// the queue's AllocatorDone after each list of a batch); ExecuteCommands
// switches on it.
enum class CommandKind : std::uint8_t {
  Barrier,
  Clear,
  Copy,
  CopyResource,
  Timestamp,
  ResolveQueries,
  AllocatorDone
};

struct CopyLocation {
  bool footprint = false;
  std::uint32_t subresource = 0;
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT placed{};
};

struct Command {
  CommandKind kind = CommandKind::Barrier;
  Resource* resource = nullptr;  // barrier, clear and copy destination
  Resource* source = nullptr;    // copy source
  class CommandAllocator* allocator = nullptr;
  class QueryHeap* queries = nullptr;  // timestamp, resolve
  std::uint32_t queryIndex = 0;        // timestamp, resolve's first
  std::uint32_t queryCount = 0;        // resolve
  std::uint32_t copies = 1;            // CopyResource: the same copy, this many times in a row
  // Timestamp: its ticks, fixed when the batch is submitted; resolve: the
  // destination's byte offset.
  std::uint64_t value = 0;
  std::uint32_t subresource = 0;  // barrier (or all), clear's view
  std::uint32_t before = 0;
  std::uint32_t after = 0;
  std::uint32_t format = 0;  // clear's view format
  float color[4] = {};
  std::uint32_t rectBegin = 0;
  std::uint32_t rectCount = 0;
  std::uint32_t dstX = 0;
  std::uint32_t dstY = 0;
  CopyLocation dst;
  CopyLocation src;
  // Copy: the source rectangle, already clipped to both sides.
  std::uint32_t srcLeft = 0;
  std::uint32_t srcTop = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Takes the runtime's references on what a command touches, and drops them.
void HoldCommand(const Command& command);
void DropCommand(const Command& command);

class CommandAllocator final : public ComObject<ID3D12CommandAllocator> {
 public:
  CommandAllocator(Device* device, D3D12_COMMAND_LIST_TYPE type);
  ~CommandAllocator() override;
  bool Supports(REFIID riid) const override;
  Device* OwningDevice() override { return device_; }

  HRESULT STDMETHODCALLTYPE Reset() override;

  D3D12_COMMAND_LIST_TYPE type() const { return type_; }
  std::uint32_t recordingLists = 0;   // lists recording into it now
  std::uint32_t batchesInFlight = 0;  // executed work recorded from it, not yet complete

 private:
  Device* device_;
  D3D12_COMMAND_LIST_TYPE type_;
};

class CommandList final : public ComObject<ID3D12GraphicsCommandList> {
 public:
  CommandList(Device* device, D3D12_COMMAND_LIST_TYPE type, CommandAllocator* allocator);
  ~CommandList() override;
  bool Supports(REFIID riid) const override;
  Device* OwningDevice() override { return device_; }

  D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() override { return type_; }
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator* pAllocator,
                                  ID3D12PipelineState* pInitialState) override;
  void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* pDst, UINT DstX,
                                           UINT DstY, UINT DstZ,
                                           const D3D12_TEXTURE_COPY_LOCATION* pSrc,
                                           const D3D12_BOX* pSrcBox) override;
  void STDMETHODCALLTYPE ResourceBarrier(UINT NumBarriers,
                                         const D3D12_RESOURCE_BARRIER* pBarriers) override;
  void STDMETHODCALLTYPE ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE RenderTargetView,
                                               const FLOAT ColorRGBA[4], UINT NumRects,
                                               const D3D12_RECT* pRects) override;
  void STDMETHODCALLTYPE CopyResource(ID3D12Resource* pDstResource,
                                      ID3D12Resource* pSrcResource) override;
  void STDMETHODCALLTYPE EndQuery(ID3D12QueryHeap* pQueryHeap, D3D12_QUERY_TYPE Type,
                                  UINT Index) override;
  void STDMETHODCALLTYPE ResolveQueryData(ID3D12QueryHeap* pQueryHeap, D3D12_QUERY_TYPE Type,
                                          UINT StartIndex, UINT NumQueries,
                                          ID3D12Resource* pDestinationBuffer,
                                          UINT64 AlignedDestinationBufferOffset) override;

  enum class State { Recording, Closed };
  State state() const { return state_; }
  bool failed() const { return failed_; }
  CommandAllocator* allocator() const { return allocator_; }
  const std::vector<Command>& commands() const { return commands_; }
  const std::vector<D3D12_RECT>& rects() const { return rects_; }

 private:
  bool CanRecord(const char* what);
  void ClearCommands();
  void Invalid(const ObjectBase& object, const char* id, const std::string& text);
  bool CheckCopyLocation(const D3D12_TEXTURE_COPY_LOCATION* loc, const char* which, Resource** res,
                         CopyLocation* out);
  // Takes the references of what command touches and appends it.
  void Record(Command command);

  Device* device_;
  D3D12_COMMAND_LIST_TYPE type_;
  CommandAllocator* allocator_ = nullptr;
  State state_ = State::Recording;
  bool failed_ = false;  // an invalid command was recorded: Close refuses
  std::vector<Command> commands_;
  std::vector<D3D12_RECT> rects_;
};

class Fence final : public ComObject<ID3D12Fence> {
 public:
  Fence(Device* device, UINT64 initialValue);
  ~Fence() override;
  bool Supports(REFIID riid) const override;
  Device* OwningDevice() override { return device_; }

  UINT64 STDMETHODCALLTYPE GetCompletedValue() override;
  HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 Value, HANDLE hEvent) override;
  HRESULT STDMETHODCALLTYPE Signal(UINT64 Value) override;

  // The GPU reached value (a queue's signal completed).
  void Reach(UINT64 value);
  // A queue will signal value at tNs: events waiting for it are scheduled.
  void WillReach(UINT64 value, std::int64_t tNs);

 private:
  struct Waiter {
    UINT64 value;
    HANDLE event;
  };
  Device* device_;
  UINT64 completed_;
  std::vector<Waiter> waiters_;
};

class CommandQueue final : public ComObject<ID3D12CommandQueue> {
 public:
  CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc);
  ~CommandQueue() override;
  bool Supports(REFIID riid) const override;
  Device* OwningDevice() override { return device_; }

  void STDMETHODCALLTYPE ExecuteCommandLists(UINT NumCommandLists,
                                             ID3D12CommandList* const* ppCommandLists) override;
  HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* pFence, UINT64 Value) override;
  HRESULT STDMETHODCALLTYPE GetTimestampFrequency(UINT64* pFrequency) override;

  // Completes, in order, the queued work whose time has come.
  void Advance(std::int64_t nowNs);
  bool Idle() const { return head_ == items_.size(); }
  // Idle and not inside the run of its last item (a callback still at work).
  bool Settled() const { return Idle() && !advancing_; }
  std::int64_t idleAtNs() const { return lastEndNs_; }
  // Earliest time at which fence reaches at least value through this queue's
  // pending signals; false when none will.
  bool PendingSignalTime(const Fence* fence, UINT64 value, std::int64_t* tNs) const;
  // Drops the reference pending work held on the queue, once it has all run.
  void ReleaseSelfIfIdle();
  // Calls fn(context, arg, handle) once the work submitted so far has run: at
  // once when the queue is idle.
  void AfterWork(QueuedWorkDone fn, void* context, std::uint64_t arg, HANDLE handle);

 private:
  // What a queued item does when its time comes; Run switches on it.
  enum class ItemKind : std::uint8_t { Batch, Signal, Callback };
  struct Item {
    ItemKind kind = ItemKind::Batch;
    std::int64_t timeNs = 0;
    std::uint32_t commandBegin = 0;     // batch
    std::uint32_t commandEnd = 0;       // batch
    Fence* fence = nullptr;             // signal
    UINT64 value = 0;                   // signal's value, callback's argument
    QueuedWorkDone callback = nullptr;  // callback
    void* context = nullptr;            // callback
    HANDLE handle = nullptr;            // callback
  };
  // Signal's work, apart from its trace event.
  HRESULT SignalOn(Fence* fence, UINT64 Value);
  // Charges the batch's commands from begin in recording order, from startNs,
  // fixing each timestamp's ticks; returns the time the batch takes.
  std::int64_t ChargeBatch(std::uint32_t begin, std::int64_t startNs, std::int64_t fixedNs);
  void Run(const Item& item);
  void Compact();

  Device* device_;
  D3D12_COMMAND_QUEUE_DESC desc_;
  std::int64_t lastEndNs_ = 0;
  std::vector<Item> items_;
  std::size_t head_ = 0;
  std::vector<Command> commands_;
  std::vector<D3D12_RECT> rects_;
  bool holdingSelf_ = false;
  bool advancing_ = false;
};

// A surface shared on a device (the driver's scan-out surfaces).
struct SharedSurface {
  HANDLE handle = nullptr;
  std::uint64_t deviceSerial = 0;
  std::shared_ptr<Storage> storage;
  // The driver let go of it: it opens nothing more, and goes once the work
  // queued before (a capture of the last frame) has run.
  bool dropped = false;
};
const SharedSurface* FindSharedSurface(HANDLE handle);

// The parts the runtime was built with.
RuntimeParts& Parts();

// D3D12CreateDevice's body.
HRESULT CreateDevice(IUnknown* pAdapter, D3D_FEATURE_LEVEL MinimumFeatureLevel, REFIID riid,
                     void** ppDevice);

// Live queues and heaps, in creation order.
std::vector<CommandQueue*>& Queues();
std::vector<DescriptorHeap*>& Heaps();
// True while the runtime tears everything down: objects then drop no references.
bool Resetting();

// Completes the work whose time has come on every queue.
void PumpAll();

// Runs the first of count commands on CPU memory (at the batch's completion),
// with the clears right behind it when they go together; returns how many ran.
std::uint32_t ExecuteCommands(const Command* commands, std::uint32_t count,
                              const D3D12_RECT* rects);

// "0x1F": states and values in validation messages.
std::string Hex(std::uint32_t value);
// The interfaces every device child answers to.
bool IsChildIid(REFIID riid);

}  // namespace sim::gpu::detail
