// The one seam between the program and the platform it runs on: the Windows
// and Direct3D 12 names, wide literals, the monotonic clock and Ctrl-C. On Windows
// these come from the SDK headers; elsewhere from the simulated machine.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include "platform/win/win_platform.h"
#else
#include "platform/sim/sim_d3d12.h"
#include "platform/sim/sim_windows.h"
#define DM_WIDE_(s) u##s
#define DM_PRINTF_LIKE(fmtIndex, argIndex) __attribute__((format(printf, fmtIndex, argIndex)))
#endif

// A wide (UTF-16) string literal on either target.
#define DM_WIDE(s) DM_WIDE_(s)

// Monotonic clock in whole nanoseconds; each call is one read.
std::int64_t MonotonicNowNs();

// The console control events that stop a run.
enum class ConsoleEvent : int { None, CtrlC, CtrlBreak, Close };

// Ctrl-C, Ctrl-Break and the console's close at the console. With a place to
// put it, the first such event is stored there instead of ending the process,
// and one that comes while an event is stored is declined, so that a second
// ends the process at once. A close stored there is held: its handler blocks
// for at most kCloseHoldMs, so that the program can end its run and exit with
// its own code before Windows ends the process. nullptr gives all three back
// to the system. The place must outlive the process: Windows runs the handler
// on a thread of its own.
void CatchInterrupts(std::atomic<ConsoleEvent>* caught);

// Less than the 5 s Windows gives a close handler before it ends the process.
inline constexpr unsigned kCloseHoldMs = 4500;

// Text from the command line (the system's code page on Windows, UTF-8
// elsewhere) as UTF-8.
std::string CommandLineToUtf8(std::string_view text);

// Text from the command line (the system's code page on Windows, UTF-8
// elsewhere) as the wide text Windows file functions take.
std::basic_string<WCHAR> CommandLineToWide(std::string_view text);

// Moves the file from onto to, replacing to when it exists (a plain rename
// does not on Windows). Paths as the command line gives them.
bool ReplaceFileWith(const char* from, const char* to);
