// Fences: the values the GPU has reached, the program's own signals, and the
// events waiting for values that queues will reach.
#include <cstdint>

#include "sim/clock.h"
#include "sim/d3d12/gpu_internal.h"
#include "sim/kernel.h"

namespace sim::gpu::detail {

// The constructor takes an internal reference on the device, so the device outlives the fence
// whatever the program releases. completed_ starts at the value the program passed.
Fence::Fence(Device* device, UINT64 initialValue)
    : ComObject(Kind::Fence), device_(device), completed_(initialValue) {
  device_->AddInternal();
  waiters_.reserve(8);
}

Fence::~Fence() {
  // While the runtime tears everything down, the device may already be gone, so no reference is
  // dropped then.
  if (!Resetting()) device_->ReleaseInternal();
}

bool Fence::Supports(REFIID riid) const {
  return IsChildIid(riid) || riid == ID3D12Pageable::kIid || riid == ID3D12Fence::kIid;
}

UINT64 Fence::GetCompletedValue() {
  PumpAll();
  if (device_->removed()) return ~UINT64{0};  // as a removed device's fences report
  return completed_;
}

HRESULT Fence::SetEventOnCompletion(UINT64 Value, HANDLE hEvent) {
  HRESULT hr = EnterCall(Method::FenceSetEventOnCompletion, device_);
  if (FAILED(hr)) return hr;
  if (hEvent != nullptr && !Parts().kernel.IsEvent(hEvent)) return E_INVALIDARG;
  // Pumping first lets signals whose time has already come raise completed_, so the check below
  // sees them.
  PumpAll();
  if (completed_ >= Value) {
    if (hEvent != nullptr) Parts().kernel.SetEvent(hEvent);
    return S_OK;
  }
  // Picks the earliest time any queue's pending signal takes the fence to Value. For example, if
  // one queue would get there at 500 ns and another at 300 ns, the event is scheduled for 300 ns.
  bool pending = false;
  std::int64_t when = 0;
  for (CommandQueue* queue : Queues()) {
    std::int64_t t;
    if (queue->PendingSignalTime(this, Value, &t) && (!pending || t < when)) {
      pending = true;
      when = t;
    }
  }
  if (hEvent == nullptr) {
    // Without an event the call blocks until the fence gets there.
    if (!pending) return E_INVALIDARG;  // it never would
    // Moving the clock to that time and pumping completes the signal, so the fence has reached
    // Value before the call returns.
    Parts().clock.AdvanceTo(when);
    PumpAll();
    return S_OK;
  }
  if (pending) {
    Parts().kernel.ScheduleEvent(hEvent, when);
  } else {
    // No queue will get there yet, so the waiter stays until Reach or WillReach settles it.
    waiters_.push_back({Value, hEvent});
  }
  return S_OK;
}

HRESULT Fence::Signal(UINT64 Value) {
  HRESULT hr = EnterCall(Method::FenceSignal, device_);
  if (FAILED(hr)) return hr;
  PumpAll();
  Reach(Value);
  return S_OK;
}

void Fence::Reach(UINT64 value) {
  // completed_ takes the given value as it is, even when that value is lower than before.
  completed_ = value;
  // Compacts the waiters in place and keeps their order. With waiters for 3, 7 and 5 and a value
  // of 5, the events for 3 and 5 are set and only 7 stays.
  std::size_t kept = 0;
  for (const Waiter& waiter : waiters_) {
    if (waiter.value <= value) {
      Parts().kernel.SetEvent(waiter.event);
    } else {
      waiters_[kept++] = waiter;
    }
  }
  waiters_.resize(kept);
}

void Fence::WillReach(UINT64 value, std::int64_t tNs) {
  // Works like Reach but schedules the events for tNs instead of setting them. Scheduled waiters
  // leave the list, so Reach does not set them a second time.
  std::size_t kept = 0;
  for (const Waiter& waiter : waiters_) {
    if (waiter.value <= value) {
      Parts().kernel.ScheduleEvent(waiter.event, tNs);
    } else {
      waiters_[kept++] = waiter;
    }
  }
  waiters_.resize(kept);
}

}  // namespace sim::gpu::detail
