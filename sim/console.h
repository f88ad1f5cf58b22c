// The simulated console's Ctrl-C, Ctrl-Break and close: raised to the handlers
// the program installed with SetConsoleCtrlHandler, by the scenario's
// windows.interrupts (counted in Present12 calls), and Ctrl-C by a SIGINT sent
// to dmsim. Unhandled, an event ends the process at once, as Ctrl-C ends a
// process on Linux. A close runs the handlers on a thread of their own, as
// Windows does, and the process ends when they return or 5 s after the close,
// unless the program exits first.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scenario/scenario.h"
#include "sim/clock.h"
#include "sim/close_thread.h"
#include "sim/last_error.h"

namespace sim {

// Exit code of a process ended by Ctrl-C or by the console's close.
inline constexpr int kExitInterrupted = 130;
// How long after a close Windows lets a process's handlers run before it
// ends the process.
inline constexpr std::int64_t kCloseLimitNs = 5'000'000'000;

// For a signal handler (async-signal-safe): a Ctrl-C the program meets at its
// next platform call. A signal belongs to the process, not to one machine.
void ConsoleNoteHostInterrupt();

namespace detail {
extern volatile std::sig_atomic_t hostInterrupt;
}

class Console {
 public:
  // interrupts: the scenario's windows.interrupts; endProcess ends the
  // process (it does not return): with an empty line silently, as an
  // unhandled Ctrl-C does, else after that line on standard error.
  Console(Clock& clock, const std::vector<ConsoleInterrupt>& interrupts, LastError& lastError,
          std::function<void(const std::string& line)> endProcess);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Raises a console control event (CTRL_C_EVENT, CTRL_BREAK_EVENT,
  // CTRL_CLOSE_EVENT): the handlers run, the latest installed first, until
  // one takes it; when none does, endProcess ends the process. A close's
  // handlers run on their own thread (CloseThread): this returns when they
  // wait, and the process ends when they return.
  void RaiseInterrupt(DWORD type);

  // Right after Present12 call number presentCall (from 1): raises the event
  // of each windows.interrupts entry that names it, once per entry.
  void AfterPresent(std::uint64_t presentCall);

  // Delivers a pending host Ctrl-C. Inline and cheap: it sits at the top of
  // the platform calls that the present loop makes (clock, driver, waits).
  void Poll() {
    if (detail::hostInterrupt != 0) {
      detail::hostInterrupt = 0;
      RaiseInterrupt(CTRL_C_EVENT);
    }
  }

  // SetConsoleCtrlHandler's body.
  BOOL SetCtrlHandler(PHANDLER_ROUTINE routine, BOOL add);

  // Sleep's body: on a close's handler thread a wait in the machine's time,
  // which the program's thread ends (its clock reaching the end, or its exit);
  // on the program's thread, time moves on.
  void Sleep(DWORD milliseconds);

  // The program returned from its entry: the process ends with its exit code,
  // and a close's handlers still waiting are let go, as the process's end
  // ends their thread on Windows.
  void ProgramExited();

  // Handlers the program has installed and not removed.
  std::size_t HandlerCount() const { return handlers_.size(); }

 private:
  BOOL CallHandlers(DWORD type);
  void RaiseClose();
  void OnAlarm();
  void ArmAlarm();
  [[noreturn]] void EndAfterClose();

  Clock& clock_;
  const std::vector<ConsoleInterrupt>& interrupts_;
  LastError& lastError_;
  std::function<void(const std::string& line)> endProcess_;
  std::vector<PHANDLER_ROUTINE> handlers_;  // in installation order
  bool ignoreCtrlC_ = false;                // SetConsoleCtrlHandler(NULL, TRUE): Ctrl-C only
  // The closes whose handlers wait, and when the first came.
  std::vector<std::unique_ptr<CloseThread>> closes_;
  std::int64_t firstCloseNs_ = 0;
};

}  // namespace sim
