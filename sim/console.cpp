// The simulated console: the program's control handlers and the events raised
// to them.
#include "sim/console.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace sim {

namespace detail {
volatile std::sig_atomic_t hostInterrupt = 0;
}

void ConsoleNoteHostInterrupt() { detail::hostInterrupt = 1; }

Console::Console(Clock& clock, const std::vector<ConsoleInterrupt>& interrupts,
                 LastError& lastError, std::function<void(const std::string& line)> endProcess)
    : clock_(clock),
      interrupts_(interrupts),
      lastError_(lastError),
      endProcess_(std::move(endProcess)) {
  // A new machine is a new process: no Ctrl-C of an earlier one is pending.
  detail::hostInterrupt = 0;
}

Console::~Console() { ProgramExited(); }

BOOL Console::CallHandlers(DWORD type) {
  // By index: a handler may remove itself while it runs.
  for (std::size_t i = handlers_.size(); i > 0; --i) {
    if (i <= handlers_.size() && handlers_[i - 1](type) != FALSE) return TRUE;
  }
  return FALSE;
}

void Console::RaiseInterrupt(DWORD type) {
  if (type == CTRL_CLOSE_EVENT) {
    RaiseClose();
    return;
  }
  // As on Windows, the ignore flag covers Ctrl-C, never Ctrl-Break.
  if (type == CTRL_C_EVENT && ignoreCtrlC_) return;
  if (CallHandlers(type) == FALSE) endProcess_("");
}

// Whether a handler takes the close or not, Windows ends the process once
// they return; one that waits holds that end off, for at most 5 s.
void Console::RaiseClose() {
  if (closes_.empty()) firstCloseNs_ = clock_.PeekNs();
  auto thread = std::make_unique<CloseThread>([this] { (void)CallHandlers(CTRL_CLOSE_EVENT); });
  // Nothing held it: the process ends at once, as with an unhandled Ctrl-C.
  if (thread->Finished()) endProcess_("");
  closes_.push_back(std::move(thread));
  ArmAlarm();
}

void Console::ArmAlarm() {
  if (closes_.empty()) {
    clock_.ClearAlarm();
    return;
  }
  std::int64_t next = firstCloseNs_ + kCloseLimitNs;
  for (const auto& close : closes_) next = std::min(next, close->WakeNs());
  clock_.SetAlarm(next, [this] { OnAlarm(); });
}

void Console::OnAlarm() {
  const std::int64_t now = clock_.PeekNs();
  if (now - firstCloseNs_ >= kCloseLimitNs) EndAfterClose();
  for (const auto& close : closes_) {
    if (close->WakeNs() > now) continue;
    close->Resume();
    if (close->Finished()) EndAfterClose();
  }
  ArmAlarm();
}

void Console::EndAfterClose() {
  char line[128];
  const double seconds = static_cast<double>(clock_.PeekNs() - firstCloseNs_) / 1e9;
  std::snprintf(line, sizeof line,
                "dmsim: the program had not exited %.1f s after the console was closed: ended",
                seconds);
  endProcess_(line);
  std::abort();  // endProcess does not return
}

void Console::AfterPresent(std::uint64_t presentCall) {
  for (const ConsoleInterrupt& entry : interrupts_) {
    if (!entry.window.Covers(presentCall)) continue;
    switch (entry.event) {
      case ConsoleInterrupt::Event::CtrlC:
        RaiseInterrupt(CTRL_C_EVENT);
        break;
      case ConsoleInterrupt::Event::CtrlBreak:
        RaiseInterrupt(CTRL_BREAK_EVENT);
        break;
      case ConsoleInterrupt::Event::Close:
        RaiseInterrupt(CTRL_CLOSE_EVENT);
        break;
    }
  }
}

void Console::Sleep(DWORD milliseconds) {
  const std::int64_t until = clock_.PeekNs() + static_cast<std::int64_t>(milliseconds) * 1'000'000;
  if (CloseThread* close = CloseThread::Current()) {
    close->Wait(until);
    return;
  }
  clock_.AdvanceTo(until);
}

void Console::ProgramExited() {
  for (const auto& close : closes_) close->LetGo();
  closes_.clear();
  clock_.ClearAlarm();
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
