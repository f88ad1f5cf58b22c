// The table of every scenario key: the reader accepts exactly the keys it
// lists, and `dmsim --scenario-keys` prints it, so that neither the reader nor
// the reference can gain a key the other lacks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sim {

// path is generic: "[]" stands for any list element, "*" for any key of an
// object whose keys are names (file paths, operation names).
struct ScenarioKey {
  std::string path;
  std::string type;
  std::string range;     // empty: any value of the type
  std::string fallback;  // the default; "(required)" inside an entry that needs it
  std::string meaning;
};

const std::vector<ScenarioKey>& ScenarioKeys();

// Whether name is a key of the object at the generic path parent ("" for the
// document's root).
bool IsScenarioKey(std::string_view parent, std::string_view name);

// The table as a Markdown table, one row per key, as --scenario-keys prints it.
std::string ScenarioKeysText();

}  // namespace sim
