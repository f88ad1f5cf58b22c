// The scenario reader on any text: it never crashes or throws, refuses with
// one line that starts with a key path, and what it accepts prints as JSON that
// reads back to the same scenario.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "scenario/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::Scenario scenario;
  std::string error;
  if (!sim::ParseScenario(text, &scenario, &error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(error.find('\n') == std::string::npos);
    FUZZ_CHECK(error.find(": ") != std::string::npos);
    return 0;
  }
  const std::string printed = sim::ScenarioToJson(scenario);
  sim::Scenario again;
  FUZZ_CHECK(sim::ParseScenario(printed, &again, &error));
  FUZZ_CHECK(sim::ScenarioToJson(again) == printed);
  return 0;
}
