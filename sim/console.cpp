// The simulated console: the program's control handlers and the Ctrl-C events
// raised to them.
#include "sim/console.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/scenario.h"

namespace sim {
namespace {

struct ConsoleState {
  std::vector<PHANDLER_ROUTINE> handlers;  // in installation order
  bool ignoreCtrlC = false;                // SetConsoleCtrlHandler(NULL, TRUE)
};

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

}  // namespace

namespace detail {
volatile std::sig_atomic_t hostInterrupt = 0;
}

void ConsoleRaiseInterrupt() {
  const ConsoleState& s = State();
  if (s.ignoreCtrlC) return;
  // By index: a handler may remove itself while it runs.
  for (std::size_t i = s.handlers.size(); i > 0; --i) {
    if (i <= s.handlers.size() && s.handlers[i - 1](CTRL_C_EVENT) != FALSE) return;
  }
  MachineEndByInterrupt();
}

void ConsoleAfterPresent(std::uint64_t presentCall) {
  for (const CallWindow& entry : CurrentScenario().windows.interrupts) {
    if (entry.Covers(presentCall)) ConsoleRaiseInterrupt();
  }
}

void ConsoleNoteHostInterrupt() { detail::hostInterrupt = 1; }

std::size_t ConsoleHandlerCount() { return State().handlers.size(); }

void ConsoleReset() {
  State() = ConsoleState{};
  detail::hostInterrupt = 0;
}

}  // namespace sim

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
  sim::ConsoleState& s = sim::State();
  if (HandlerRoutine == nullptr) {
    s.ignoreCtrlC = Add != FALSE;
    return TRUE;
  }
  if (Add != FALSE) {
    s.handlers.push_back(HandlerRoutine);
    return TRUE;
  }
  // The latest installation of the routine goes; one never installed fails.
  const auto found = std::find(s.handlers.rbegin(), s.handlers.rend(), HandlerRoutine);
  if (found == s.handlers.rend()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  s.handlers.erase(std::next(found).base());
  return TRUE;
}
