// The simulated GPU driver library (nvapi64.dll): its export and its display
// model. The loader hands the export out through GetProcAddress.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "scenario/scenario.h"

namespace sim::driver {

class DriverModel;

// The module's query-interface export, as GetProcAddress returns it
// (driver_entries.cpp).
FARPROC QueryInterfaceExport();

// Whether name is one of the driver's twelve operations (the names that
// driver.statuses takes; the initialise entry is not one of them).
bool IsKnownOperation(const std::string& name);

class SimHost;
struct SimHostParts;

// The driver as a part of the machine: the model on the machine's host. It
// lives as long as the machine, across unloads of the library.
class SimDriver {
 public:
  SimDriver(const DriverScenario& scenario, const SimHostParts& parts);
  ~SimDriver();
  SimDriver(const SimDriver&) = delete;
  SimDriver& operator=(const SimDriver&) = delete;

  DriverModel& model() { return *model_; }

  // Writes the trace's flip events that the clock has reached.
  void WriteDueFlips();

  // Held event for a display still acquired at exit.
  void ReportHeld();

 private:
  std::unique_ptr<SimHost> host_;
  std::unique_ptr<DriverModel> model_;
};

}  // namespace sim::driver
