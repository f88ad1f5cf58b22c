// The two walks over the table of keys (reading an object, printing one), the
// refusals they throw, and the accessors of nested objects and call windows.
#include "scenario/key_access.h"

namespace sim::keys {
namespace {

// Control characters as JSON writes them: a key or a name from the scenario
// may hold a newline, and a refusal is one line.
std::string OneLine(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Every numeric value type falls to the default. The article is included so that Expected reads
// "expected an object, got a string".
const char* TypeName(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "a number";
  }
}

}  // namespace

// The whole text goes through OneLine, so a newline inside a key cannot split the refusal. An
// empty path is reported as "(root)".
void Refuse(const std::string& path, const std::string& problem) {
  throw Refusal{OneLine((path.empty() ? std::string("(root)") : path) + ": " + problem)};
}

// For example, Expected("windows.files", "an object", []) throws "windows.files: expected an
// object, got an array".
void Expected(const std::string& path, const std::string& what, const json& value) {
  Refuse(path, "expected " + what + ", got " + TypeName(value));
}

// Key("", "gpu") gives "gpu", and Key("gpu", "failures") gives "gpu.failures", so a root key has
// no leading dot.
std::string Key(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Index("modes", 2) gives "modes[2]". This adds no dot, so NameOf and ParentOf keep the index with
// its key.
std::string Index(const std::string& path, std::size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

// Uses the last dot: NameOf("gpu.failures") is "failures", and a path with no dot is returned
// whole.
std::string_view NameOf(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

// A top-level key's parent is empty, which is the generic path ReadObject uses for the root.
// "a.b[].c" has the parent "a.b[]", which matches the generic path ObjectList builds.
std::string_view ParentOf(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : path.substr(0, dot);
}

// json here is nlohmann::json, whose objects iterate in sorted key order, so the refusal names the
// alphabetically first unknown key.
void CheckKeys(const json& object, const std::string& path, std::string_view generic) {
  if (!object.is_object()) Expected(path, "an object", object);
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!IsScenarioKey(generic, it.key())) Refuse(Key(path, it.key()), "unknown key");
  }
}

void ReadObject(const json& object, const std::string& path, std::string_view generic, void* target,
                ScenarioReading& reading) {
  // All keys are checked before any row is read, so an unknown key is refused even when a known
  // row would also fail.
  CheckKeys(object, path, generic);
  // Rows are read in table order, not document order. Rows with no read function are skipped, such
  // as those read with another row.
  for (const ScenarioKey& key : ScenarioKeys()) {
    if (key.access.read && ParentOf(key.path) == generic) {
      key.access.read(key, object, path, target, reading);
    }
  }
}

Json PrintObject(const void* target, std::string_view generic, const Scenario& root) {
  // Json is ordered, so the printed keys follow table order.
  Json out = Json::object();
  for (const ScenarioKey& key : ScenarioKeys()) {
    if (key.access.print && ParentOf(key.path) == generic) {
      key.access.print(key, target, out, root);
    }
  }
  return out;
}

KeyAccess Inline() {
  // Passes the same target object down with key.path as the generic path, so the nested keys fill
  // members of the parent's own struct.
  return {[](const ScenarioKey& key, const json& parent, const std::string& path, void* object,
             ScenarioReading& reading) {
            ReadPresent(key, parent, path, [&](const json& value, const std::string& p) {
              ReadObject(value, p, key.path, object, reading);
            });
          },
          [](const ScenarioKey& key, const void* object, Json& parent, const Scenario& root) {
            parent[std::string(NameOf(key.path))] = PrintObject(object, key.path, root);
          }};
}

// Only keys that are present are assigned; absent ones keep the window's current values.
void ReadWindow(const json& parent, const std::string& path, CallWindow* window) {
  const auto read = [&](const char* name, auto assign) {
    const auto it = parent.find(name);
    if (it != parent.end()) assign(*it, Key(path, name));
  };
  read("first", [&](const json& value, const std::string& p) {
    // The empty generic path is passed because a plain number has no keys of its own. 0 is
    // accepted by U32 and refused only afterwards.
    const std::uint32_t first = U32().read(value, p, "");
    if (first == 0) Refuse(p, "calls are counted from 1");
    window->first = first;
  });
  read("every", [&](const json& value, const std::string& p) {
    window->every = AtLeastOne().read(value, p, "");
  });
  read("count", [&](const json& value, const std::string& p) {
    window->count = AtLeastOne().read(value, p, "");
  });
}

// first is always printed, every only when it is not 1, and count only when set. For example,
// {first 3, every 1, no count} prints {"first": 3}.
void PrintWindow(const CallWindow& window, Json& parent) {
  parent["first"] = window.first;
  if (window.every != 1) parent["every"] = window.every;
  if (window.count) parent["count"] = *window.count;
}

// Unlike Window, the row's object is itself the CallWindow rather than a struct holding one.
KeyAccess WholeWindow() {
  return {[](const ScenarioKey&, const json& parent, const std::string& path, void* object,
             ScenarioReading&) { ReadWindow(parent, path, static_cast<CallWindow*>(object)); },
          [](const ScenarioKey&, const void* object, Json& parent, const Scenario&) {
            PrintWindow(*static_cast<const CallWindow*>(object), parent);
          }};
}

}  // namespace sim::keys
