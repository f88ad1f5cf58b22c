// The test driver's configuration: the scenario JSON that dmsim reads
// (nvapi64.json beside the DLL), read by the same reader with the same
// refusals. The driver acts on the scenario's driver section; what it does not
// model is named in its log, not dropped in silence. Kept free of Windows names
// so that it builds and is tested anywhere.
#pragma once

#include <cstdint>
#include <map>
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

// The forced statuses of the driver section (initializeStatus under
// "Initialize"), with each operation's calls counted as the simulated driver
// counts them: from 1, every call, whether it acts or is forced.
class ForcedStatuses {
 public:
  explicit ForcedStatuses(const sim::DriverScenario& driver);
  // Counts this call of operation; the status forced on it, if any.
  std::optional<std::int32_t> Next(const std::string& operation);

 private:
  struct Counted {
    sim::ForcedStatus forced;
    std::uint64_t calls = 0;
  };
  std::map<std::string, Counted, std::less<>> byOperation_;
};

}  // namespace testdriver
