// The names the scenario's keys are checked against: the driver's operations,
// the runtime calls gpu.failures can force and the Windows functions
// windows.failures can. Made from the driver's and the runtime's plain name
// tables (drivermodel/operations.h, scenario/gpu_names.h), apart from the
// machine, so that the reader also builds into the Windows test driver.
#pragma once

#include <string>
#include <vector>

namespace sim::scenario_names {

// The driver's twelve operations as driver.statuses names them (the
// initialise entry is not one of them).
const std::vector<std::string>& DriverOperations();

// "Interface::Method" of every runtime call that returns an HRESULT, and
// "D3D12CreateDevice".
const std::vector<std::string>& GpuMethods();

const std::vector<std::string>& WindowsFailureFunctions();

// The calls imaging.failures can force: CoInitializeEx, CoCreateInstance and
// "Interface::Method" of every decoder call the program makes.
const std::vector<std::string>& ImagingMethods();

bool IsListed(const std::vector<std::string>& list, const std::string& name);

}  // namespace sim::scenario_names
