// The table of every scenario key, the scenario's one schema: each row says
// where its value lives in Scenario, how it is read and printed, its type,
// range and default as the reference writes them, and whether the Windows test
// driver acts on it. The reader, the printer, `dmsim --scenario-keys` (and so
// docs/scenario.md) and the test driver's list of keys all come from it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

struct Scenario;
struct ScenarioKey;
struct ScenarioReading;

// How a key's value is read into, and printed from, the C++ object that holds
// it (object: the object at the key's parent path, of the type the row's
// helper names). Both see the parent JSON object, so that one accessor can
// read and print a group of keys (a call window's three).
struct KeyAccess {
  std::function<void(const ScenarioKey& key, const nlohmann::json& parent, const std::string& path,
                     void* object, ScenarioReading& reading)>
      read;
  std::function<void(const ScenarioKey& key, const void* object, nlohmann::ordered_json& parent,
                     const Scenario& root)>
      print;
};

// What the Windows test driver does with a key: ignores it (its log names it),
// acts on its whole value, or acts on it and looks at its keys one by one (an
// object, or each element of a list of objects).
enum class TestDriverUse { Ignored, ActedOn, Opened };

// path is generic: "[]" stands for any list element, "*" for any key of an
// object whose keys are names (file paths, operation names).
struct ScenarioKey {
  std::string path;
  std::string type;
  std::string range;     // empty: any value of the type
  std::string fallback;  // the default; "(required)": an entry needs it
  std::string meaning;
  // Empty: read and printed as part of its parent's value (a forced status's
  // fields) or of a group (a call window's count and every, with its first).
  KeyAccess access;
  TestDriverUse testDriver = TestDriverUse::Ignored;
};

const std::vector<ScenarioKey>& ScenarioKeys();

// The row of the generic path; null when there is none.
const ScenarioKey* FindScenarioKey(std::string_view path);

// Whether name is a key of the object at the generic path parent ("" for the
// document's root).
bool IsScenarioKey(std::string_view parent, std::string_view name);

// The table as a Markdown table, one row per key, as --scenario-keys prints it.
std::string ScenarioKeysText();

}  // namespace sim
