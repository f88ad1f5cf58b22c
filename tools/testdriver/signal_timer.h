// Signals events at given times on the monotonic clock (MonotonicNowNs), from
// a thread of its own: the present-waitable at the vblank a frame flips at.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win/win_platform.h"

namespace testdriver {

class SignalTimer {
 public:
  SignalTimer();
  // The thread holds a reference to the DLL while it runs, so the DLL (and
  // this timer) goes only after it has ended: once the last signal is given
  // and it has idled a little.
  ~SignalTimer();
  SignalTimer(const SignalTimer&) = delete;
  SignalTimer& operator=(const SignalTimer&) = delete;

  // Signals event at tNs (at once when it has passed), in addition to any
  // signal already pending. False when the thread cannot be started: the
  // event is then signalled now.
  bool SignalAt(HANDLE event, std::int64_t tNs);

 private:
  struct Pending {
    std::int64_t tNs;
    HANDLE event;
  };
  static DWORD WINAPI ThreadMain(void* self);
  void Run();

  CRITICAL_SECTION lock_;
  HANDLE wake_ = nullptr;         // auto-reset: a new earliest signal, or work to do
  std::vector<Pending> pending_;  // earliest first
  bool running_ = false;
};

}  // namespace testdriver
