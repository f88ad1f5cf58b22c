// The simulated console's Ctrl-C: raised to the handlers the program installed
// with SetConsoleCtrlHandler, by the scenario's windows.interrupts (counted in
// Present12 calls) or by a SIGINT sent to dmsim. Unhandled, it ends the
// process at once, as Ctrl-C ends a process on Linux.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/platform.h"
#include "scenario/scenario.h"
#include "sim/last_error.h"

namespace sim {

// Exit code of a process ended by Ctrl-C.
inline constexpr int kExitInterrupted = 130;

// For a signal handler (async-signal-safe): a Ctrl-C the program meets at its
// next platform call. A signal belongs to the process, not to one machine.
void ConsoleNoteHostInterrupt();

namespace detail {
extern volatile std::sig_atomic_t hostInterrupt;
}

class Console {
 public:
  // interrupts: the scenario's windows.interrupts; endProcess ends the
  // process as an unhandled Ctrl-C does (it does not return).
  Console(const std::vector<CallWindow>& interrupts, LastError& lastError,
          std::function<void()> endProcess);

  // Raises Ctrl-C: the handlers run, the latest installed first, until one
  // takes it; when none does, endProcess ends the process.
  void RaiseInterrupt();

  // Right after Present12 call number presentCall (from 1): raises Ctrl-C once
  // for each windows.interrupts entry that names it.
  void AfterPresent(std::uint64_t presentCall);

  // Delivers a pending host Ctrl-C. Inline and cheap: it sits at the top of
  // the platform calls that the present loop makes (clock, driver, waits).
  void Poll() {
    if (detail::hostInterrupt != 0) {
      detail::hostInterrupt = 0;
      RaiseInterrupt();
    }
  }

  // SetConsoleCtrlHandler's body.
  BOOL SetCtrlHandler(PHANDLER_ROUTINE routine, BOOL add);

  // Handlers the program has installed and not removed.
  std::size_t HandlerCount() const { return handlers_.size(); }

 private:
  const std::vector<CallWindow>& interrupts_;
  LastError& lastError_;
  std::function<void()> endProcess_;
  std::vector<PHANDLER_ROUTINE> handlers_;  // in installation order
  bool ignoreCtrlC_ = false;                // SetConsoleCtrlHandler(NULL, TRUE)
};

}  // namespace sim
