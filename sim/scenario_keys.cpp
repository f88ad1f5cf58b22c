// Every scenario key with its type, range, default and what it models.
#include "sim/scenario_keys.h"

namespace sim {
namespace {

// Range texts for the table's range column, shared so that every key of one kind reads alike;
// kAtLeastOne is the range of every window key and of every schedule's amount.
const char kU32[] = "0 to 4294967295";
const char kI32[] = "-2147483648 to 2147483647";
const char kAtLeastOne[] = "1 to 4294967295";
// Range text for keys whose number is written as a string of hex digits: display IDs, function IDs
// and HRESULTs.
const char kHex[] = "\"0x\" and 1 to 8 hex digits";

// The call window every schedule shares; unit names what its calls are.
void AddWindow(std::vector<ScenarioKey>* keys, const std::string& entry, const std::string& unit) {
  // Each window adds three keys under entry, with unit worked into their meanings: for entry
  // "windows.failures[]" and unit "call" the keys are windows.failures[].first, .count and .every,
  // and the first reads "the first call the entry names, counted from 1". The default text
  // "without end" of count stands for an absent count.
  keys->push_back({entry + ".first", "integer", kAtLeastOne, "1",
                   "the first " + unit + " the entry names, counted from 1"});
  keys->push_back({entry + ".count", "integer", kAtLeastOne, "without end",
                   "how many " + unit + "s the entry names"});
  keys->push_back({entry + ".every", "integer", kAtLeastOne, "1",
                   "the step between the " + unit + "s it names"});
}

// A schedule of entries that each carry an amount.
void AddSchedule(std::vector<ScenarioKey>* keys, const std::string& path, const std::string& unit,
                 const std::string& meaning, const std::string& amountKey,
                 const std::string& amountMeaning) {
  // The schedule is listed as an array key, and its element keys hang under path + "[]":
  // "windows.stalls" gets windows.stalls[].first, .count, .every and windows.stalls[].us.
  // "(required)" in the default column marks a key with no default.
  keys->push_back({path, "array of objects", "", "[]", meaning});
  AddWindow(keys, path + "[]", unit);
  keys->push_back({path + "[]." + amountKey, "integer", kAtLeastOne, "(required)", amountMeaning});
}

// A forced status: an integer for every call, or a status with a window.
void AddForcedStatus(std::vector<ScenarioKey>* keys, const std::string& path,
                     const std::string& fallback, const std::string& meaning) {
  // Unlike a schedule, the window keys go right under path (path.first, not path[].first), since
  // the object form holds a single status and window. An empty fallback leaves the table's default
  // cell empty.
  keys->push_back({path, "integer or object", kI32, fallback, meaning});
  keys->push_back({path + ".status", "integer", kI32, "(required)", "the status returned"});
  AddWindow(keys, path, "call");
}

// Keys are pushed in the order the table prints them: windows, driver, gpu, each parent object
// before its children. Paths keep "[]" and "*" literally, and IsScenarioKey matches whole paths,
// so a child of an array element or of a map entry is found only under a parent spelled the same
// way, such as "driver.displays[]" or "windows.files.*".
std::vector<ScenarioKey> BuildKeys() {
  std::vector<ScenarioKey> k;
  k.push_back({"windows", "object", "", "", "the simulated Windows"});
  k.push_back({"windows.versionQueryBuild", "integer", kU32, "9200",
               "highest build that VerifyVersionInfoW confirms"});
  k.push_back({"windows.searchFlagsSupported", "boolean", "", "true",
               "LoadLibraryExW accepts LOAD_LIBRARY_SEARCH_* flags (false: Windows 7 without "
               "its loader update)"});
  k.push_back({"windows.systemDirectory", "string", "not empty", "C:\\Windows\\system32",
               "what GetSystemDirectoryW reports"});
  k.push_back({"windows.imagePath", "string", "not empty", "C:\\Tools\\dmcheck.exe",
               "what GetModuleFileNameA(NULL, ...) reports"});
  k.push_back({"windows.currentDirectory", "string", "not empty", "C:\\Users\\tester",
               "the process's current directory"});
  k.push_back({"windows.path", "array of strings", "not empty", "[\"C:\\Windows\"]",
               "the PATH directories, in order"});
  k.push_back({"windows.registry", "object", "", "",
               "HKLM\\SOFTWARE\\Microsoft\\Windows "
               "NT\\CurrentVersion"});
  k.push_back({"windows.registry.keyPresent", "boolean", "", "true", "whether the key opens"});
  k.push_back({"windows.registry.CurrentBuildNumber", "string, null or object", "", "\"19045\"",
               "the value: a REG_SZ string, null (missing) or a typed value"});
  k.push_back({"windows.registry.CurrentBuildNumber.type", "integer", kU32, "(required)",
               "the value's registry type"});
  k.push_back({"windows.registry.CurrentBuildNumber.data", "string", "", "",
               "text stored as UTF-16 with its terminator (this or bytes)"});
  k.push_back({"windows.registry.CurrentBuildNumber.bytes", "string", "pairs of hex digits", "",
               "raw bytes of any length (this or data)"});
  k.push_back({"windows.registry.growsBetweenQueries", "boolean", "", "false",
               "the value grows between a size query and a read (the read fails with 234)"});
  // The keys of this object are file paths, not fixed names, so they are listed once as the
  // wildcard entry windows.files.* below.
  k.push_back({"windows.files", "object", "full paths", "the system directory's libraries",
               "the library files that exist, by full path"});
  k.push_back({"windows.files.*", "string or object", "\"present\", \"absent\", \"planted\"",
               "\"present\"", "one file; \"planted\" stands for an attacker's copy"});
  k.push_back({"windows.files.*.loadError", "integer", kAtLeastOne, "(required)",
               "loading the file fails with this error"});
  k.push_back(
      {"windows.failures", "array of objects", "", "[]", "forced failures of Windows functions"});
  k.push_back({"windows.failures[].function", "string",
               "LocalAlloc, GetSystemDirectoryW, CreateEventA", "(required)",
               "the function that fails as Windows fails it"});
  AddWindow(&k, "windows.failures[]", "call");
  k.push_back({"windows.interrupts", "array of objects", "", "[]",
               "Ctrl-C pressed at the console, counted in Present12 calls"});
  AddWindow(&k, "windows.interrupts[]", "present");
  // The amount key of stalls is "us": each listed wait on the present-waitable returns that many
  // microseconds late.
  AddSchedule(&k, "windows.stalls", "wait",
              "the program's thread descheduled, counted in waits on the present-waitable", "us",
              "microseconds the wait returns late");

  k.push_back({"driver", "object", "", "", "the simulated GPU driver"});
  k.push_back({"driver.library", "string", "\"present\", \"absent\", \"noQueryInterface\"",
               "\"present\"", "the system directory's nvapi64.dll"});
  // Default "0" agrees with ForcedStatus, whose status starts at 0.
  AddForcedStatus(&k, "driver.initializeStatus", "0", "status of the initialise entry");
  k.push_back({"driver.hooks", "string", "\"both\", \"enter\", \"leave\", \"none\"", "\"both\"",
               "which hook IDs the query-interface export answers"});
  k.push_back({"driver.missingFunctionIds", "array of strings", kHex, "[]",
               "function IDs the query-interface export answers null for"});
  k.push_back({"driver.vendors", "array of integers", kU32, "[9993]",
               "vendor IDs direct mode can be enabled for"});
  k.push_back(
      {"driver.statuses", "object", "operation names", "{}", "forced statuses by operation name"});
  AddForcedStatus(&k, "driver.statuses.*", "", "the status forced on the operation");
  k.push_back({"driver.dsc", "string", "\"supported\", \"refused\"", "\"supported\"",
               "whether modes with dscMode 1 are accepted"});
  k.push_back({"driver.displays", "array of objects", "", "one display",
               "the direct-mode displays, in enumeration order"});
  k.push_back(
      {"driver.displays[].displayId", "string", kHex, "\"0x80061001\"", "the display's ID"});
  k.push_back({"driver.displays[].enabled", "boolean", "", "true",
               "listed by the enumeration of enabled displays"});
  k.push_back({"driver.displays[].surfaceFormat", "integer", kU32, "90",
               "DXGI format of the surfaces the driver creates"});
  k.push_back({"driver.displays[].modes", "array of objects", "", "three modes",
               "the modes the display reports"});
  // Shared prefix, so each mode key comes out as driver.displays[].modes[].NAME.
  const std::string mode = "driver.displays[].modes[].";
  k.push_back({mode + "width", "integer", kU32, "0", "width in pixels"});
  k.push_back({mode + "height", "integer", kU32, "0", "height in pixels"});
  k.push_back({mode + "refresh", "[integer, integer]", kU32, "[0, 0]",
               "reported refresh rate as [numerator, denominator]; 0 in either: 60 Hz"});
  k.push_back({mode + "format", "integer", kU32, "0", "the mode's colour format"});
  k.push_back({mode + "dscMode", "integer", kI32, "0", "1: display stream compression"});
  k.push_back({mode + "dscVer", "integer", kI32, "0", "compression version (17 or 18)"});
  k.push_back({mode + "slices", "integer", kI32, "0", "compression slices"});
  k.push_back({mode + "bppx16", "integer", kU32, "0", "compressed bits per pixel times 16"});
  k.push_back({mode + "scanout", "[integer, integer]", kAtLeastOne, "the refresh rate",
               "the rate the panel really scans out at"});
  // Defaults derived from the mode: a 1920 by 1080 mode gets htotal 1920 + 80 = 2000 and vtotal
  // 1080 + ceil(1080 / 20) = 1080 + 54 = 1134.
  k.push_back({mode + "htotal", "integer", "width to 4294967295", "width + 80",
               "pixels a line, blanking included"});
  k.push_back({mode + "vtotal", "integer", "height to 4294967295", "height + ceil(height / 20)",
               "lines a frame, blanking included"});
  k.push_back({"driver.displays[].fillReportsExtraModes", "integer", kU32, "0",
               "the filling mode query reports this many modes more than it was given room for"});
  const std::string display = "driver.displays[].";
  k.push_back({display + "link", "object or null", "", "null",
               "the link the modes go over (SetDisplayMode refuses a mode it cannot carry); "
               "null: no bandwidth limit"});
  k.push_back({display + "link.rate", "string",
               "\"RBR\", \"HBR\", \"HBR2\", \"HBR3\", \"UHBR10\", \"UHBR13.5\", \"UHBR20\"",
               "(required)", "the rate of each lane"});
  k.push_back({display + "link.lanes", "integer", "1, 2, 4", "4", "lanes"});
  // 6000 ppm is 0.6 %: a mode that needs 10 Gbit/s without spread-spectrum clocking needs 10.06
  // Gbit/s with it.
  k.push_back({display + "link.ssc", "boolean", "", "true",
               "spread-spectrum clocking: a mode needs 6000 ppm more"});
  k.push_back({display + "bitsPerComponent", "integer", "6, 8, 10, 12", "8",
               "uncompressed bits per component, three a pixel"});
  k.push_back(
      {display + "dscCaps", "object", "", "", "what the display's compression decoder takes"});
  k.push_back({display + "dscCaps.versions", "array of integers", kI32, "[17, 18]",
               "the dscVer values it decodes"});
  k.push_back(
      {display + "dscCaps.maxSlices", "integer", kU32, "0", "most slices a line; 0: no limit"});
  k.push_back({display + "dscCaps.maxSliceWidth", "integer", kU32, "0",
               "widest slice in pixels; 0: no limit"});
  k.push_back({display + "dscCaps.sliceRateKHz", "integer", kU32, "0",
               "most pixels a second one slice decodes, in thousands; 0: no limit"});
  // kU32 is a char array, so one side must become a std::string before + can join the two texts.
  k.push_back({display + "dscCaps.bppx16", "[integer, integer]",
               kU32 + std::string(", lowest first"), "[96, 384]",
               "lowest and highest compressed bits per pixel times 16"});
  k.push_back({"driver.refreshPacing", "string", "\"vblank\", \"immediate\"", "\"vblank\"",
               "when the present-waitable is signalled"});
  AddSchedule(&k, "driver.lateFlips", "present",
              "presents that miss their flip (needs \"vblank\" pacing)", "vblanks",
              "vblanks the present reaches the screen late");

  // The gpu keys follow the same pattern: forced failures get a window each, and slow submits are
  // a schedule counted in batches.
  k.push_back({"gpu", "object", "", "", "the simulated Direct3D 12 runtime"});
  k.push_back({"gpu.submitCostUs", "integer", kU32, "300",
               "GPU time of one ExecuteCommandLists batch, in microseconds"});
  k.push_back({"gpu.failures", "array of objects", "", "[]", "forced failures of runtime calls"});
  k.push_back({"gpu.failures[].method", "string", "Interface::Method or D3D12CreateDevice",
               "(required)", "the call that fails"});
  AddWindow(&k, "gpu.failures[]", "call");
  // As at dscCaps.bppx16, the std::string lets + append to the char array kHex.
  k.push_back({"gpu.failures[].hresult", "string", kHex + std::string(", high bit set"),
               "\"0x80004005\"", "the HRESULT returned"});
  // 0 is kept as "never" rather than "after no submissions", so the default leaves the device in
  // place for the whole run.
  k.push_back({"gpu.deviceRemovedAfter", "integer", kU32, "0",
               "after this many submissions every call fails with 0x887A0005; 0: never"});
  AddSchedule(&k, "gpu.slowSubmits", "batch", "GPU hitches, counted in ExecuteCommandLists batches",
              "us", "GPU time of the batch, in microseconds");
  return k;
}

}  // namespace

// A function-local static, built on the first call (thread-safely since C++11) and kept for the
// program's life, so the references the loops below take stay valid and BuildKeys runs once.
const std::vector<ScenarioKey>& ScenarioKeys() {
  static const std::vector<ScenarioKey> keys = BuildKeys();
  return keys;
}

// Joins parent and name into one path and scans the whole table for an exact match. For parent
// "windows" and name "registry" the path is "windows.registry", a key; an empty name, or one
// holding '.', '[' or '*', is refused before the scan, since a name is one step.
bool IsScenarioKey(std::string_view parent, std::string_view name) {
  // A name is one step: "registry.keyPresent" is no key of windows.
  if (name.empty() || name.find_first_of(".[*") != std::string_view::npos) return false;
  // No dot after an empty parent, so at the root the name alone is the path and "windows" itself
  // is found.
  std::string path(parent);
  if (!path.empty()) path += '.';
  path += name;
  for (const ScenarioKey& key : ScenarioKeys()) {
    if (key.path == path) return true;
  }
  return false;
}

// Builds a Markdown table: a header row and its separator, then one row per key in table order
// with the path in backticks. Each cell is the key's text as it stands.
std::string ScenarioKeysText() {
  std::string text = "| key | type | range | default | meaning |\n|---|---|---|---|---|\n";
  for (const ScenarioKey& key : ScenarioKeys()) {
    text += "| `" + key.path + "` | " + key.type + " | " + key.range + " | " + key.fallback +
            " | " + key.meaning + " |\n";
  }
  return text;
}

}  // namespace sim
