// Kernel objects: events and object handles, and the waits on them. Waits
// follow the machine's clock: in virtual time a wait jumps to the moment its
// event is signalled (or its time-out), in real time it sleeps until then.
#include "sim/kernel.h"

#include <algorithm>
#include <vector>

#include "sim/clock.h"
#include "sim/console.h"
#include "sim/machine.h"
#include "sim/trace.h"
#include "sim/windows/sim_windows_state.h"

namespace sim {
namespace {

struct KernelObject {
  bool open = true;
  bool isEvent = false;
  bool manualReset = false;
  bool signalled = false;
  bool presentWaitable = false;
  std::uint64_t waits = 0;  // of the program, on a present-waitable
  // Pending signals, earliest first. Each one sets the event when its time
  // comes, as a fence sets every event armed on it: a wait that consumed the
  // first leaves the later ones due.
  std::vector<std::int64_t> scheduledNs;
  void* object = nullptr;
  std::string what;
};

// Handle values look like Windows' (small multiples of 4) and are never
// dereferenced; they index this table.
constexpr std::uintptr_t kHandleBase = 0x100;
constexpr std::uintptr_t kHandleStep = 4;

std::vector<KernelObject>& Objects() {
  static std::vector<KernelObject> objects;
  return objects;
}

HANDLE MakeHandle(std::size_t index) {
  return reinterpret_cast<HANDLE>(kHandleBase + kHandleStep * (index + 1));
}

KernelObject* Find(HANDLE handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value <= kHandleBase || (value - kHandleBase) % kHandleStep != 0) return nullptr;
  const std::size_t index = (value - kHandleBase) / kHandleStep - 1;
  auto& objects = Objects();
  if (index >= objects.size() || !objects[index].open) return nullptr;
  return &objects[index];
}

// Applies the scheduled signals whose time has come.
void Settle(KernelObject& event) {
  const auto due =
      std::upper_bound(event.scheduledNs.begin(), event.scheduledNs.end(), ClockPeekNs());
  if (due == event.scheduledNs.begin()) return;
  event.signalled = true;
  event.scheduledNs.erase(event.scheduledNs.begin(), due);
}

HANDLE Add(KernelObject object) {
  auto& objects = Objects();
  objects.push_back(std::move(object));
  return MakeHandle(objects.size() - 1);
}

}  // namespace

HANDLE KernelCreateEvent(bool manualReset, bool initiallySignalled, const std::string& what) {
  KernelObject event;
  event.isEvent = true;
  event.manualReset = manualReset;
  event.signalled = initiallySignalled;
  event.what = what;
  // Room for the signals a frame's stutter can leave pending, so that the
  // present loop's passes do not allocate for them.
  event.scheduledNs.reserve(8);
  return Add(std::move(event));
}

bool KernelIsEvent(HANDLE handle) {
  const KernelObject* object = Find(handle);
  return object != nullptr && object->isEvent;
}

void KernelSetEvent(HANDLE handle) {
  KernelObject* object = Find(handle);
  if (object != nullptr && object->isEvent) object->signalled = true;
}

void KernelScheduleEvent(HANDLE handle, std::int64_t tNs) {
  KernelObject* object = Find(handle);
  if (object == nullptr || !object->isEvent) return;
  if (tNs <= ClockPeekNs()) {
    object->signalled = true;
    return;
  }
  auto& pending = object->scheduledNs;
  pending.insert(std::upper_bound(pending.begin(), pending.end(), tNs), tNs);
}

void KernelMarkPresentWaitable(HANDLE handle) {
  KernelObject* object = Find(handle);
  if (object != nullptr && object->isEvent) object->presentWaitable = true;
}

HANDLE KernelCreateObjectHandle(void* object, const std::string& what) {
  KernelObject entry;
  entry.object = object;
  entry.what = what;
  return Add(std::move(entry));
}

void* KernelHandleObject(HANDLE handle) {
  const KernelObject* object = Find(handle);
  return object != nullptr && !object->isEvent ? object->object : nullptr;
}

void KernelReportHeld() {
  if (!TraceEnabled()) return;
  for (const KernelObject& object : Objects()) {
    if (object.open) TraceEmit("held", {{"kind", "handle"}, {"what", object.what}});
  }
}

void KernelReset() { Objects().clear(); }

}  // namespace sim

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  if (sim::windows::ForcedFailure("CreateEventA")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::string what = "event from CreateEventA";
  if (lpName != nullptr) what += std::string(" \"") + lpName + "\"";
  return sim::KernelCreateEvent(bManualReset != FALSE, bInitialState != FALSE, what);
}

namespace sim {
namespace {

DWORD WaitOnEvent(HANDLE hHandle, DWORD dwMilliseconds) {
  KernelObject* event = Find(hHandle);
  if (event == nullptr || !event->isEvent) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  sim::Settle(*event);
  if (!event->signalled) {
    const std::int64_t now = sim::ClockPeekNs();
    const bool infinite = dwMilliseconds == INFINITE;
    const std::int64_t deadline = now + static_cast<std::int64_t>(dwMilliseconds) * 1'000'000;
    if (!event->scheduledNs.empty() && (infinite || event->scheduledNs.front() <= deadline)) {
      const std::int64_t due = event->scheduledNs.front();
      sim::ClockAdvanceTo(due);
      event = sim::Find(hHandle);
      sim::Settle(*event);
      // Real time can wake a little early; the first signal is due regardless.
      if (!event->scheduledNs.empty() && event->scheduledNs.front() == due) {
        event->scheduledNs.erase(event->scheduledNs.begin());
      }
      event->signalled = true;
    } else if (infinite) {
      // Nothing can signal it on this single-threaded machine: a real wait
      // would hang forever.
      sim::RecordValidation("WaitForSingleObject(INFINITE) on " + event->what +
                            " that is never signalled");
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    } else {
      sim::ClockAdvanceTo(deadline);
      return WAIT_TIMEOUT;
    }
  }
  if (!event->manualReset) event->signalled = false;
  return WAIT_OBJECT_0;
}

// The thread lost the processor just as the wait ended: it returns late, by
// the stalls that name this wait.
void StallAfterWait(HANDLE handle) {
  KernelObject* event = Find(handle);
  if (event == nullptr || !event->presentWaitable) return;
  const std::uint64_t us = SumOfAmounts(CurrentScenario().windows.stalls, ++event->waits);
  if (us == 0) return;
  if (TraceEnabled()) TraceEmit("stall", {{"us", us}});
  ClockAdvanceTo(ClockPeekNs() + static_cast<std::int64_t>(us) * 1000);
}

}  // namespace
}  // namespace sim

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  sim::ConsolePoll();
  const DWORD result = sim::WaitOnEvent(hHandle, dwMilliseconds);
  sim::StallAfterWait(hHandle);
  return result;
}

BOOL CloseHandle(HANDLE hObject) {
  sim::KernelObject* object = sim::Find(hObject);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->open = false;
  return TRUE;
}
