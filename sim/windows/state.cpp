// The simulated Windows as a whole: its end-of-run accounting and the forced
// failures of the scenario.
#include "platform/platform.h"
#include "scenario/scenario.h"
#include "sim/windows/sim_windows_state.h"
#include "sim/windows/windows_internal.h"

namespace sim::windows {

System::System(const Scenario& scenario, Trace& trace, Validations& validations,
               LastError& lastError)
    : scenario_(scenario), trace_(trace), validations_(validations), lastError_(lastError) {
  // The registry value starts as the scenario gives it. QueryValue grows this copy, and the
  // scenario itself is left unchanged.
  registry.buildNumber = scenario.windows.currentBuildNumber;
}

System::~System() {
  FreeLocalBlocks(*this);
  RetireModules(*this);
}

bool System::ForcedFailure(const std::string& function) {
  // Counts are kept per function name and start at 1, so the first call checked is call 1 for the
  // failure windows.
  const std::uint64_t call = ++callCounts_[function];
  for (const WindowsFailure& failure : scenario_.windows.failures) {
    if (failure.function == function && failure.window.Covers(call)) return true;
  }
  return false;
}

void System::ReportHeld() {
  RegistryReportHeld(*this);
  MemoryReportHeld(*this);
}

}  // namespace sim::windows
