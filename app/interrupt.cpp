#include "app/interrupt.h"

namespace {

// Static: the Windows handler may still be storing into it as the catch ends.
std::atomic<ConsoleEvent> g_caught{ConsoleEvent::None};
// Catches alive: a sweep's catch spans its cases' own, and the events act as
// before only once the outermost is released.
int g_catches = 0;

}  // namespace

InterruptCatch::InterruptCatch() {
  if (g_catches++ > 0) return;
  g_caught.store(ConsoleEvent::None);
  CatchInterrupts(&g_caught);
}

void InterruptCatch::Release() {
  if (!active_) return;
  active_ = false;
  if (--g_catches > 0) return;
  CatchInterrupts(nullptr);
}

ConsoleEvent InterruptCatch::Caught() const { return g_caught.load(std::memory_order_relaxed); }

const char* ConsoleEventName(ConsoleEvent event) {
  switch (event) {
    case ConsoleEvent::CtrlC:
      return "ctrl-c";
    case ConsoleEvent::CtrlBreak:
      return "ctrl-break";
    case ConsoleEvent::None:
      break;
  }
  return nullptr;
}
