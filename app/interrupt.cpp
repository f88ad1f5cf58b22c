#include "app/interrupt.h"

namespace {

// Static: the Windows handler may still be storing into it as the catch ends.
std::atomic<ConsoleEvent> g_caught{ConsoleEvent::None};

}  // namespace

InterruptCatch::InterruptCatch() {
  g_caught.store(ConsoleEvent::None);
  CatchInterrupts(&g_caught);
}

void InterruptCatch::Release() {
  if (!active_) return;
  active_ = false;
  CatchInterrupts(nullptr);
}

ConsoleEvent InterruptCatch::Caught() const { return g_caught.load(std::memory_order_relaxed); }

const char* ConsoleEventName(ConsoleEvent event) {
  switch (event) {
    case ConsoleEvent::CtrlC:
      return "ctrl-c";
    case ConsoleEvent::CtrlBreak:
      return "ctrl-break";
    case ConsoleEvent::Close:
      return "close";
    case ConsoleEvent::None:
      break;
  }
  return nullptr;
}
