#include "app/interrupt.h"

#include "platform/platform.h"

namespace {

// Static: the Windows handler may still be storing into it as the catch ends.
std::atomic<bool> g_pressed{false};

}  // namespace

CtrlCCatch::CtrlCCatch() {
  g_pressed.store(false);
  CatchInterrupts(&g_pressed);
}

void CtrlCCatch::Release() {
  if (!active_) return;
  active_ = false;
  CatchInterrupts(nullptr);
}

bool CtrlCCatch::Pressed() const { return g_pressed.load(std::memory_order_relaxed); }
