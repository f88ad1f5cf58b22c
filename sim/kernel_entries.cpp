// The entry points of the clock, the console and the kernel objects: the
// Windows functions the program calls, each on the running machine's part.
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/windows/sim_windows_state.h"

std::int64_t MonotonicNowNs() {
  sim::Machine& m = sim::CurrentMachine();
  m.console.Poll();
  return m.clock.ProgramReadNs();
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
  return sim::CurrentMachine().console.SetCtrlHandler(HandlerRoutine, Add);
}

void Sleep(DWORD dwMilliseconds) { sim::CurrentMachine().console.Sleep(dwMilliseconds); }

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  sim::Machine& m = sim::CurrentMachine();
  if (m.windows().ForcedFailure("CreateEventA")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::string what = "event from CreateEventA";
  if (lpName != nullptr) what += std::string(" \"") + lpName + "\"";
  return m.kernel.CreateEvent(bManualReset != FALSE, bInitialState != FALSE, what);
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return sim::CurrentMachine().kernel.Wait(hHandle, dwMilliseconds);
}

BOOL CloseHandle(HANDLE hObject) { return sim::CurrentMachine().kernel.Close(hObject); }
