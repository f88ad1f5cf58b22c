// The simulated console's Ctrl-C: raised to the handlers the program installed
// with SetConsoleCtrlHandler, by the scenario's windows.interrupts (counted in
// Present12 calls) or by a SIGINT sent to dmsim. Unhandled, it ends the
// process at once, as Ctrl-C ends a process on Linux.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace sim {

// Exit code of a process ended by Ctrl-C.
inline constexpr int kExitInterrupted = 130;

// Raises Ctrl-C: the handlers run, the latest installed first, until one takes
// it; when none does, MachineEndByInterrupt ends the process.
void ConsoleRaiseInterrupt();

// Right after Present12 call number presentCall (from 1): raises Ctrl-C once
// for each windows.interrupts entry that names it.
void ConsoleAfterPresent(std::uint64_t presentCall);

// For a signal handler (async-signal-safe): a Ctrl-C the program meets at its
// next platform call.
void ConsoleNoteHostInterrupt();

namespace detail {
extern volatile std::sig_atomic_t hostInterrupt;
}

// Delivers a pending host Ctrl-C. Inline and cheap: it sits at the top of the
// platform calls that the present loop makes (clock, driver, waits).
inline void ConsolePoll() {
  if (detail::hostInterrupt != 0) {
    detail::hostInterrupt = 0;
    ConsoleRaiseInterrupt();
  }
}

// Handlers the program has installed and not removed.
std::size_t ConsoleHandlerCount();

// Forgets the installed handlers and any pending host Ctrl-C.
void ConsoleReset();

}  // namespace sim
