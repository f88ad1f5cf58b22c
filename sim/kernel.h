// Kernel objects: events and object handles, and the waits on them. Waits
// follow the machine's clock: in virtual time a wait jumps to the moment its
// event is signalled (or its time-out), in real time it sleeps until then.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scenario/scenario.h"
#include "sim/clock.h"
#include "sim/console.h"
#include "sim/last_error.h"
#include "sim/trace.h"
#include "sim/validation.h"

namespace sim {

class Kernel {
 public:
  // stalls: the scenario's windows.stalls, counted in waits on the
  // present-waitable.
  Kernel(Clock& clock, Trace& trace, Console& console, Validations& validations,
         LastError& lastError, const std::vector<ScheduledAmount>& stalls)
      : clock_(clock),
        trace_(trace),
        console_(console),
        validations_(validations),
        lastError_(lastError),
        stalls_(stalls) {}

  HANDLE CreateEvent(bool manualReset, bool initiallySignalled, const std::string& what);
  bool IsEvent(HANDLE handle);
  void SetEvent(HANDLE handle);
  // Signals the event at t (at once when t has passed). Several pending
  // signals each set it when their time comes.
  void ScheduleEvent(HANDLE handle, std::int64_t tNs);

  // The display's present-waitable: the scenario's stalls count the program's
  // waits on it.
  void MarkPresentWaitable(HANDLE handle);

  // A handle that stands for an object of another part (a shared surface).
  HANDLE CreateObjectHandle(void* object, const std::string& what);
  // The object of such a handle; null for an event or an unknown handle.
  void* HandleObject(HANDLE handle);
  // The object behind such a handle is gone; the handle stays open.
  void DetachObject(HANDLE handle);

  // WaitForSingleObject's and CloseHandle's bodies.
  DWORD Wait(HANDLE handle, DWORD milliseconds);
  BOOL Close(HANDLE handle);

  // A held event for each handle still open.
  void ReportHeld();

 private:
  struct Object {
    bool open = true;
    bool isEvent = false;
    bool manualReset = false;
    bool signalled = false;
    bool presentWaitable = false;
    std::uint64_t waits = 0;  // of the program, on a present-waitable
    // Pending signals, earliest first. Each one sets the event when its time
    // comes, as a fence sets every event armed on it: a wait that consumed
    // the first leaves the later ones due.
    std::vector<std::int64_t> scheduledNs;
    void* object = nullptr;
    std::string what;
  };

  Object* Find(HANDLE handle);
  void Settle(Object& event);
  HANDLE Add(Object object);
  DWORD WaitOnEvent(HANDLE handle, DWORD milliseconds);
  void StallAfterWait(HANDLE handle);

  Clock& clock_;
  Trace& trace_;
  Console& console_;
  Validations& validations_;
  LastError& lastError_;
  const std::vector<ScheduledAmount>& stalls_;
  std::vector<Object> objects_;
};

}  // namespace sim
