// Object bookkeeping, forced failures, the adapter, device creation and what
// the rest of the machine asks of the runtime.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

#include "scenario/gpu_names.h"
#include "scenario/scenario.h"
#include "sim/clock.h"
#include "sim/d3d12/gpu_internal.h"
#include "sim/d3d12/sim_gpu.h"
#include "sim/kernel.h"
#include "sim/trace.h"

namespace sim::gpu {
namespace detail {

namespace {

using MethodInfo = MethodName;
// Entries are indexed by the numeric value of Method, as are the counters in RuntimeState::calls,
// so the assertion below keeps both tables in step with the enum.
constexpr const auto& kMethods = kMethodNames;
static_assert(kMethods.size() == static_cast<std::size_t>(Method::Count),
              "one name per method, in the order of Method");

// Compares "Interface::Method" without building a string: this runs on
// every call in the present loop.
bool Matches(const std::string& text, const MethodInfo& method) {
  // An entry with no interface name matches only its bare name, with nothing before it.
  if (method.iface == nullptr) return text == method.name;
  // Worked example: for interface "ID3D12Fence" (11 characters) and method "Signal" (6), the text
  // must be exactly 19 characters, with "::" at offsets 11 and 12.
  std::size_t li = std::strlen(method.iface);
  std::size_t ln = std::strlen(method.name);
  return text.size() == li + 2 + ln && text.compare(0, li, method.iface) == 0 &&
         text.compare(li, 2, "::") == 0 && text.compare(li + 2, ln, method.name) == 0;
}

// Every interface an object of this runtime can be called through, in the
// order of kInterfaceNames.
const IID kInterfaceIids[] = {
    IUnknown::kIid,
    IDXGIObject::kIid,
    IDXGIAdapter::kIid,
    ID3D12Object::kIid,
    ID3D12DeviceChild::kIid,
    ID3D12Pageable::kIid,
    ID3D12Resource::kIid,
    ID3D12CommandAllocator::kIid,
    ID3D12Fence::kIid,
    ID3D12PipelineState::kIid,
    ID3D12DescriptorHeap::kIid,
    ID3D12CommandList::kIid,
    ID3D12GraphicsCommandList::kIid,
    ID3D12CommandQueue::kIid,
    ID3D12Device::kIid,
    ID3D12QueryHeap::kIid,
};
// Index i means the same interface in kInterfaceNames, kInterfaceIids and
// RuntimeState::queryCalls; the assertion below rejects a table that falls out of step.
constexpr std::size_t kInterfaceCount = kInterfaceNames.size();
static_assert(sizeof kInterfaceIids / sizeof kInterfaceIids[0] == kInterfaceCount,
              "one IID per interface name");

}  // namespace

// Holds every piece of mutable state of one machine's runtime; the free functions reach it through
// g_runtime, so none of them may run before a Runtime is constructed or after it is gone.
struct RuntimeState {
  explicit RuntimeState(const RuntimeParts& runtimeParts) : parts(runtimeParts) {}
  RuntimeParts parts;
  // The ObjectBase constructor appends here and the destructor removes the entry, so the list
  // holds exactly the objects not yet deleted.
  std::vector<ObjectBase*> objects;  // live, in creation order
  std::vector<CommandQueue*> queues;
  std::vector<DescriptorHeap*> heaps;
  std::vector<SharedSurface> shared;
  // Per-kind counters used to name an object the first time it is handed out, e.g. the first
  // unnamed fence becomes "ID3D12Fence#1" and the second "ID3D12Fence#2".
  std::array<std::uint32_t, kKindCount> handedOut{};
  // How many times each method has been entered; EnterCall compares this running number with the
  // failure windows of the scenario.
  std::array<std::uint64_t, static_cast<std::size_t>(Method::Count)> calls{};
  // Per-interface count of QueryInterface calls, bumped for every interface the queried object
  // supports.
  std::array<std::uint64_t, kInterfaceCount> queryCalls{};
  // Pre-incremented, so the first object gets serial 1 and serials are not reused within a
  // runtime; shared surfaces and RTV slots keep serials to identify objects.
  std::uint64_t nextSerial = 0;
  Adapter* adapter = nullptr;
  // True only inside DestroyObjects, where every object is deleted anyway, so destructors and
  // ReleaseInternal must not touch references of objects that may already be gone.
  bool resetting = false;
};

namespace {

// The runtime that exists: a machine has one, and one machine runs at a time.
// The methods of its objects (the program's calls through their interfaces)
// and the calls the rest of the machine makes find it here.
RuntimeState* g_runtime = nullptr;

// Dereferences without a check: valid only while a Runtime exists.
RuntimeState& State() { return *g_runtime; }

}  // namespace

RuntimeParts& Parts() { return State().parts; }

// Gives the interface name used in generated object names and validation messages; a value outside
// the listed kinds falls through to "IUnknown".
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Adapter:
      return "IDXGIAdapter";
    case Kind::Device:
      return "ID3D12Device";
    case Kind::Queue:
      return "ID3D12CommandQueue";
    case Kind::Allocator:
      return "ID3D12CommandAllocator";
    case Kind::List:
      return "ID3D12GraphicsCommandList";
    case Kind::Fence:
      return "ID3D12Fence";
    case Kind::Heap:
      return "ID3D12DescriptorHeap";
    case Kind::Resource:
      return "ID3D12Resource";
    case Kind::QueryHeap:
      return "ID3D12QueryHeap";
  }
  return "IUnknown";
}

std::vector<CommandQueue*>& Queues() { return State().queues; }
std::vector<DescriptorHeap*>& Heaps() { return State().heaps; }
bool Resetting() { return State().resetting; }

// Takes the next serial and registers the object, so every object, including internally created
// ones, is visible to FindObject and DestroyObjects.
ObjectBase::ObjectBase(Kind kind) : kind_(kind), serial_(++State().nextSerial) {
  State().objects.push_back(this);
}

ObjectBase::~ObjectBase() {
  auto& objects = State().objects;
  auto it = std::find(objects.begin(), objects.end(), this);
  if (it != objects.end()) objects.erase(it);
}

// During a reset nothing is released, because the owner may already be deleted; otherwise the
// internal count is lowered but never below zero, and the object is deleted once no references of
// either kind remain.
void ObjectBase::ReleaseInternal() {
  if (Resetting()) return;
  if (internalRefs_ > 0) --internalRefs_;
  DestroyIfUnused();
}

// Deletes the object itself: callers must not use it after this returns.
void ObjectBase::DestroyIfUnused() {
  if (programRefs_ == 0 && internalRefs_ == 0) delete this;
}

ULONG ObjectBase::ProgramAddRef() { return ++programRefs_; }

// A release with no program reference held is recorded as a validation message and returns 0,
// instead of letting the unsigned count wrap.
ULONG ObjectBase::ProgramRelease() {
  if (programRefs_ == 0) {
    // The real object would be freed already; here the call is only reported.
    Parts().validations.Record((name_.empty() ? std::string(KindName(kind_)) : name_) +
                               ": Release called without a reference held by the program");
    Trace& trace = Parts().trace;
    if (trace.Enabled()) trace.Emit("Release", {{"object", name_}, {"refs", 0}});
    return 0;
  }
  // Only the program's count drops here; the object survives while internal references (e.g. from
  // resources to their device) remain.
  ULONG refs = --programRefs_;
  Trace& trace = Parts().trace;
  if (trace.Enabled()) trace.Emit("Release", {{"object", name_}, {"refs", refs}});
  DestroyIfUnused();
  return refs;
}

// The output is cleared first so every failure leaves null; forced failures and device removal are
// checked before whether the interface is supported.
HRESULT ObjectBase::ProgramQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  HRESULT hr = EnterQueryInterface(*this);
  if (FAILED(hr)) return hr;
  if (!Supports(riid)) return E_NOINTERFACE;
  *ppv = HandOut();
  return S_OK;
}

// Naming happens on the first hand-out only; every hand-out adds one program reference that the
// program must release.
void* ObjectBase::HandOut() {
  if (name_.empty()) {
    auto& count = State().handedOut[static_cast<std::size_t>(kind_)];
    name_ = std::string(KindName(kind_)) + "#" + std::to_string(++count);
  }
  ++programRefs_;
  return InterfacePointer();
}

// Linear scan that requires both the kind and the interface pointer to match, so a stale pointer
// to a deleted object, or an object of another kind, yields null.
ObjectBase* FindObject(const void* p, Kind kind) {
  if (p == nullptr) return nullptr;
  for (ObjectBase* object : State().objects) {
    if (object->kind() == kind && object->InterfacePointer() == p) return object;
  }
  return nullptr;
}

// The running call number counts every call, failed ones too; e.g. a failure window covering call
// 3 fails exactly the third call. The first matching failure with a negative HRESULT wins, and
// forced failures take precedence over the device-removed check.
HRESULT EnterCall(Method method, Device* device) {
  auto index = static_cast<std::size_t>(method);
  std::uint64_t number = ++State().calls[index];
  for (const GpuFailure& failure : Parts().scenario.failures) {
    if (failure.hresult < 0 && failure.window.Covers(number) &&
        Matches(failure.method, kMethods[index])) {
      return failure.hresult;
    }
  }
  if (device != nullptr && device->removed()) return DXGI_ERROR_DEVICE_REMOVED;
  return S_OK;
}

HRESULT EnterQueryInterface(ObjectBase& object) {
  HRESULT forced = S_OK;
  // A single QueryInterface advances the counter of every interface the object supports, so a
  // resource query counts for IUnknown, ID3D12Object, ID3D12DeviceChild, ID3D12Pageable and
  // ID3D12Resource alike.
  for (std::size_t i = 0; i < kInterfaceCount; ++i) {
    if (!object.Supports(kInterfaceIids[i])) continue;
    std::uint64_t number = ++State().queryCalls[i];
    const MethodInfo method = {kInterfaceNames[i], "QueryInterface"};
    for (const GpuFailure& failure : Parts().scenario.failures) {
      // Only the first matching failure is kept, but the loop goes on so all counters still
      // advance.
      if (SUCCEEDED(forced) && failure.hresult < 0 && failure.window.Covers(number) &&
          Matches(failure.method, method)) {
        forced = failure.hresult;
      }
    }
  }
  if (FAILED(forced)) return forced;
  Device* device = object.OwningDevice();
  // Objects without an owning device are never reported as removed.
  if (device != nullptr && device->removed()) return DXGI_ERROR_DEVICE_REMOVED;
  return S_OK;
}

void Validation(const ObjectBase& object, const char* id, const std::string& text) {
  std::string who = object.name().empty() ? std::string(KindName(object.kind())) : object.name();
  // Messages take the form "name: text [id]", using the kind name when the object has not been
  // named yet.
  Parts().validations.Record(who + ": " + text + " [" + id + "]");
}

// E.g. 255 gives "0xFF"; 16 characters cover "0x" plus eight hex digits and the terminator.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

bool IsChildIid(REFIID riid) {
  return riid == IUnknown::kIid || riid == ID3D12Object::kIid || riid == ID3D12DeviceChild::kIid;
}

// A null handle never matches; the returned pointer points into the vector and goes stale when a
// surface is added or erased.
const SharedSurface* FindSharedSurface(HANDLE handle) {
  if (handle == nullptr) return nullptr;
  for (const SharedSurface& surface : State().shared) {
    if (surface.handle == handle) return &surface;
  }
  return nullptr;
}

Adapter::~Adapter() {
  // Clearing the slot makes the next CreateAdapter build a fresh adapter.
  if (State().adapter == this) State().adapter = nullptr;
}

bool Adapter::Supports(REFIID riid) const {
  return riid == IUnknown::kIid || riid == IDXGIObject::kIid || riid == IDXGIAdapter::kIid;
}

namespace {

// Surfaces the driver let go of are forgotten once no queue has work left
// that may still read them.
void ForgetDroppedSurfaces() {
  auto& shared = State().shared;
  const bool anyDropped = std::any_of(shared.begin(), shared.end(),
                                      [](const SharedSurface& surface) { return surface.dropped; });
  // Nothing to forget, so the queues are not consulted.
  if (!anyDropped) return;
  for (const CommandQueue* queue : State().queues) {
    // One queue with unfinished work defers forgetting every dropped surface until a later pump.
    if (!queue->Settled()) return;
  }
  std::erase_if(shared, [](const SharedSurface& surface) {
    // The kernel handle is detached before the entry, and with it this reference to the storage,
    // is erased.
    if (surface.dropped) Parts().kernel.DetachObject(surface.handle);
    return surface.dropped;
  });
}

void PumpUntil(std::int64_t nowNs) {
  auto& queues = State().queues;
  // All queues advance to nowNs first, so no queue is released while another still has work up to
  // that time.
  for (std::size_t i = 0; i < queues.size(); ++i) queues[i]->Advance(nowNs);
  // Releasing may destroy a queue and shrink the list: walk it backwards.
  for (std::size_t i = queues.size(); i-- > 0;) {
    // A release can shrink the list by more than one entry, so the index is checked again before
    // use.
    if (i < queues.size()) queues[i]->ReleaseSelfIfIdle();
  }
  ForgetDroppedSurfaces();
}

}  // namespace

// Completes queued work only up to the clock's current time without advancing the clock.
void PumpAll() { PumpUntil(Parts().clock.PeekNs()); }

}  // namespace detail

using detail::State;

IDXGIAdapter* CreateAdapter() {
  detail::Adapter* adapter = State().adapter;
  // One adapter per runtime: later calls hand out the same object again, each adding a program
  // reference.
  if (adapter == nullptr) {
    adapter = new detail::Adapter();
    State().adapter = adapter;
  }
  return static_cast<IDXGIAdapter*>(adapter->HandOut());
}

bool IsDevice(ID3D12Device* device) {
  return detail::FindObject(device, detail::Kind::Device) != nullptr;
}
bool IsQueue(ID3D12CommandQueue* queue) {
  return detail::FindObject(queue, detail::Kind::Queue) != nullptr;
}
bool IsCommandList(ID3D12GraphicsCommandList* list) {
  return detail::FindObject(list, detail::Kind::List) != nullptr;
}

// Makes a single-mip, single-sample 2D render-target texture in the default heap, starting in the
// COMMON state. Returns null for an unknown or removed device, a failed allocation or a failed
// handle.
HANDLE CreateSharedSurface(ID3D12Device* device, std::uint32_t width, std::uint32_t height,
                           std::uint32_t format) {
  auto* dev = detail::Find<detail::Device>(device, detail::Kind::Device);
  if (dev == nullptr || dev->removed()) return nullptr;
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = width;
  desc.Height = height;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = static_cast<DXGI_FORMAT>(format);
  desc.SampleDesc = {1, 0};
  desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  std::shared_ptr<detail::Storage> storage;
  if (FAILED(detail::MakeStorage(desc, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON,
                                 &storage))) {
    return nullptr;
  }
  HANDLE handle = detail::Parts().kernel.CreateObjectHandle(storage.get(), "shared surface");
  if (handle == nullptr) return nullptr;
  // The creating device's serial is recorded so OpenSharedHandle accepts the handle only on that
  // device.
  State().shared.push_back({handle, dev->serial(), std::move(storage)});
  return handle;
}

bool LookUpSurface(HANDLE shared, SurfaceView* out) {
  // Pumping first makes the pixels reflect work completed so far; it may also forget dropped
  // surfaces, after which the lookup fails.
  detail::PumpAll();
  const detail::SharedSurface* surface = detail::FindSharedSurface(shared);
  if (surface == nullptr || out == nullptr) return false;
  detail::Storage& storage = *surface->storage;
  // Only subresource 0 is described; the pixel pointer stays valid only while the storage lives.
  detail::Materialise(storage);
  const detail::Subresource& sub = storage.subresources[0];
  out->pixels = storage.bytes.data() + sub.offset;
  out->width = sub.width;
  out->height = sub.height;
  out->rowPitch = sub.rowPitch;
  out->format = static_cast<std::uint32_t>(storage.desc.Format);
  out->state = storage.states[0];
  return true;
}

bool LookUpSurfaceState(HANDLE shared, std::uint32_t* state) {
  detail::PumpAll();
  const detail::SharedSurface* surface = detail::FindSharedSurface(shared);
  if (surface == nullptr || state == nullptr) return false;
  *state = surface->storage->states[0];
  return true;
}

// Marking only; the entry and its kernel handle go away once every queue has settled, in this pump
// or a later one.
void DropSharedSurface(HANDLE shared) {
  for (detail::SharedSurface& surface : State().shared) {
    if (surface.handle == shared) surface.dropped = true;
  }
  detail::PumpAll();
}

std::int64_t QueueIdleAtNs(ID3D12CommandQueue* queue) {
  detail::PumpAll();
  auto* q = detail::Find<detail::CommandQueue>(queue, detail::Kind::Queue);
  // An unknown queue is treated as idle now.
  if (q == nullptr) return detail::Parts().clock.PeekNs();
  return q->idleAtNs();
}

void AfterQueuedWork(ID3D12CommandQueue* queue, QueuedWorkDone fn, void* context, std::uint64_t arg,
                     HANDLE handle) {
  auto* q = detail::Find<detail::CommandQueue>(queue, detail::Kind::Queue);
  if (q == nullptr) {
    // With no known queue the callback runs at once, before this function returns.
    fn(context, arg, handle);
    return;
  }
  q->AfterWork(fn, context, arg, handle);
}

// Accepts every method in the method table and "Interface::QueryInterface" for every interface
// name.
bool IsKnownMethod(const std::string& method) {
  for (const detail::MethodInfo& info : detail::kMethods) {
    if (detail::Matches(method, info)) return true;
  }
  for (const char* iface : kInterfaceNames) {
    if (detail::Matches(method, {iface, "QueryInterface"})) return true;
  }
  return false;
}

// Pumping to the largest time completes all queued work regardless of the clock.
void FinishPendingWork() { detail::PumpUntil(std::numeric_limits<std::int64_t>::max()); }

Runtime::Runtime(const RuntimeParts& parts)
    : state_(std::make_unique<detail::RuntimeState>(parts)) {
  // The newest Runtime becomes the one all free functions use.
  detail::g_runtime = state_.get();
}

Runtime::~Runtime() {
  // Clears the global only if it still points here, so destroying an older runtime leaves a newer
  // one in place.
  if (detail::g_runtime == state_.get()) detail::g_runtime = nullptr;
}

// Deletes newest first, regardless of reference counts; each destructor removes its own entry,
// which is what ends the loop.
void Runtime::DestroyObjects() {
  state_->resetting = true;
  while (!state_->objects.empty()) delete state_->objects.back();
  state_->resetting = false;
}

// Lists in the trace each object the program still holds references to.
void Runtime::ReportHeld() {
  Trace& trace = state_->parts.trace;
  if (!trace.Enabled()) return;
  for (detail::ObjectBase* object : state_->objects) {
    if (object->programRefs() > 0) {
      trace.Emit("held", {{"kind", "interface"}, {"what", object->name()}});
    }
  }
}

}  // namespace sim::gpu

namespace sim::gpu::detail {

HRESULT CreateDevice(IUnknown* pAdapter, D3D_FEATURE_LEVEL MinimumFeatureLevel, REFIID riid,
                     void** ppDevice) {
  // Cleared first so every failure leaves null.
  if (ppDevice != nullptr) *ppDevice = nullptr;
  HRESULT hr = EnterCall(Method::CreateDevice, nullptr);
  if (FAILED(hr)) return hr;
  Adapter* adapter = nullptr;
  // A null adapter is allowed and gives a device without one; a pointer that is not a live adapter
  // of this runtime is rejected.
  if (pAdapter != nullptr) {
    adapter = Find<Adapter>(pAdapter, Kind::Adapter);
    if (adapter == nullptr) return E_INVALIDARG;
  }
  // Only the listed feature-level values pass; any other value is E_INVALIDARG.
  switch (static_cast<unsigned>(MinimumFeatureLevel)) {
    case 0x9100:
    case 0x9200:
    case 0x9300:
    case 0xa000:
    case 0xa100:
    case 0xb000:
    case 0xb100:
    case 0xc000:
    case 0xc100:
      break;
    default:
      return E_INVALIDARG;
  }
  if (!(riid == IUnknown::kIid || riid == ID3D12Object::kIid || riid == ID3D12Device::kIid)) {
    return E_NOINTERFACE;
  }
  // With no output pointer the call only checks its arguments and creates nothing.
  if (ppDevice == nullptr) return S_FALSE;  // the device could be created
  auto* device = new Device(adapter);
  *ppDevice = device->HandOut();
  return S_OK;
}

}  // namespace sim::gpu::detail
