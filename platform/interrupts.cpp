// Ctrl-C, Ctrl-Break and close on either target: Windows' console control
// handler, or the simulated console's, which calls it the same way.
#include "platform/platform.h"

namespace {

std::atomic<std::atomic<ConsoleEvent>*> g_caught{nullptr};

ConsoleEvent EventOf(DWORD type) {
  if (type == CTRL_C_EVENT) return ConsoleEvent::CtrlC;
  if (type == CTRL_BREAK_EVENT) return ConsoleEvent::CtrlBreak;
  if (type == CTRL_CLOSE_EVENT) return ConsoleEvent::Close;
  return ConsoleEvent::None;
}

BOOL WINAPI OnConsoleControl(DWORD type) {
  const ConsoleEvent event = EventOf(type);
  if (event == ConsoleEvent::None) return FALSE;
  std::atomic<ConsoleEvent>* caught = g_caught.load();
  ConsoleEvent none = ConsoleEvent::None;
  // Declined: the next handler, and in the end the system, ends the process.
  if (caught == nullptr || !caught->compare_exchange_strong(none, event)) return FALSE;
  // Windows ends the process as soon as a close handler returns. Held here,
  // the program ends its run, writes its files and returns from main, which
  // ends the process, this thread with it, with the program's own exit code.
  if (event == ConsoleEvent::Close) Sleep(kCloseHoldMs);
  return TRUE;
}

}  // namespace

void CatchInterrupts(std::atomic<ConsoleEvent>* caught) {
  if (caught != nullptr) {
    g_caught.store(caught);
    (void)SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    return;
  }
  (void)SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
  g_caught.store(nullptr);
}
