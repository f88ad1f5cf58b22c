// The simulated Windows as a whole: its end-of-run accounting, the forced
// failures of the scenario and the thread's last error.
#include "platform/platform.h"
#include "scenario/scenario.h"
#include "sim/machine.h"
#include "sim/windows/sim_windows_state.h"
#include "sim/windows/windows_internal.h"

namespace sim::windows {

System::System(Machine& machine) : machine_(machine) {
  registry.buildNumber = machine.scenario().windows.currentBuildNumber;
}

System::~System() {
  FreeLocalBlocks(*this);
  RetireModules(*this);
}

bool System::ForcedFailure(const std::string& function) {
  const std::uint64_t call = ++callCounts_[function];
  for (const WindowsFailure& failure : machine_.scenario().windows.failures) {
    if (failure.function == function && failure.window.Covers(call)) return true;
  }
  return false;
}

void System::ReportHeld() {
  RegistryReportHeld(*this);
  MemoryReportHeld(*this);
}

}  // namespace sim::windows

void SetLastError(DWORD dwErrCode) { sim::CurrentMachine().windows().lastError = dwErrCode; }

DWORD GetLastError() { return sim::CurrentMachine().windows().lastError; }
