// What a row of the table of keys is written with: how a value is read and
// printed (a codec), and the accessors that put a codec at a member of the
// scenario's structs (Field), enter a nested object (Section, Inline) or a
// list of objects (ObjectList), or read a call window's group of keys. The
// reader and the printer are two walks over the table (ReadObject,
// PrintObject); a refusal is thrown and becomes ParseScenario's error.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenario/scenario.h"
#include "scenario/scenario_internal.h"
#include "scenario/scenario_keys.h"

namespace sim {

using Json = nlohmann::ordered_json;

// What reading gathers beside the scenario: the files as given, applied over
// the system directory's defaults once the whole document is read.
struct ScenarioReading {
  std::vector<std::pair<std::string, LibraryFile>> files;
};

namespace keys {

using nlohmann::json;

inline constexpr char kRequired[] = "(required)";

struct Refusal {
  std::string text;
};

// "PATH: PROBLEM" ("(root)" for the document), made one line.
[[noreturn]] void Refuse(const std::string& path, const std::string& problem);
[[noreturn]] void Expected(const std::string& path, const std::string& what, const json& value);
std::string Key(const std::string& path, std::string_view key);
std::string Index(const std::string& path, std::size_t i);
// The last step of a generic path, and what comes before it.
std::string_view NameOf(std::string_view path);
std::string_view ParentOf(std::string_view path);

// An object whose keys are all rows under generic.
void CheckKeys(const json& object, const std::string& path, std::string_view generic);

// Reads the object at path into target, row by row under generic in table
// order; prints target the same way.
void ReadObject(const json& object, const std::string& path, std::string_view generic, void* target,
                ScenarioReading& reading);
Json PrintObject(const void* target, std::string_view generic, const Scenario& root);

// Calls read with key's value and path when the parent holds it; refuses a
// missing required key.
template <typename Read>
void ReadPresent(const ScenarioKey& key, const json& parent, const std::string& path, Read read) {
  const std::string name(NameOf(key.path));
  const auto it = parent.find(name);
  if (it == parent.end()) {
    if (key.fallback == kRequired) Refuse(Key(path, name), "missing");
    return;
  }
  read(*it, Key(path, name));
}

// ---- codecs: a value's reader and printer ----

// read(value, path), or read(value, path, generic) for a value that is an
// object with keys of its own in the table.
template <typename T>
struct Codec {
  std::function<T(const json&, const std::string&, const std::string&)> read;
  std::function<Json(const T&)> print;
};

Codec<std::uint32_t> U32();
Codec<std::int32_t> I32();
// A count of calls, an amount or a step: at least 1.
Codec<std::uint32_t> AtLeastOne();
Codec<bool> Bool();
Codec<std::string> NonEmptyString();
// "0x" and 1 to 8 hex digits.
Codec<std::uint32_t> Hex32();
// A failure HRESULT in hex, high bit set.
Codec<std::int32_t> FailureHresult();
// A name that must be one of names(); the refusal says "unknown KEY "NAME"
// HINT".
Codec<std::string> KnownName(const std::vector<std::string>& (*names)(), std::string hint);
// An integer for every call, or {status, first, every, count}.
Codec<ForcedStatus> ForcedStatusValue();
// Forced statuses by operation name.
Codec<std::map<std::string, ForcedStatus>> StatusesByOperation();
// A REG_SZ string, null (missing) or {type, data | bytes}.
Codec<std::optional<RegistryValue>> RegistryValueOf();

template <typename T>
Codec<std::vector<T>> ListOf(Codec<T> item) {
  return {[item](const json& list, const std::string& path, const std::string& generic) {
            if (!list.is_array()) Expected(path, "an array", list);
            std::vector<T> items;
            for (std::size_t i = 0; i < list.size(); ++i) {
              items.push_back(item.read(list[i], Index(path, i), generic));
            }
            return items;
          },
          [item](const std::vector<T>& items) {
            Json out = Json::array();
            for (const T& value : items) out.push_back(item.print(value));
            return out;
          }};
}

// One of the strings of a spelling table.
template <typename Enum, std::size_t N>
Codec<Enum> ChoiceOf(const scenario_detail::Spelling<Enum> (&table)[N]) {
  return {[&table](const json& value, const std::string& path, const std::string&) -> Enum {
            if (value.is_string()) {
              const std::string text = value.get<std::string>();
              for (const auto& entry : table) {
                if (text == entry.name) return entry.value;
              }
            }
            std::string list;
            for (const auto& entry : table) {
              if (!list.empty()) list += ", ";
              list += std::string("\"") + entry.name + "\"";
            }
            Refuse(path, "expected one of " + list);
          },
          [&table](const Enum& value) { return Json(scenario_detail::SpellingOf(table, value)); }};
}

// ---- accessors: where a row's value lives ----

// A member of the object at the key's parent, through codec.
template <typename Owner, typename T>
KeyAccess Field(T Owner::*member, Codec<T> codec) {
  return {
      [member, codec](const ScenarioKey& key, const json& parent, const std::string& path,
                      void* object, ScenarioReading&) {
        ReadPresent(key, parent, path, [&](const json& value, const std::string& p) {
          static_cast<Owner*>(object)->*member = codec.read(value, p, key.path);
        });
      },
      [member, codec](const ScenarioKey& key, const void* object, Json& parent, const Scenario&) {
        parent[std::string(NameOf(key.path))] =
            codec.print(static_cast<const Owner*>(object)->*member);
      }};
}

// A nested object held in member; check (may be null) runs once it is read.
template <typename Owner, typename Sub>
KeyAccess Section(Sub Owner::*member,
                  void (*check)(const Sub&, const std::string& path) = nullptr) {
  return {[member, check](const ScenarioKey& key, const json& parent, const std::string& path,
                          void* object, ScenarioReading& reading) {
            ReadPresent(key, parent, path, [&](const json& value, const std::string& p) {
              Sub& sub = static_cast<Owner*>(object)->*member;
              ReadObject(value, p, key.path, &sub, reading);
              if (check != nullptr) check(sub, p);
            });
          },
          [member](const ScenarioKey& key, const void* object, Json& parent, const Scenario& root) {
            parent[std::string(NameOf(key.path))] =
                PrintObject(&(static_cast<const Owner*>(object)->*member), key.path, root);
          }};
}

// A nested object that may be left out: absent or null is none (printed as
// null).
template <typename Owner, typename Sub>
KeyAccess OptionalSection(std::optional<Sub> Owner::*member) {
  return {[member](const ScenarioKey& key, const json& parent, const std::string& path,
                   void* object, ScenarioReading& reading) {
            ReadPresent(key, parent, path, [&](const json& value, const std::string& p) {
              std::optional<Sub>& sub = static_cast<Owner*>(object)->*member;
              sub.reset();
              if (value.is_null()) return;
              Sub read{};
              ReadObject(value, p, key.path, &read, reading);
              sub = std::move(read);
            });
          },
          [member](const ScenarioKey& key, const void* object, Json& parent, const Scenario& root) {
            const std::optional<Sub>& sub = static_cast<const Owner*>(object)->*member;
            parent[std::string(NameOf(key.path))] =
                sub.has_value() ? PrintObject(&*sub, key.path, root) : Json(nullptr);
          }};
}

// A nested object whose keys are members of the parent's own struct
// (windows.registry).
KeyAccess Inline();

// A list of objects held in member, each element made by make before its
// keys are read over it.
template <typename Item>
Item MakeDefault() {
  return Item{};
}

template <typename Owner, typename Item>
KeyAccess ObjectList(std::vector<Item> Owner::*member, Item (*make)() = &MakeDefault<Item>) {
  return {[member, make](const ScenarioKey& key, const json& parent, const std::string& path,
                         void* object, ScenarioReading& reading) {
            ReadPresent(key, parent, path, [&](const json& list, const std::string& p) {
              if (!list.is_array()) Expected(p, "an array", list);
              const std::string generic = key.path + "[]";
              std::vector<Item> items;
              for (std::size_t i = 0; i < list.size(); ++i) {
                Item item = make();
                ReadObject(list[i], Index(p, i), generic, &item, reading);
                items.push_back(std::move(item));
              }
              static_cast<Owner*>(object)->*member = std::move(items);
            });
          },
          [member](const ScenarioKey& key, const void* object, Json& parent, const Scenario& root) {
            const std::string generic = key.path + "[]";
            Json items = Json::array();
            for (const Item& item : static_cast<const Owner*>(object)->*member) {
              items.push_back(PrintObject(&item, generic, root));
            }
            parent[std::string(NameOf(key.path))] = items;
          }};
}

// A call window's keys first, every and count, read in that order and printed
// with every and count only when they are not their defaults. The row of
// "first" carries it; those of count and every are read with it.
void ReadWindow(const json& parent, const std::string& path, CallWindow* window);
void PrintWindow(const CallWindow& window, Json& parent);

template <typename Owner>
KeyAccess Window(CallWindow Owner::*member) {
  return {[member](const ScenarioKey&, const json& parent, const std::string& path, void* object,
                   ScenarioReading&) {
            ReadWindow(parent, path, &(static_cast<Owner*>(object)->*member));
          },
          [member](const ScenarioKey&, const void* object, Json& parent, const Scenario&) {
            PrintWindow(static_cast<const Owner*>(object)->*member, parent);
          }};
}

// The irregular keys of one place each.
KeyAccess Files();  // windows.files
// A mode's refresh, which also reads the mode's scanout (ScanoutRateKey reads
// it alone; its row prints it).
KeyAccess RefreshRate();
KeyAccess ScanoutRateKey();
// A number that must be one of allowed ("expected one of 6, 8, 10, 12").
Codec<std::uint32_t> OneOf(const std::vector<std::uint32_t>& allowed);
// A mode's total (htotal, vtotal): absent is fallback(active); given or not,
// it lies from the active size (activeName: "width") to 4294967295. Printed
// with the default filled in.
KeyAccess ModeTotal(std::optional<std::uint32_t> ModeSpec::*total, std::uint32_t ModeSpec::*active,
                    std::uint64_t (*fallback)(std::uint32_t), const char* activeName);
// dscCaps.bppx16: [lowest, highest].
KeyAccess BppRange();

}  // namespace keys
}  // namespace sim
