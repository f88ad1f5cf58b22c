// Printing the effective scenario as JSON that the parser reads back to the
// same machine.
#include <nlohmann/json.hpp>

#include "sim/scenario.h"
#include "sim/scenario_internal.h"
#include "sim/trace.h"
#include "sim/windows/wide_text.h"

namespace sim {
namespace {

using Json = nlohmann::ordered_json;
using namespace scenario_detail;

// first is always written, every only when it is not 1 and count only when set, so a window with
// every 1 and no count prints only first.
Json WindowJson(const CallWindow& window) {
  Json out = Json::object();
  out["first"] = window.first;
  if (window.every != 1) out["every"] = window.every;
  if (window.count) out["count"] = *window.count;
  return out;
}

Json ScheduleJson(const std::vector<ScheduledAmount>& schedule, const char* amountKey) {
  Json out = Json::array();
  for (const ScheduledAmount& entry : schedule) {
    Json item = WindowJson(entry.window);
    // Each entry is its window's keys plus the amount under amountKey, the shape ScheduleOf reads.
    item[amountKey] = entry.amount;
    out.push_back(item);
  }
  return out;
}

Json ForcedStatusJson(const ForcedStatus& forced) {
  // A status whose window starts at call 1, steps by 1 and has no count prints as a bare integer,
  // the parser's short form; any other window gets the object form.
  if (forced.window.first == 1 && forced.window.every == 1 && !forced.window.count) {
    return forced.status;
  }
  Json out = Json::object();
  out["status"] = forced.status;
  // update merges the window's keys into the object after status.
  out.update(WindowJson(forced.window));
  return out;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    // Upper-case digits, two per byte; the parser's HexBytes accepts either case, so {0x0A, 0xFF}
    // prints as "0AFF".
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

// The text of a value stored as UTF-16LE with exactly one terminator, if it
// is one (and so prints as "data" without loss).
bool StoredString(const RegistryValue& value, std::string* text) {
  const auto& bytes = value.bytes;
  // Needs at least one whole UTF-16 unit and an even size. Example: bytes {0x31, 0x00, 0x00, 0x00}
  // give the units 0x0031 and 0x0000; the trailing zero is dropped and the text is "1".
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    wide.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  if (wide.back() != u'\0') return false;
  wide.pop_back();
  // An inner zero or ill-formed UTF-16 would not survive the trip through text, so such values
  // print as bytes.
  if (wide.find(u'\0') != std::u16string::npos || !windows::Utf16IsWellFormed(wide)) return false;
  *text = windows::Utf16ToUtf8(wide);
  return true;
}

Json RegistryValueJson(const std::optional<RegistryValue>& value) {
  // An absent value prints as null, which the parser turns back into no value.
  if (!value) return nullptr;
  std::string text;
  if (StoredString(*value, &text)) {
    // REG_SZ_TYPE prints as a bare string, which the parser stores with that same type; other
    // types keep an explicit type key.
    if (value->type == REG_SZ_TYPE) return text;
    Json out = Json::object();
    out["type"] = value->type;
    out["data"] = text;
    return out;
  }
  Json out = Json::object();
  out["type"] = value->type;
  out["bytes"] = HexBytes(value->bytes);
  return out;
}

Json LibraryFileJson(const LibraryFile& file) {
  // A kind with a spelling prints as that string; otherwise the file prints as its load error
  // object.
  if (const char* name = SpellingOf(kFileKindSpellings, file.kind)) return name;
  Json out = Json::object();
  out["loadError"] = file.loadError;
  return out;
}

Json WindowsJson(const Scenario& scenario) {
  const WindowsScenario& w = scenario.windows;
  Json out = Json::object();
  out["versionQueryBuild"] = w.versionQueryBuild;
  out["searchFlagsSupported"] = w.searchFlagsSupported;
  out["systemDirectory"] = w.systemDirectory;
  out["imagePath"] = w.imagePath;
  out["currentDirectory"] = w.currentDirectory;
  out["path"] = w.path;
  Json registry = Json::object();
  registry["keyPresent"] = w.registryKeyPresent;
  registry["CurrentBuildNumber"] = RegistryValueJson(w.currentBuildNumber);
  registry["growsBetweenQueries"] = w.registryGrowsBetweenQueries;
  out["registry"] = registry;
  // The system directory's nvapi64.dll is left to driver.library when that
  // implies it, so that editing driver.library in a printed scenario works.
  const std::string driverPath = DriverLibraryPath(w.systemDirectory);
  const LibraryFile implied = DriverLibraryFile(scenario.driver.library);
  Json files = Json::object();
  for (const auto& [path, file] : w.files) {
    // Skipped only when the entry matches, case-insensitively by path, exactly what driver.library
    // would put there, so reparsing recreates it from the default.
    if (windows::EqualsNoCase(path, driverPath) && file.kind == implied.kind &&
        file.loadError == implied.loadError) {
      continue;
    }
    files[path] = LibraryFileJson(file);
  }
  out["files"] = files;
  Json failures = Json::array();
  for (const WindowsFailure& failure : w.failures) {
    Json entry = Json::object();
    entry["function"] = failure.function;
    entry.update(WindowJson(failure.window));
    failures.push_back(entry);
  }
  out["failures"] = failures;
  Json interrupts = Json::array();
  for (const CallWindow& window : w.interrupts) interrupts.push_back(WindowJson(window));
  out["interrupts"] = interrupts;
  out["stalls"] = ScheduleJson(w.stalls, "us");
  return out;
}

Json ModeJson(const ModeSpec& mode) {
  Json out = Json::object();
  out["width"] = mode.width;
  out["height"] = mode.height;
  out["refresh"] = Json::array({mode.refreshNumerator, mode.refreshDenominator});
  out["format"] = mode.format;
  out["dscMode"] = mode.dscMode;
  out["dscVer"] = mode.dscVer;
  out["slices"] = mode.slices;
  out["bppx16"] = mode.bppx16;
  // scanout is taken from ScanoutRate rather than from the stored fields.
  const Rate scanout = ScanoutRate(mode);
  out["scanout"] = Json::array({scanout.numerator, scanout.denominator});
  // Absent totals print as the defaults CheckTotal validated, so the reparsed mode has them set
  // explicitly.
  out["htotal"] = mode.htotal.value_or(drivermodel::DefaultHtotal(mode.width));
  out["vtotal"] = mode.vtotal.value_or(drivermodel::DefaultVtotal(mode.height));
  return out;
}

Json LinkJson(const std::optional<drivermodel::LinkConfig>& link) {
  // No link prints as null, which the parser treats as leaving the default link in place.
  if (!link.has_value()) return nullptr;
  Json out = Json::object();
  out["rate"] = SpellingOf(kLinkRateSpellings, link->rate);
  out["lanes"] = link->lanes;
  out["ssc"] = link->ssc;
  return out;
}

Json DscCapsJson(const drivermodel::DscCaps& caps) {
  Json out = Json::object();
  out["versions"] = caps.versions;
  out["maxSlices"] = caps.maxSlices;
  out["maxSliceWidth"] = caps.maxSliceWidth;
  out["sliceRateKHz"] = caps.sliceRateKHz;
  out["bppx16"] = Json::array({caps.minBppx16, caps.maxBppx16});
  return out;
}

Json DriverJson(const DriverScenario& d) {
  Json out = Json::object();
  out["library"] = SpellingOf(kLibrarySpellings, d.library);
  out["initializeStatus"] = ForcedStatusJson(d.initializeStatus);
  out["hooks"] = SpellingOf(kHooksSpellings, d.hooks);
  Json missing = Json::array();
  // Function ids and display ids print through TraceHex, as the parser reads them as hex strings.
  for (std::uint32_t id : d.missingFunctionIds) missing.push_back(TraceHex(id));
  out["missingFunctionIds"] = missing;
  out["vendors"] = d.vendors;
  Json statuses = Json::object();
  for (const auto& [name, forced] : d.statuses) statuses[name] = ForcedStatusJson(forced);
  out["statuses"] = statuses;
  out["dsc"] = SpellingOf(kDscSpellings, d.dsc);
  Json displays = Json::array();
  for (const DisplaySpec& display : d.displays) {
    Json entry = Json::object();
    entry["displayId"] = TraceHex(display.displayId);
    entry["enabled"] = display.enabled;
    entry["surfaceFormat"] = display.surfaceFormat;
    Json modes = Json::array();
    for (const ModeSpec& mode : display.modes) modes.push_back(ModeJson(mode));
    entry["modes"] = modes;
    entry["fillReportsExtraModes"] = display.fillReportsExtraModes;
    entry["link"] = LinkJson(display.link);
    entry["bitsPerComponent"] = display.bitsPerComponent;
    entry["dscCaps"] = DscCapsJson(display.dscCaps);
    displays.push_back(entry);
  }
  out["displays"] = displays;
  out["refreshPacing"] = SpellingOf(kPacingSpellings, d.refreshPacing);
  out["lateFlips"] = ScheduleJson(d.lateFlips, "vblanks");
  return out;
}

Json GpuJson(const GpuScenario& g) {
  Json out = Json::object();
  out["submitCostUs"] = g.submitCostUs;
  Json failures = Json::array();
  for (const GpuFailure& failure : g.failures) {
    Json entry = Json::object();
    entry["method"] = failure.method;
    entry.update(WindowJson(failure.window));
    // The HRESULT is cast back to uint32 so its bit pattern, high bit set, is what TraceHex
    // prints.
    entry["hresult"] = TraceHex(static_cast<std::uint32_t>(failure.hresult));
    failures.push_back(entry);
  }
  out["failures"] = failures;
  out["deviceRemovedAfter"] = g.deviceRemovedAfter;
  out["slowSubmits"] = ScheduleJson(g.slowSubmits, "us");
  return out;
}

}  // namespace

// ordered_json keeps sections and keys in insertion order, and all three sections are written in
// full, defaults included, with two-space indentation.
std::string ScenarioToJson(const Scenario& scenario) {
  Json out = Json::object();
  out["windows"] = WindowsJson(scenario);
  out["driver"] = DriverJson(scenario.driver);
  out["gpu"] = GpuJson(scenario.gpu);
  return out.dump(2);
}

}  // namespace sim
