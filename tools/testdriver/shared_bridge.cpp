#include "tools/testdriver/shared_bridge.h"

#include <algorithm>
#include <vector>

namespace testdriver {
namespace {

using OpenSharedHandleFn = HRESULT(STDMETHODCALLTYPE*)(ID3D12Device*, HANDLE, REFIID, void**);

struct Bridged {
  ID3D12Device* device;
  HANDLE handle;
  ID3D12Resource* texture;  // the driver's reference, not ours
};

struct Bridge {
  CRITICAL_SECTION* lock = nullptr;
  void** slot = nullptr;  // null while not patched
  OpenSharedHandleFn original = nullptr;
  std::vector<Bridged> surfaces;
};

// One per process: the patched slot has no room for a context pointer.
Bridge g_bridge;

struct Locked {
  Locked() { EnterCriticalSection(g_bridge.lock); }
  ~Locked() { LeaveCriticalSection(g_bridge.lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

HRESULT STDMETHODCALLTYPE BridgedOpenSharedHandle(ID3D12Device* device, HANDLE handle, REFIID riid,
                                                  void** out) {
  OpenSharedHandleFn original = nullptr;
  {
    Locked locked;
    const auto it = std::find_if(g_bridge.surfaces.begin(), g_bridge.surfaces.end(),
                                 [&](const Bridged& b) { return b.handle == handle; });
    if (it != g_bridge.surfaces.end() && it->device == device) {
      return it->texture->QueryInterface(riid, out);
    }
    original = g_bridge.original;
  }
  // Not one of ours, or opened on another device: what the runtime says.
  return original(device, handle, riid, out);
}

// Writes fn into the read-only method table; false when the page cannot be
// made writable.
bool WriteSlot(void** slot, void* fn) {
  DWORD was = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was)) return false;
  // A call on another thread reads either pointer whole.
  InterlockedExchangePointer(slot, fn);
  VirtualProtect(slot, sizeof *slot, was, &was);
  return true;
}

}  // namespace

void SetBridgeLock(CRITICAL_SECTION* lock) { g_bridge.lock = lock; }

bool BridgeSurface(ID3D12Device* device, HANDLE handle, ID3D12Resource* texture) {
  void** const slot = *reinterpret_cast<void***>(device) + kOpenSharedHandleSlot;
  if (g_bridge.slot == nullptr) {
    auto* const original = reinterpret_cast<OpenSharedHandleFn>(*slot);
    if (!WriteSlot(slot, reinterpret_cast<void*>(&BridgedOpenSharedHandle))) return false;
    g_bridge.slot = slot;
    g_bridge.original = original;
  } else if (g_bridge.slot != slot) {
    // A device of another table (another runtime in the process): not bridged.
    return false;
  }
  g_bridge.surfaces.push_back({device, handle, texture});
  return true;
}

void UnbridgeSurface(HANDLE handle) {
  std::erase_if(g_bridge.surfaces, [&](const Bridged& b) { return b.handle == handle; });
  if (!g_bridge.surfaces.empty() || g_bridge.slot == nullptr) return;
  WriteSlot(g_bridge.slot, reinterpret_cast<void*>(g_bridge.original));
  g_bridge.slot = nullptr;
  g_bridge.original = nullptr;
}

bool BridgeActive() { return g_bridge.slot != nullptr; }

}  // namespace testdriver
