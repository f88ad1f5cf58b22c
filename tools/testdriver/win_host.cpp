#include "tools/testdriver/win_host.h"

#include <algorithm>
#include <cstdarg>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "tools/testdriver/frame_capture.h"
#include "tools/testdriver/shared_bridge.h"

namespace testdriver {

using sim::driver::Answer;
using sim::driver::HostObject;
using sim::driver::TraceEvent;

// The entries write a line each with their arguments, which says more than
// the model's events; the model builds none.
const bool WinHost::kTracing = false;

WinHost::WinHost(std::FILE* log, std::vector<std::uint64_t> captureFrames,
                 std::wstring capturePrefix)
    : DriverHost(kTracing),
      log_(log),
      captureFrames_(std::move(captureFrames)),
      capturePrefix_(std::move(capturePrefix)) {}

WinHost::~WinHost() { ReleaseAll(); }

void WinHost::Log(const char* format, ...) {
  if (log_ == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log_, format, args);
  va_end(args);
  std::fputc('\n', log_);
  std::fflush(log_);
}

// The program's own clock on Windows: the performance counter.
std::int64_t WinHost::NowNs() { return MonotonicNowNs(); }

// The runtime's objects carry no mark of their own that is cheap and safe to
// test on a pointer that may be anything: the model trusts the caller.
bool WinHost::IsDevice(HostObject /*device*/) { return true; }
bool WinHost::IsQueue(HostObject /*queue*/) { return true; }
bool WinHost::IsCommandList(HostObject /*list*/) { return true; }

// The GPU's adapter is the first one DXGI lists: on Wine the one adapter that
// vkd3d runs on.
HostObject WinHost::MakeAdapter() {
  IDXGIFactory1* factory = nullptr;
  HRESULT hr = CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory));
  IDXGIAdapter* adapter = nullptr;
  if (SUCCEEDED(hr)) {
    hr = factory->EnumAdapters(0, &adapter);
    factory->Release();
  }
  last_.adapterHr = hr;
  if (FAILED(hr)) return nullptr;
  DXGI_ADAPTER_DESC desc;
  if (SUCCEEDED(adapter->GetDesc(&desc))) {
    char name[128] = "";
    WideCharToMultiByte(CP_UTF8, 0, desc.Description, -1, name, sizeof name, nullptr, nullptr);
    last_.adapterName = name;
  }
  return adapter;
}

HostObject WinHost::MakeSurface(HostObject device, std::uint32_t width, std::uint32_t height,
                                std::uint32_t format) {
  auto* dev = static_cast<ID3D12Device*>(device);
  D3D12_HEAP_PROPERTIES heap = {};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = width;
  desc.Height = height;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = static_cast<DXGI_FORMAT>(format);
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  Held held;
  last_.createHr = dev->CreateCommittedResource(
      &heap, D3D12_HEAP_FLAG_SHARED, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
      __uuidof(ID3D12Resource), reinterpret_cast<void**>(&held.texture));
  if (FAILED(last_.createHr)) return nullptr;
  last_.shareHr =
      dev->CreateSharedHandle(held.texture, nullptr, GENERIC_ALL, nullptr, &held.shared);
  if (FAILED(last_.shareHr)) {
    // Wine's Direct3D 12 cannot share resources (E_NOTIMPL). The program gets
    // a real handle of ours that the bridge answers with the texture when the
    // program opens it on this device.
    held.shared = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (held.shared != nullptr) {
      const bool wasActive = BridgeActive();
      held.bridged = BridgeSurface(dev, held.shared, held.texture);
      if (held.bridged && !wasActive) Log("bridge: OpenSharedHandle patched on the device");
      if (!held.bridged) Log("bridge: the device's OpenSharedHandle cannot be patched");
    }
  }
  if (held.shared == nullptr) {
    held.texture->Release();
    return nullptr;
  }
  held_.push_back(held);
  return held.shared;
}

// Resource states are the runtime's own: the model skips that refusal.
Answer WinHost::SurfaceIsCommon(HostObject /*shared*/) { return Answer::Unknown; }

HostObject WinHost::MakePresentWaitable() {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event != nullptr) waitables_.push_back(event);
  return event;
}

void WinHost::SignalWaitable(HostObject waitable) { SetEvent(waitable); }

void WinHost::SignalWaitableAt(HostObject waitable, std::int64_t tNs) {
  if (!timer_.SignalAt(waitable, tNs)) Log("timer: no thread, the waitable is signalled at once");
}

// The queue's progress is the runtime's: the work is taken as done.
std::int64_t WinHost::QueueWorkEndsNs(HostObject /*queue*/) { return NowNs(); }

// Blocks the present until the copy is done: it is for tests, which read
// pixels, not times.
void WinHost::CaptureFrame(std::uint64_t frame, HostObject queue, HostObject shared) {
  if (std::find(captureFrames_.begin(), captureFrames_.end(), frame) == captureFrames_.end()) {
    return;
  }
  const auto it = FindHeld(shared);
  if (it == held_.end()) return;
  const std::wstring path = capturePrefix_ + std::to_wstring(frame) + L".raw";
  const std::string error =
      CaptureTexture(static_cast<ID3D12CommandQueue*>(queue), it->texture, path);
  Log("capture: frame %llu %s", static_cast<unsigned long long>(frame),
      error.empty() ? "written" : error.c_str());
}

// Never called: the host does not trace (kTracing), the entries' log lines
// stand for the model's events.
void WinHost::Trace(const TraceEvent& /*event*/) {}

std::vector<WinHost::Held>::iterator WinHost::FindHeld(HostObject shared) {
  return std::find_if(held_.begin(), held_.end(),
                      [&](const Held& held) { return held.shared == shared; });
}

void WinHost::Drop(const Held& held) {
  if (held.bridged) {
    UnbridgeSurface(held.shared);
    if (!BridgeActive()) Log("bridge: OpenSharedHandle restored");
  }
  held.texture->Release();
  CloseHandle(held.shared);
}

void WinHost::SurfaceReleased(HostObject shared) {
  const auto it = FindHeld(shared);
  if (it == held_.end()) return;
  Drop(*it);
  held_.erase(it);
}

void WinHost::ReleaseAll() {
  for (const Held& held : held_) Drop(held);
  held_.clear();
  // The model that handed them out goes with the DLL.
  for (HANDLE event : waitables_) CloseHandle(event);
  waitables_.clear();
}

}  // namespace testdriver
