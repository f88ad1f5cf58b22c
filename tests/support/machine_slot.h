// The one simulated machine of a process that runs the program several times
// (tests, fuzz targets, benchmarks): each run replaces it with a fresh one.
#pragma once

#include <memory>

#include "scenario/scenario.h"
#include "sim/machine.h"

namespace fixture {

inline std::unique_ptr<sim::Machine>& MachineSlot() {
  static std::unique_ptr<sim::Machine> machine;
  return machine;
}

// The machine built last.
inline sim::Machine& Machine() { return *MachineSlot(); }

// Drops the machine there is, then builds one from scenario.
inline sim::Machine& NewMachine(const sim::Scenario& scenario, const sim::MachineOptions& options) {
  MachineSlot().reset();
  MachineSlot() = std::make_unique<sim::Machine>(scenario, options);
  return *MachineSlot();
}

}  // namespace fixture
