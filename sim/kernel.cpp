// Kernel objects and the waits on them.
#include "sim/kernel.h"

#include <algorithm>

namespace sim {
namespace {

// Handle values look like Windows' (small multiples of 4) and are never
// dereferenced; they index the table of objects.
constexpr std::uintptr_t kHandleBase = 0x100;
constexpr std::uintptr_t kHandleStep = 4;

HANDLE MakeHandle(std::size_t index) {
  return reinterpret_cast<HANDLE>(kHandleBase + kHandleStep * (index + 1));
}

}  // namespace

Kernel::Object* Kernel::Find(HANDLE handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value <= kHandleBase || (value - kHandleBase) % kHandleStep != 0) return nullptr;
  const std::size_t index = (value - kHandleBase) / kHandleStep - 1;
  if (index >= objects_.size() || !objects_[index].open) return nullptr;
  return &objects_[index];
}

// Applies the scheduled signals whose time has come.
void Kernel::Settle(Object& event) {
  const auto due =
      std::upper_bound(event.scheduledNs.begin(), event.scheduledNs.end(), clock_.PeekNs());
  if (due == event.scheduledNs.begin()) return;
  event.signalled = true;
  event.scheduledNs.erase(event.scheduledNs.begin(), due);
}

HANDLE Kernel::Add(Object object) {
  objects_.push_back(std::move(object));
  return MakeHandle(objects_.size() - 1);
}

HANDLE Kernel::CreateEvent(bool manualReset, bool initiallySignalled, const std::string& what) {
  Object event;
  event.isEvent = true;
  event.manualReset = manualReset;
  event.signalled = initiallySignalled;
  event.what = what;
  // Room for the signals a frame's stutter can leave pending, so that the
  // present loop's passes do not allocate for them.
  event.scheduledNs.reserve(8);
  return Add(std::move(event));
}

bool Kernel::IsEvent(HANDLE handle) {
  const Object* object = Find(handle);
  return object != nullptr && object->isEvent;
}

void Kernel::SetEvent(HANDLE handle) {
  Object* object = Find(handle);
  if (object != nullptr && object->isEvent) object->signalled = true;
}

void Kernel::ScheduleEvent(HANDLE handle, std::int64_t tNs) {
  Object* object = Find(handle);
  if (object == nullptr || !object->isEvent) return;
  if (tNs <= clock_.PeekNs()) {
    object->signalled = true;
    return;
  }
  auto& pending = object->scheduledNs;
  pending.insert(std::upper_bound(pending.begin(), pending.end(), tNs), tNs);
}

void Kernel::MarkPresentWaitable(HANDLE handle) {
  Object* object = Find(handle);
  if (object != nullptr && object->isEvent) object->presentWaitable = true;
}

HANDLE Kernel::CreateObjectHandle(void* object, const std::string& what) {
  Object entry;
  entry.object = object;
  entry.what = what;
  return Add(std::move(entry));
}

void* Kernel::HandleObject(HANDLE handle) {
  const Object* object = Find(handle);
  return object != nullptr && !object->isEvent ? object->object : nullptr;
}

void Kernel::DetachObject(HANDLE handle) {
  Object* object = Find(handle);
  if (object != nullptr && !object->isEvent) object->object = nullptr;
}

void Kernel::ReportHeld() {
  if (!trace_.Enabled()) return;
  for (const Object& object : objects_) {
    if (object.open) trace_.Emit("held", {{"kind", "handle"}, {"what", object.what}});
  }
}

DWORD Kernel::WaitOnEvent(HANDLE handle, DWORD milliseconds) {
  Object* event = Find(handle);
  if (event == nullptr || !event->isEvent) {
    lastError_.Set(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  Settle(*event);
  if (!event->signalled) {
    const std::int64_t now = clock_.PeekNs();
    const bool infinite = milliseconds == INFINITE;
    const std::int64_t deadline = now + static_cast<std::int64_t>(milliseconds) * 1'000'000;
    if (!event->scheduledNs.empty() && (infinite || event->scheduledNs.front() <= deadline)) {
      const std::int64_t due = event->scheduledNs.front();
      clock_.AdvanceTo(due);
      event = Find(handle);
      Settle(*event);
      // Real time can wake a little early; the first signal is due regardless.
      if (!event->scheduledNs.empty() && event->scheduledNs.front() == due) {
        event->scheduledNs.erase(event->scheduledNs.begin());
      }
      event->signalled = true;
    } else if (infinite) {
      // Nothing can signal it on this single-threaded machine: a real wait
      // would hang forever.
      validations_.Record("WaitForSingleObject(INFINITE) on " + event->what +
                          " that is never signalled");
      lastError_.Set(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    } else {
      clock_.AdvanceTo(deadline);
      return WAIT_TIMEOUT;
    }
  }
  if (!event->manualReset) event->signalled = false;
  return WAIT_OBJECT_0;
}

// The thread lost the processor just as the wait ended: it returns late, by
// the stalls that name this wait.
void Kernel::StallAfterWait(HANDLE handle) {
  Object* event = Find(handle);
  if (event == nullptr || !event->presentWaitable) return;
  const std::uint64_t us = SumOfAmounts(stalls_, ++event->waits);
  if (us == 0) return;
  if (trace_.Enabled()) trace_.Emit("stall", {{"us", us}});
  clock_.AdvanceTo(clock_.PeekNs() + static_cast<std::int64_t>(us) * 1000);
}

DWORD Kernel::Wait(HANDLE handle, DWORD milliseconds) {
  console_.Poll();
  const DWORD result = WaitOnEvent(handle, milliseconds);
  StallAfterWait(handle);
  return result;
}

BOOL Kernel::Close(HANDLE handle) {
  Object* object = Find(handle);
  if (object == nullptr) {
    lastError_.Set(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->open = false;
  return TRUE;
}

}  // namespace sim
