// The test driver's configuration: the scenario JSON that dmsim reads
// (nvapi64.json beside the DLL), read by the same reader with the same
// refusals. The driver acts on the scenario's driver section; what it does not
// model is named in its log, not dropped in silence. Kept free of Windows names
// so that it builds and is tested anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/scenario.h"

namespace testdriver {

using DisplaySpec = sim::DisplaySpec;
using ModeSpec = sim::ModeSpec;
using Hooks = sim::DriverScenario::Hooks;

struct Config {
  // The reader's refusal ("KEYPATH: PROBLEM"); not empty: every call is
  // refused.
  std::string error;
  bool fromFile = false;
  sim::DriverScenario driver;
  // Key paths present in the file that the test driver does not act on, the
  // keys of each object in name order.
  std::vector<std::string> ignored;
};

// The configuration from the file's text; no text: there is no file, and the
// driver is the reader's default driver.
Config LoadConfig(const std::optional<std::string>& text);

// What the driver writes to its log about its configuration, one line each.
std::vector<std::string> ConfigLogLines(const Config& config);

}  // namespace testdriver
