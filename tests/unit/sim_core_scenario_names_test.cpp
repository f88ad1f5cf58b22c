// The reader's name lists against what the machine answers: both come from
// the same tables, and this shows the reader builds its names as the runtime
// and the driver match them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "scenario/scenario_names.h"
#include "sim/d3d12/sim_gpu.h"
#include "sim/driver/sim_driver.h"

namespace {

using sim::scenario_names::IsListed;

// The reader's list is made from the driver's operation table: the twelve
// operations that take a status, and not the initialise entry.
TEST(ScenarioNames, DriverOperationsAreTheOnesTheDriverKnows) {
  EXPECT_EQ(sim::scenario_names::DriverOperations().size(), 12u);
  for (const std::string& name : sim::scenario_names::DriverOperations()) {
    EXPECT_TRUE(sim::driver::IsKnownOperation(name)) << name;
  }
  EXPECT_FALSE(IsListed(sim::scenario_names::DriverOperations(), "Initialize"));
}

// Every interface of the list with every method name of the list: the runtime
// knows exactly the pairs that are listed.
TEST(ScenarioNames, GpuMethodsAreTheRuntimesOwn) {
  std::set<std::string> interfaces;
  std::set<std::string> methods;
  for (const std::string& name : sim::scenario_names::GpuMethods()) {
    const std::size_t colons = name.find("::");
    if (colons == std::string::npos) {
      EXPECT_TRUE(sim::gpu::IsKnownMethod(name)) << name;
      continue;
    }
    interfaces.insert(name.substr(0, colons));
    methods.insert(name.substr(colons + 2));
  }
  for (const std::string& iface : interfaces) {
    for (const std::string& method : methods) {
      const std::string name = iface + "::" + method;
      EXPECT_EQ(sim::gpu::IsKnownMethod(name), IsListed(sim::scenario_names::GpuMethods(), name))
          << name;
    }
  }
}

}  // namespace
