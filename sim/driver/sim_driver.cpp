// The driver as a part of the machine: the model on the simulator's host.
#include "sim/driver/sim_driver.h"

#include <cstdint>

#include "drivermodel/driver_model.h"
#include "sim/driver/sim_host.h"
#include "sim/trace.h"

namespace sim::driver {

bool IsKnownOperation(const std::string& name) { return IsStatusKey(name); }

SimDriver::SimDriver(const DriverScenario& scenario, const SimHostParts& parts)
    : host_(std::make_unique<SimHost>(parts)),
      model_(std::make_unique<DriverModel>(scenario, *host_)) {
  parts.trace.SetDueEvents([this] { WriteDueFlips(); });
}

SimDriver::~SimDriver() = default;

void SimDriver::ReportHeld() { model_->ReportHeld(); }

void SimDriver::WriteDueFlips() { model_->WriteDueFlips(); }

}  // namespace sim::driver
