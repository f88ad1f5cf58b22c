// The machine as one object: made from a scenario, run, and dropped, with
// nothing of one machine left in the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/machine_fixture.h"
#include "app/run.h"
#include "sim/machine.h"
#include "sim/windows/sim_windows_state.h"

namespace {

struct Outcome {
  int code = 0;
  std::vector<nlohmann::json> events;
  std::uint64_t localBlocks = 0;
};

// A whole run on a machine of its own, which is gone when this returns.
Outcome RunOnOwnMachine(const std::vector<std::string>& args) {
  fixture::MachineSlot().reset();
  fixture::ResetDriverBinding();
  sim::MachineOptions options;
  options.traceInMemory = true;
  sim::Machine machine(sim::DefaultScenario(), options);
  Outcome out;
  out.code = machine.Run(&DmcheckMain, args);
  // From the driver's load on: the program keeps its system checks for the
  // life of its process, which outlives the machine here.
  bool fromDriver = false;
  for (nlohmann::json e : machine.trace.Events()) {
    fromDriver = fromDriver || (e["call"] == "LoadLibraryExW" && e["name"] == "nvapi64.dll");
    if (!fromDriver) continue;
    e.erase("seq");
    out.events.push_back(std::move(e));
  }
  out.localBlocks = machine.windows().OutstandingLocalAllocs();
  return out;
}

TEST(SimMachine, EachMachineStartsFreshSoTwoRunsTraceAlike) {
  // The driver's state, the kernel's handles, the GPU's objects and the clock
  // all start again: the second run's calls and times are the first's.
  const Outcome first = RunOnOwnMachine({"dmcheck", "--no-force-dsc", "1", "--mode", "0"});
  const Outcome second = RunOnOwnMachine({"dmcheck", "--no-force-dsc", "1", "--mode", "0"});
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(second.code, first.code);
  EXPECT_EQ(second.localBlocks, 0u);
  ASSERT_EQ(second.events.size(), first.events.size());
  for (std::size_t i = 0; i < first.events.size(); ++i) {
    EXPECT_EQ(second.events[i], first.events[i]) << "event " << i;
  }
}

TEST(SimMachine, DroppingAMachineWithObjectsStillHeldFreesThem) {
  fixture::MachineSlot().reset();
  sim::MachineOptions options;
  options.traceInMemory = true;
  auto machine = std::make_unique<sim::Machine>(sim::DefaultScenario(), options);
  // Held on purpose: a program that ends without releasing.
  ASSERT_NE(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
  ASSERT_NE(LocalAlloc(0, 16), nullptr);
  ID3D12Device* device = nullptr;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)), S_OK);
  machine->ReportHeld();
  std::vector<std::string> kinds;
  for (const nlohmann::json& e : machine->trace.Events()) {
    if (e["call"] == "held") kinds.push_back(e["kind"]);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"interface", "handle", "localAlloc"}));
  // Under the sanitizers, a leak or a use after free here fails the test.
  machine.reset();
  fixture::Install();
  EXPECT_EQ(fixture::Machine().windows().OutstandingLocalAllocs(), 0u);
}

}  // namespace
