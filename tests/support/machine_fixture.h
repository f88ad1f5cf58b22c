// The in-process set-up of the unit tests: a simulated machine built from
// scenario text, in virtual time with the trace in memory, the program's entry
// run on it, and the events the platform recorded, read back by call.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/png_image.h"
#include "app/run.h"
#include "driver/binding.h"
#include "driver/entries.h"
#include "machine_slot.h"
#include "platform/platform.h"
#include "scenario/scenario.h"
#include "sim/machine.h"
#include "sim/trace.h"

namespace fixture {

// Builds the machine from a scenario as options say, with the trace in memory
// for Events().
inline void Install(const sim::Scenario& scenario, sim::MachineOptions options) {
  options.traceInMemory = true;
  NewMachine(scenario, options);
}

// Builds the machine from scenario text (empty: the default machine).
inline void Install(const std::string& scenarioText = "",
                    sim::TimeMode time = sim::TimeMode::Virtual) {
  sim::Scenario scenario = sim::DefaultScenario();
  if (!scenarioText.empty()) {
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(scenarioText, &scenario, &error)) << error;
  }
  sim::MachineOptions options;
  options.time = time;
  Install(scenario, options);
}

// The program's driver binding and entry cache are process-wide; a fresh
// process finds them empty, whatever an earlier machine left there.
inline void ResetDriverBinding() {
  driverBinding = {nullptr, nullptr, nullptr, nullptr};
  ClearDriverEntryCache();
}

// A fresh machine, and the program as a fresh process finds it (its imaging
// libraries not loaded either).
inline void InstallForProgram(const std::string& scenarioText) {
  Install(scenarioText);
  ResetDriverBinding();
  ForgetImagingLibraries();
}

// Runs the program's entry with args (args[0] is the program name).
inline int RunProgram(const std::vector<std::string>& args) {
  return Machine().Run(&DmcheckMain, args);
}

// The trace events of one call, in order.
inline std::vector<nlohmann::json> Events(const std::string& call) {
  std::vector<nlohmann::json> out;
  for (const nlohmann::json& e : Machine().trace.Events()) {
    if (e.value("call", "") == call) out.push_back(e);
  }
  return out;
}

// The names passed to LoadLibraryExW, with their flags.
struct Load {
  std::string name;
  unsigned flags;
  bool operator==(const Load&) const = default;
};
inline void PrintTo(const Load& l, std::ostream* os) {
  *os << l.name << "/0x" << std::hex << l.flags;
}

inline std::vector<Load> Loads() {
  std::vector<Load> out;
  for (const nlohmann::json& e : Events("LoadLibraryExW")) {
    out.push_back({e["name"].get<std::string>(), e["flags"].get<unsigned>()});
  }
  return out;
}

inline std::u16string Wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

}  // namespace fixture
