// Reading a scenario from JSON: every key is checked for its name, its type
// and the range of the C type it feeds, and the first fault is reported with
// its key path.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "sim/scenario.h"
#include "sim/scenario_internal.h"
#include "sim/scenario_keys.h"
#include "sim/scenario_names.h"
#include "sim/windows/paths.h"

namespace sim {
namespace {

using nlohmann::json;
using namespace scenario_detail;
using scenario_names::IsListed;

// Carries one finished refusal line. It derives from no exception class, so the json::exception
// handlers in ReadDocument let it pass and only ParseScenario catches it, turning it into the
// error text.
struct Refusal {
  std::string text;
};

// Control characters as JSON writes them: a key or a name from the scenario
// may hold a newline, and a refusal is one line.
std::string OneLine(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Read unsigned so bytes 0x80 and above, as in UTF-8 text, compare high and pass through
    // unchanged instead of being escaped.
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

[[noreturn]] void Refuse(const std::string& path, const std::string& problem) {
  // An empty path stands for the document itself; a problem at driver.vendors[2] reads
  // "driver.vendors[2]: " followed by the problem, and OneLine then escapes the whole line.
  throw Refusal{OneLine((path.empty() ? std::string("(root)") : path) + ": " + problem)};
}

std::string Key(const std::string& path, const std::string& key) {
  // Builds dotted key paths: Key("", "windows") is "windows" and Key("windows", "path") is
  // "windows.path".
  return path.empty() ? key : path + "." + key;
}

std::string Index(const std::string& path, std::size_t i) {
  // Index("windows.path", 3) gives "windows.path[3]".
  return path + "[" + std::to_string(i) + "]";
}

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
    // Signed, unsigned and floating-point numbers all reach this branch, so a message never names
    // the number kind.
    default:
      return "a number";
  }
}

[[noreturn]] void Expected(const std::string& path, const std::string& what, const json& value) {
  Refuse(path, "expected " + what + ", got " + TypeName(value));
}

void ExpectArray(const json& value, const std::string& path) {
  if (!value.is_array()) Expected(path, "an array", value);
}

// An object whose keys are all in the table of keys under generic, the
// object's path as the table writes it ("[]" for any element, "*" for any
// name): a key the table lacks cannot be read.
void CheckKeys(const json& object, const std::string& path, std::string_view generic) {
  // A non-object is refused before any key is looked at.
  if (!object.is_object()) Expected(path, "an object", object);
  for (auto it = object.begin(); it != object.end(); ++it) {
    // Only the first unknown key is reported; json keeps its keys sorted, so that is the first in
    // key order, and the path named is the key's own.
    if (!IsScenarioKey(generic, it.key())) Refuse(Key(path, it.key()), "unknown key");
  }
}

// Calls visit with object[key] and its path when the key is there.
template <typename Visit>
void IfPresent(const json& object, const std::string& path, const char* key, Visit visit) {
  const auto it = object.find(key);
  // An absent key calls nothing, so whatever the target already holds, usually a default, stays.
  if (it != object.end()) visit(*it, Key(path, key));
}

// Sets *target from object[key] through read when the key is there; an absent
// key keeps the default.
template <typename T, typename Read>
void Field(const json& object, const std::string& path, const char* key, T* target, Read read) {
  IfPresent(object, path, key,
            [&](const json& value, const std::string& p) { *target = read(value, p); });
}

template <typename Read>
auto Require(const json& object, const std::string& path, const char* key, Read read) {
  const auto it = object.find(key);
  // The refusal names the missing key itself, for example "gpu.failures[0].method: missing".
  if (it == object.end()) Refuse(Key(path, key), "missing");
  return read(*it, Key(path, key));
}

// A reader of arrays whose elements read reads, each at its own index path.
template <typename Read>
auto ListOf(Read read) {
  return [read](const json& list, const std::string& path) {
    ExpectArray(list, path);
    // The element type is whatever read returns, so ListOf(U32) yields std::vector<std::uint32_t>.
    std::vector<decltype(read(list, path))> items;
    // Each element path carries its index, and the list is built afresh, so a given list replaces
    // the default list as a whole instead of adding to it.
    for (std::size_t i = 0; i < list.size(); ++i) items.push_back(read(list[i], Index(path, i)));
    return items;
  };
}

// A reader of one of the strings of a spelling table.
template <typename Enum, std::size_t N>
auto ChoiceOf(const Spelling<Enum> (&table)[N]) {
  // The table is captured by reference and must outlive the reader. Matching is exact and
  // case-sensitive; a non-string and an unmatched string both get the same refusal listing every
  // spelling in table order.
  return [&table](const json& value, const std::string& path) -> Enum {
    if (value.is_string()) {
      const std::string text = value.get<std::string>();
      for (const Spelling<Enum>& entry : table) {
        if (text == entry.name) return entry.value;
      }
    }
    std::string list;
    for (const Spelling<Enum>& entry : table) {
      if (!list.empty()) list += ", ";
      list += std::string("\"") + entry.name + "\"";
    }
    Refuse(path, "expected one of " + list);
  };
}

// An integer in [low, high]; kind names the C type for the message.
std::int64_t Integer(const json& value, const std::string& path, std::int64_t low,
                     std::int64_t high, const char* kind) {
  // The range text is built up front; for U32 it reads "out of range for an unsigned 32-bit
  // integer (0 to 4294967295)".
  const std::string range = std::string("out of range for ") + kind + " (" + std::to_string(low) +
                            " to " + std::to_string(high) + ")";
  // The library stores non-negative integer literals as unsigned, and this branch checks only
  // high, so low must be 0 or below; both callers here pass 0 or the int32 minimum.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(high)) Refuse(path, range);
    return static_cast<std::int64_t>(v);
  }
  // Negative literals arrive here and are checked against both bounds.
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < low || v > high) Refuse(path, range);
    return v;
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    // Floats are never accepted. 2.5 and infinities get the fractional message; a whole value is
    // then checked against the range, so 1e10 for U32 gets the range message, and one in range
    // such as 1e3 or 7.0 gets the last message telling how to write it.
    if (!std::isfinite(v) || std::floor(v) != v) {
      Refuse(path, std::string("expected ") + kind + ", got a fractional number");
    }
    if (v < static_cast<double>(low) || v > static_cast<double>(high)) Refuse(path, range);
    Refuse(path, std::string("expected ") + kind + " written without a fraction or exponent");
  }
  // Strings, booleans, null, arrays and objects end here.
  Expected(path, kind, value);
}

std::uint32_t U32(const json& value, const std::string& path) {
  // The cast cannot change the value because Integer has already checked it against the uint32
  // range.
  return static_cast<std::uint32_t>(Integer(
      value, path, 0, std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer"));
}

std::int32_t I32(const json& value, const std::string& path) {
  return static_cast<std::int32_t>(Integer(value, path, std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max(),
                                           "a signed 32-bit integer"));
}

bool Bool(const json& value, const std::string& path) {
  if (!value.is_boolean()) Expected(path, "a boolean", value);
  return value.get<bool>();
}

std::string String(const json& value, const std::string& path) {
  if (!value.is_string()) Expected(path, "a string", value);
  return value.get<std::string>();
}

std::string NonEmptyString(const json& value, const std::string& path) {
  std::string text = String(value, path);
  if (text.empty()) Refuse(path, "must not be empty");
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint32_t Hex32(const json& value, const std::string& path) {
  const std::string kind = "a hex string \"0x\" with 1 to 8 hex digits";
  const std::string expected = "expected " + kind;
  if (!value.is_string()) Expected(path, kind, value);
  const std::string text = value.get<std::string>();
  // Accepts "0x" or "0X" followed by 1 to 8 digits, so at most 32 bits are shifted in and nothing
  // overflows; leading zeros count toward the 8.
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    Refuse(path, expected);
  }
  std::uint32_t result = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) Refuse(path, expected);
    // Each digit shifts the result four bits left: "0x1F" gives 1, then 1*16+15 = 31.
    result = (result << 4) | static_cast<std::uint32_t>(digit);
  }
  return result;
}

// A count of calls, or the calls' step: at least 1.
std::uint32_t AtLeastOne(const json& value, const std::string& path) {
  const std::uint32_t n = U32(value, path);
  if (n == 0) Refuse(path, "must be at least 1");
  return n;
}

void ParseWindowFields(const json& object, const std::string& path, CallWindow* window) {
  Field(object, path, "first", &window->first, [](const json& value, const std::string& p) {
    const std::uint32_t first = U32(value, p);
    // Zero gets its own message here; every and count go through AtLeastOne instead.
    if (first == 0) Refuse(p, "calls are counted from 1");
    return first;
  });
  Field(object, path, "every", &window->every, AtLeastOne);
  Field(object, path, "count", &window->count, AtLeastOne);
}

// A reader of a schedule's entries that each carry an amount under amountKey
// (at least 1); generic is the entries' path in the table of keys.
auto ScheduleOf(const char* generic, const char* amountKey) {
  // generic and amountKey are kept as pointers, so they must be string literals or otherwise
  // outlive the reader, as the callers' literals do.
  return ListOf([generic, amountKey](const json& entry, const std::string& path) {
    CheckKeys(entry, path, generic);
    ScheduledAmount scheduled;
    ParseWindowFields(entry, path, &scheduled.window);
    // The amount is required while the window keys default; for example {"first": 5, "us": 200}
    // gives a window starting at call 5 with amount 200.
    scheduled.amount = Require(entry, path, amountKey, AtLeastOne);
    return scheduled;
  });
}

ForcedStatus ParseForcedStatus(const json& value, const std::string& path,
                               std::string_view generic) {
  ForcedStatus forced;
  // Two forms: an object with a required status and optional window keys, or a bare number that
  // sets the status and keeps the default window.
  if (value.is_object()) {
    CheckKeys(value, path, generic);
    forced.status = Require(value, path, "status", I32);
    ParseWindowFields(value, path, &forced.window);
    return forced;
  }
  // is_number also lets floats through so that I32 can give its specific fractional or exponent
  // message.
  if (!value.is_number()) Expected(path, "an integer or an object", value);
  forced.status = I32(value, path);
  return forced;
}

// An entry of a failures list: the call it names under nameKey (refused unless
// known says it is one; hint lists them) and its call window. The caller
// reads its other keys.
std::string FailureCall(const json& entry, const std::string& path, const char* nameKey,
                        std::string_view generic, bool (*known)(const std::string&),
                        const char* hint, CallWindow* window) {
  CheckKeys(entry, path, generic);
  std::string name = Require(entry, path, nameKey, String);
  if (!known(name)) {
    // For example an unknown function "X" is refused at "windows.failures[0].function" with the
    // hint appended. The window is read only after the name passes.
    Refuse(Key(path, nameKey), std::string("unknown ") + nameKey + " \"" + name + "\" " + hint);
  }
  ParseWindowFields(entry, path, window);
  return name;
}

WindowsFailure ParseWindowsFailure(const json& entry, const std::string& path) {
  WindowsFailure failure;
  // Only the three functions of WindowsFailureFunctions are accepted; the hint text spells them
  // out for the message.
  failure.function = FailureCall(
      entry, path, "function", "windows.failures[]",
      [](const std::string& name) {
        return IsListed(scenario_names::WindowsFailureFunctions(), name);
      },
      "(LocalAlloc, GetSystemDirectoryW or CreateEventA)", &failure.window);
  return failure;
}

CallWindow ParseInterrupt(const json& entry, const std::string& path) {
  CheckKeys(entry, path, "windows.interrupts[]");
  CallWindow window;
  ParseWindowFields(entry, path, &window);
  return window;
}

GpuFailure ParseGpuFailure(const json& entry, const std::string& path) {
  GpuFailure failure;
  failure.method = FailureCall(
      entry, path, "method", "gpu.failures[]",
      [](const std::string& name) { return IsListed(scenario_names::GpuMethods(), name); },
      "(\"Interface::Method\" of a call that returns an HRESULT, or "
      "\"D3D12CreateDevice\")",
      &failure.window);
  // hresult is optional; an absent key keeps failure.hresult as GpuFailure starts it.
  Field(entry, path, "hresult", &failure.hresult, [](const json& value, const std::string& p) {
    // The cast to int32 turns values with the high bit set negative: "0x80000000" is accepted,
    // "0x1" is refused below.
    const auto hresult = static_cast<std::int32_t>(Hex32(value, p));
    // A forced failure that reports success would force nothing.
    if (hresult >= 0) Refuse(p, "expected a failure HRESULT (high bit set)");
    return hresult;
  });
  return failure;
}

std::vector<std::uint8_t> HexBytes(const json& value, const std::string& path) {
  const std::string text = String(value, path);
  // Odd lengths are refused before any digit is read; an empty string gives no bytes. Digits of
  // either case are accepted.
  if (text.size() % 2 != 0) Refuse(path, "expected pairs of hex digits");
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) Refuse(path, "expected pairs of hex digits");
    // "0a" gives 0*16+10 = 10; "FF" gives 255.
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::optional<RegistryValue> ParseRegistryValue(const json& value, const std::string& path) {
  // null means no value, a bare string is stored as text of REG_SZ_TYPE, and an object gives an
  // explicit type with either text or raw bytes.
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return StringValue(REG_SZ_TYPE, value.get<std::string>());
  if (!value.is_object()) Expected(path, "a string, null or an object", value);
  CheckKeys(value, path, "windows.registry.CurrentBuildNumber");
  const std::uint32_t type = Require(value, path, "type", U32);
  const bool hasData = value.contains("data");
  // Equal flags mean both or neither were given, and either case is refused.
  if (hasData == value.contains("bytes")) {
    Refuse(path, "expected exactly one of \"data\" and \"bytes\"");
  }
  if (hasData) return StringValue(type, Require(value, path, "data", String));
  RegistryValue raw;
  raw.type = type;
  raw.bytes = Require(value, path, "bytes", HexBytes);
  return raw;
}

LibraryFile ParseLibraryFile(const json& value, const std::string& path) {
  LibraryFile file;
  if (value.is_object()) {
    CheckKeys(value, path, "windows.files.*");
    file.kind = LibraryFile::Kind::LoadError;
    file.loadError = Require(value, path, "loadError", U32);
    // The object form always means a load error, so a zero code is refused.
    if (file.loadError == 0) Refuse(Key(path, "loadError"), "a load error is not 0");
    return file;
  }
  // Any non-object goes to ChoiceOf and must be one of the kFileKindSpellings strings.
  file.kind = ChoiceOf(kFileKindSpellings)(value, path);
  return file;
}

using FileList = std::vector<std::pair<std::string, LibraryFile>>;

void ParseWindows(const json& value, const std::string& path, WindowsScenario* out,
                  FileList* files) {
  CheckKeys(value, path, "windows");
  Field(value, path, "versionQueryBuild", &out->versionQueryBuild, U32);
  Field(value, path, "searchFlagsSupported", &out->searchFlagsSupported, Bool);
  Field(value, path, "systemDirectory", &out->systemDirectory, NonEmptyString);
  Field(value, path, "imagePath", &out->imagePath, NonEmptyString);
  Field(value, path, "currentDirectory", &out->currentDirectory, NonEmptyString);
  // Each path entry must be a non-empty string; a given list replaces the default one.
  Field(value, path, "path", &out->path, ListOf(NonEmptyString));
  IfPresent(value, path, "registry", [out](const json& registry, const std::string& p) {
    CheckKeys(registry, p, "windows.registry");
    Field(registry, p, "keyPresent", &out->registryKeyPresent, Bool);
    Field(registry, p, "CurrentBuildNumber", &out->currentBuildNumber, ParseRegistryValue);
    Field(registry, p, "growsBetweenQueries", &out->registryGrowsBetweenQueries, Bool);
  });
  IfPresent(value, path, "files", [files](const json& list, const std::string& p) {
    if (!list.is_object()) Expected(p, "an object", list);
    for (auto it = list.begin(); it != list.end(); ++it) {
      const std::string filePath = Key(p, it.key());
      // A key without a slash or backslash is a bare file name and is refused.
      if (it.key().find_first_of("\\/") == std::string::npos) {
        Refuse(filePath, "expected a full path to the file");
      }
      for (const auto& [earlier, file] : *files) {
        // Each key is compared with every earlier one, in the object's sorted key order, so of two
        // spellings windows::SamePath takes as one file the later is refused.
        if (windows::SamePath(earlier, it.key())) {
          Refuse(filePath,
                 "names the same file as \"" + earlier + "\" (case, separators and dots aside)");
        }
      }
      // Files are collected into files rather than the scenario so that EffectiveFiles can merge
      // them with the defaults once systemDirectory and driver.library are both known.
      files->emplace_back(it.key(), ParseLibraryFile(it.value(), filePath));
    }
  });
  Field(value, path, "failures", &out->failures, ListOf(ParseWindowsFailure));
  Field(value, path, "interrupts", &out->interrupts, ListOf(ParseInterrupt));
  Field(value, path, "stalls", &out->stalls, ScheduleOf("windows.stalls[]", "us"));
}

// A reader of [numerator, denominator], each part read by part.
template <typename ReadPart>
auto RateOf(ReadPart part) {
  return [part](const json& value, const std::string& path) {
    // Exactly two elements are required; anything else, including a non-array, gets this one
    // message.
    if (!value.is_array() || value.size() != 2) Refuse(path, "expected [numerator, denominator]");
    return Rate{part(value[0], Index(path, 0)), part(value[1], Index(path, 1))};
  };
}

// A total, given or its default, spans the active size and fits 32 bits.
void CheckTotal(std::optional<std::uint32_t> given, std::uint64_t fallback, std::uint32_t active,
                const char* what, const std::string& path) {
  // Example: width 1920 with no htotal checks DefaultHtotal(1920); an htotal of 1000 is refused as
  // below the width. A given value already fits 32 bits, so only the default can trip the upper
  // limit.
  const std::uint64_t total = given.has_value() ? *given : fallback;
  if (total < active) Refuse(path, std::string("below the ") + what);
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    Refuse(path, "the default is above 4294967295");
  }
}

ModeSpec ParseMode(const json& value, const std::string& path) {
  CheckKeys(value, path, "driver.displays[].modes[]");
  ModeSpec mode;
  Field(value, path, "width", &mode.width, U32);
  Field(value, path, "height", &mode.height, U32);
  IfPresent(value, path, "refresh", [&mode](const json& refresh, const std::string& p) {
    const Rate rate = RateOf(U32)(refresh, p);
    mode.refreshNumerator = rate.numerator;
    mode.refreshDenominator = rate.denominator;
  });
  // A panel scans at some rate: both parts are at least 1.
  IfPresent(value, path, "scanout", [&mode](const json& scanout, const std::string& p) {
    const Rate rate = RateOf(AtLeastOne)(scanout, p);
    mode.scanoutNumerator = rate.numerator;
    mode.scanoutDenominator = rate.denominator;
  });
  Field(value, path, "format", &mode.format, U32);
  Field(value, path, "dscMode", &mode.dscMode, I32);
  Field(value, path, "dscVer", &mode.dscVer, I32);
  Field(value, path, "slices", &mode.slices, I32);
  Field(value, path, "bppx16", &mode.bppx16, U32);
  Field(value, path, "htotal", &mode.htotal, U32);
  Field(value, path, "vtotal", &mode.vtotal, U32);
  // Checked after every key is read, so width and height are known whatever the key order; a total
  // left absent stays empty in mode.
  CheckTotal(mode.htotal, drivermodel::DefaultHtotal(mode.width), mode.width, "width",
             Key(path, "htotal"));
  CheckTotal(mode.vtotal, drivermodel::DefaultVtotal(mode.height), mode.height, "height",
             Key(path, "vtotal"));
  return mode;
}

// One of the values a key takes.
std::uint32_t OneOf(const json& value, const std::string& path,
                    std::initializer_list<std::uint32_t> allowed, const char* list) {
  const std::uint32_t n = U32(value, path);
  // For example lanes 3 is refused with "expected one of 1, 2, 4".
  if (std::find(allowed.begin(), allowed.end(), n) == allowed.end()) {
    Refuse(path, std::string("expected one of ") + list);
  }
  return n;
}

drivermodel::LinkConfig ParseLink(const json& value, const std::string& path) {
  CheckKeys(value, path, "driver.displays[].link");
  drivermodel::LinkConfig link;
  // rate is required; lanes and ssc keep LinkConfig's defaults when absent.
  link.rate = Require(value, path, "rate", ChoiceOf(kLinkRateSpellings));
  Field(value, path, "lanes", &link.lanes, [](const json& lanes, const std::string& p) {
    return OneOf(lanes, p, {1, 2, 4}, "1, 2, 4");
  });
  Field(value, path, "ssc", &link.ssc, Bool);
  return link;
}

drivermodel::DscCaps ParseDscCaps(const json& value, const std::string& path) {
  CheckKeys(value, path, "driver.displays[].dscCaps");
  drivermodel::DscCaps caps;
  Field(value, path, "versions", &caps.versions, ListOf(I32));
  Field(value, path, "maxSlices", &caps.maxSlices, U32);
  Field(value, path, "maxSliceWidth", &caps.maxSliceWidth, U32);
  Field(value, path, "sliceRateKHz", &caps.sliceRateKHz, U32);
  IfPresent(value, path, "bppx16", [&caps](const json& range, const std::string& p) {
    const Rate bounds = RateOf(U32)(range, p);
    // numerator and denominator stand for lowest and highest here; equal bounds are allowed, a
    // reversed pair is refused.
    if (bounds.numerator > bounds.denominator) Refuse(p, "expected [lowest, highest]");
    caps.minBppx16 = bounds.numerator;
    caps.maxBppx16 = bounds.denominator;
  });
  return caps;
}

DisplaySpec ParseDisplay(const json& value, const std::string& path) {
  CheckKeys(value, path, "driver.displays[]");
  // The display starts from DefaultDisplay, and each present key overrides one field.
  DisplaySpec display = DefaultDisplay();
  Field(value, path, "displayId", &display.displayId, Hex32);
  Field(value, path, "enabled", &display.enabled, Bool);
  Field(value, path, "surfaceFormat", &display.surfaceFormat, U32);
  Field(value, path, "modes", &display.modes, ListOf(ParseMode));
  Field(value, path, "fillReportsExtraModes", &display.fillReportsExtraModes, U32);
  IfPresent(value, path, "link", [&display](const json& link, const std::string& p) {
    // A null link leaves display.link as DefaultDisplay set it.
    if (!link.is_null()) display.link = ParseLink(link, p);
  });
  Field(value, path, "bitsPerComponent", &display.bitsPerComponent,
        [](const json& bits, const std::string& p) {
          return OneOf(bits, p, {6, 8, 10, 12}, "6, 8, 10, 12");
        });
  // A present dscCaps object is read into a default-constructed DscCaps, so keys it omits take
  // DscCaps defaults rather than DefaultDisplay's.
  Field(value, path, "dscCaps", &display.dscCaps, ParseDscCaps);
  return display;
}

std::map<std::string, ForcedStatus> ParseStatuses(const json& value, const std::string& path) {
  if (!value.is_object()) Expected(path, "an object", value);
  std::map<std::string, ForcedStatus> statuses;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string kp = Key(path, it.key());
    // DriverOperations omits Initialize, so its status can only be forced through
    // driver.initializeStatus.
    if (!IsListed(scenario_names::DriverOperations(), it.key())) {
      Refuse(kp, "unknown operation (the names of the driver's operation table)");
    }
    // Keys are unique here because DuplicateKeys already refused repeats, and a given map replaces
    // the default one.
    statuses[it.key()] = ParseForcedStatus(it.value(), kp, "driver.statuses.*");
  }
  return statuses;
}

void ParseDriver(const json& value, const std::string& path, DriverScenario* out) {
  CheckKeys(value, path, "driver");
  Field(value, path, "library", &out->library, ChoiceOf(kLibrarySpellings));
  Field(value, path, "initializeStatus", &out->initializeStatus,
        [](const json& status, const std::string& p) {
          return ParseForcedStatus(status, p, "driver.initializeStatus");
        });
  Field(value, path, "hooks", &out->hooks, ChoiceOf(kHooksSpellings));
  Field(value, path, "missingFunctionIds", &out->missingFunctionIds, ListOf(Hex32));
  Field(value, path, "vendors", &out->vendors, ListOf(U32));
  Field(value, path, "statuses", &out->statuses, ParseStatuses);
  Field(value, path, "dsc", &out->dsc, ChoiceOf(kDscSpellings));
  Field(value, path, "displays", &out->displays, ListOf(ParseDisplay));
  Field(value, path, "refreshPacing", &out->refreshPacing, ChoiceOf(kPacingSpellings));
  Field(value, path, "lateFlips", &out->lateFlips, ScheduleOf("driver.lateFlips[]", "vblanks"));
  // Without vblanks there is no flip to miss.
  if (!out->lateFlips.empty() && out->refreshPacing == DriverScenario::Pacing::Immediate) {
    // Checked after both keys are read, so the order of keys in the object does not matter and an
    // absent refreshPacing counts with its default.
    Refuse(Key(path, "lateFlips"), "needs \"vblank\" refreshPacing");
  }
}

void ParseGpu(const json& value, const std::string& path, GpuScenario* out) {
  CheckKeys(value, path, "gpu");
  Field(value, path, "submitCostUs", &out->submitCostUs, U32);
  Field(value, path, "failures", &out->failures, ListOf(ParseGpuFailure));
  Field(value, path, "deviceRemovedAfter", &out->deviceRemovedAfter, U32);
  Field(value, path, "slowSubmits", &out->slowSubmits, ScheduleOf("gpu.slowSubmits[]", "us"));
}

// Refuses the first key that stands twice in one object, at any depth: the
// library keeps the last silently, which would hide a slip in a hand-written
// scenario. The parser's callback reports each object and array it enters and
// leaves, each key and each plain value; the frames track the key path.
class DuplicateKeys {
 public:
  bool operator()(int /*depth*/, json::parse_event_t event, const json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        Frame frame;
        // The new container's path comes from its parent frame before the push. For
        // {"a":[{"b":1,"b":2}]} the frames get paths "", "a" and "a[0]", and the second b is
        // refused as "a[0].b: duplicate key".
        frame.path = ChildPath();
        frame.array = event == json::parse_event_t::array_start;
        frames_.push_back(std::move(frame));
        break;
      }
      case json::parse_event_t::key: {
        Frame& frame = frames_.back();
        frame.key = parsed.get<std::string>();
        // Each object has its own frame and key set, so the same key in sibling objects is
        // allowed.
        if (!frame.keys.insert(frame.key).second) {
          Refuse(Key(frame.path, frame.key), "duplicate key");
        }
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        // The finished container was one element of its parent, so the parent's index moves on
        // after the pop.
        frames_.pop_back();
        ElementDone();
        break;
      case json::parse_event_t::value:
        // In an object frame this does nothing; the next key event replaces key.
        ElementDone();
        break;
    }
    // Returning true keeps every value in the parsed result.
    return true;
  }

  // The path of the value being read: where a number that the library
  // cannot hold stands.
  std::string ValuePath() const { return ChildPath(); }

 private:
  struct Frame {
    std::string path;
    bool array = false;
    std::size_t index = 0;  // of the element being read, in an array
    std::string key;        // of the value being read, in an object
    std::set<std::string> keys;
  };

  // The path of the next value in the innermost open container. When the library throws mid-read
  // the frames still hold the state at the failing value, so a number too large as the third
  // element of "x" is placed at "x[2]".
  std::string ChildPath() const {
    // With no open frame the value is the root, whose path is empty.
    if (frames_.empty()) return "";
    const Frame& parent = frames_.back();
    return parent.array ? Index(parent.path, parent.index) : Key(parent.path, parent.key);
  }

  void ElementDone() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
  }

  std::vector<Frame> frames_;
};

// The library's message without its "[json.exception.KIND.N] " prefix.
std::string LibraryMessage(const json::exception& e) {
  std::string what = e.what();
  const std::size_t bracket = what.find("] ");
  if (what.rfind("[json.exception", 0) == 0 && bracket != std::string::npos) {
    what = what.substr(bracket + 2);
  }
  return what;
}

json ReadDocument(const std::string& text) {
  DuplicateKeys duplicates;
  try {
    // The callback sees every event; the first true makes the library throw on bad input, the
    // second lets it skip comments. A Refusal thrown by the callback is not a json::exception and
    // passes through the handlers below.
    return json::parse(
        text,
        [&duplicates](int depth, json::parse_event_t event, json& parsed) {
          return duplicates(depth, event, parsed);
        },
        true, true);
  } catch (const json::parse_error& e) {
    // Reported at the root: the library's message carries the position.
    Refuse("", "invalid JSON: " + LibraryMessage(e));
  } catch (const json::out_of_range&) {
    // A number beyond double's range (1e400): out of range of every key.
    Refuse(duplicates.ValuePath(), "number out of range");
  } catch (const json::exception& e) {
    Refuse(duplicates.ValuePath(), "invalid JSON: " + LibraryMessage(e));
  }
}

// The files of the system directory by default, nvapi64.dll as driver.library
// says, and then the scenario's own entries on top (each replaces a default
// that names the same file).
std::map<std::string, LibraryFile> EffectiveFiles(const Scenario& scenario, const FileList& given) {
  std::map<std::string, LibraryFile> files;
  const std::string& directory = scenario.windows.systemDirectory;
  for (const std::string& name : DefaultSystemLibraries()) {
    // Each default system library lives under systemDirectory with a default LibraryFile.
    files[JoinPath(directory, name)] = LibraryFile{};
  }
  // The driver library entry is written after the defaults, so it wins if it shares a key with
  // one.
  files[DriverLibraryPath(directory)] = DriverLibraryFile(scenario.driver.library);
  for (const auto& [path, file] : given) {
    for (auto it = files.begin(); it != files.end();) {
      // Every default that windows::SamePath matches to the given path is erased, so the
      // scenario's spelling of the path replaces it rather than standing beside it.
      it = windows::SamePath(it->first, path) ? files.erase(it) : std::next(it);
    }
    files[path] = file;
  }
  return files;
}

}  // namespace

bool ParseScenario(const std::string& text, Scenario* out, std::string* error) {
  try {
    // Order matters: the document is read whole first, sections then override DefaultScenario, and
    // files are merged last because they need both systemDirectory and driver.library.
    const json document = ReadDocument(text);
    // Only keys the table lists under the empty generic path pass at the root.
    CheckKeys(document, "", "");
    Scenario scenario = DefaultScenario();
    FileList files;
    IfPresent(document, "", "windows", [&](const json& value, const std::string& path) {
      ParseWindows(value, path, &scenario.windows, &files);
    });
    IfPresent(document, "", "driver", [&](const json& value, const std::string& path) {
      ParseDriver(value, path, &scenario.driver);
    });
    IfPresent(document, "", "gpu", [&](const json& value, const std::string& path) {
      ParseGpu(value, path, &scenario.gpu);
    });
    scenario.windows.files = EffectiveFiles(scenario, files);
    *out = std::move(scenario);
    return true;
  } catch (const Refusal& refusal) {
    // On refusal out keeps its old contents and error, when given, gets the one-line message;
    // exceptions other than Refusal propagate.
    if (error != nullptr) *error = refusal.text;
    return false;
  }
}

}  // namespace sim
