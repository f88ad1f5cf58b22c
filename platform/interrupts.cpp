// Ctrl-C on either target: Windows' console control handler, or the simulated
// console's, which calls it the same way.
#include "platform/platform.h"

namespace {

std::atomic<std::atomic<bool>*> g_flag{nullptr};

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT) return FALSE;
  std::atomic<bool>* flag = g_flag.load();
  // Declined: the next handler, and in the end the system, ends the process.
  if (flag == nullptr || flag->exchange(true)) return FALSE;
  return TRUE;
}

}  // namespace

void CatchInterrupts(std::atomic<bool>* flag) {
  if (flag != nullptr) {
    g_flag.store(flag);
    (void)SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    return;
  }
  (void)SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
  g_flag.store(nullptr);
}
