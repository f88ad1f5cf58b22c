// Printing the effective scenario as JSON that the parser reads back to the
// same machine: key by key from the table of keys, in its order.
#include "scenario/key_access.h"
#include "scenario/scenario.h"

namespace sim {

std::string ScenarioToJson(const Scenario& scenario) {
  return keys::PrintObject(&scenario, "", scenario).dump(2);
}

}  // namespace sim
