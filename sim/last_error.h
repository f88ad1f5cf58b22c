// The thread's last error (GetLastError): the program has one thread, and
// every part that fails a Windows call sets it.
#pragma once

#include "platform/platform.h"

namespace sim {

struct LastError {
  DWORD code = 0;
  void Set(DWORD error) { code = error; }
};

}  // namespace sim
