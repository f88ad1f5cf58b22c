// Ctrl-C and Ctrl-Break caught for the span of the present loop, so that the
// loop can end as its duration would; a second one still ends the process at
// once. A catch made while another is alive (a sweep's case inside the
// sweep) shares it: it sees what the outer one caught.
#pragma once

#include "platform/platform.h"

class InterruptCatch {
 public:
  InterruptCatch();
  ~InterruptCatch() { Release(); }
  InterruptCatch(const InterruptCatch&) = delete;
  InterruptCatch& operator=(const InterruptCatch&) = delete;

  // The events act as before the catch again; later calls do nothing.
  void Release();
  // The event caught so far; None when none was.
  ConsoleEvent Caught() const;

 private:
  bool active_ = true;
};

// "ctrl-c", "ctrl-break"; null for None.
const char* ConsoleEventName(ConsoleEvent event);
