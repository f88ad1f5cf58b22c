#include "tools/testdriver/signal_timer.h"

#include <algorithm>

#include "platform/platform.h"

namespace testdriver {
namespace {

// How long the thread waits with nothing to do before it ends and lets the
// DLL go: longer than a frame, so a run keeps one thread, and short, as the
// DLL stays loaded until then.
constexpr DWORD kIdleMs = 100;

}  // namespace

SignalTimer::SignalTimer() {
  InitializeCriticalSection(&lock_);
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

SignalTimer::~SignalTimer() {
  if (wake_ != nullptr) CloseHandle(wake_);
  DeleteCriticalSection(&lock_);
}

bool SignalTimer::SignalAt(HANDLE event, std::int64_t tNs) {
  EnterCriticalSection(&lock_);
  const auto at = std::upper_bound(pending_.begin(), pending_.end(), tNs,
                                   [](std::int64_t t, const Pending& p) { return t < p.tNs; });
  pending_.insert(at, Pending{tNs, event});
  bool started = running_;
  if (!started && wake_ != nullptr) {
    // The thread keeps the DLL loaded until it returns through
    // FreeLibraryAndExitThread.
    HMODULE self = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&SignalTimer::ThreadMain), &self)) {
      HANDLE thread = CreateThread(nullptr, 0, &SignalTimer::ThreadMain, this, 0, nullptr);
      if (thread != nullptr) {
        CloseHandle(thread);
        started = true;
      } else {
        FreeLibrary(self);
      }
    }
    running_ = started;
  }
  if (!started) pending_.clear();
  LeaveCriticalSection(&lock_);
  if (!started) {
    SetEvent(event);
    return false;
  }
  SetEvent(wake_);
  return true;
}

DWORD WINAPI SignalTimer::ThreadMain(void* self) {
  static_cast<SignalTimer*>(self)->Run();
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&SignalTimer::ThreadMain), &module);
  // Drops the reference taken when the thread started; the DLL may unload
  // here, so nothing of it runs after this call.
  FreeLibraryAndExitThread(module, 0);
}

void SignalTimer::Run() {
  for (;;) {
    DWORD waitMs = kIdleMs;
    EnterCriticalSection(&lock_);
    const std::int64_t now = MonotonicNowNs();
    while (!pending_.empty() && pending_.front().tNs <= now) {
      SetEvent(pending_.front().event);
      pending_.erase(pending_.begin());
    }
    if (!pending_.empty()) {
      // Rounded up: a signal may come late, as a real one may, never early.
      const std::int64_t aheadNs = pending_.front().tNs - now;
      waitMs = static_cast<DWORD>(std::min<std::int64_t>((aheadNs + 999'999) / 1'000'000, kIdleMs));
    }
    LeaveCriticalSection(&lock_);
    if (WaitForSingleObject(wake_, waitMs) == WAIT_TIMEOUT && waitMs == kIdleMs) {
      EnterCriticalSection(&lock_);
      const bool idle = pending_.empty();
      if (idle) running_ = false;
      LeaveCriticalSection(&lock_);
      if (idle) return;
    }
  }
}

}  // namespace testdriver
