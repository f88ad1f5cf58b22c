// The simulated console: the program's control handlers and the Ctrl-C events
// raised to them.
#include "sim/console.h"

#include <algorithm>

#include <utility>

namespace sim {

namespace detail {
volatile std::sig_atomic_t hostInterrupt = 0;
}

void ConsoleNoteHostInterrupt() { detail::hostInterrupt = 1; }

Console::Console(const std::vector<CallWindow>& interrupts, LastError& lastError,
                 std::function<void()> endProcess)
    : interrupts_(interrupts), lastError_(lastError), endProcess_(std::move(endProcess)) {
  // A new machine is a new process: no Ctrl-C of an earlier one is pending.
  detail::hostInterrupt = 0;
}

void Console::RaiseInterrupt() {
  if (ignoreCtrlC_) return;
  // By index: a handler may remove itself while it runs.
  for (std::size_t i = handlers_.size(); i > 0; --i) {
    if (i <= handlers_.size() && handlers_[i - 1](CTRL_C_EVENT) != FALSE) return;
  }
  endProcess_();
}

void Console::AfterPresent(std::uint64_t presentCall) {
  for (const CallWindow& entry : interrupts_) {
    if (entry.Covers(presentCall)) RaiseInterrupt();
  }
}

BOOL Console::SetCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
  if (routine == nullptr) {
    ignoreCtrlC_ = add != FALSE;
    return TRUE;
  }
  if (add != FALSE) {
    handlers_.push_back(routine);
    return TRUE;
  }
  // The latest installation of the routine goes; one never installed fails.
  const auto found = std::find(handlers_.rbegin(), handlers_.rend(), routine);
  if (found == handlers_.rend()) {
    lastError_.Set(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  handlers_.erase(std::next(found).base());
  return TRUE;
}

}  // namespace sim
