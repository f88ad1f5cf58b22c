// Every scenario key: where it lives in Scenario, how it is read and printed,
// its type, range, default and what it models, and whether the Windows test
// driver acts on it. Adding a key is a row here (and the code that acts on it).
#include "scenario/scenario_keys.h"

#include "scenario/key_access.h"
#include "scenario/scenario_names.h"

namespace sim {
namespace {

using namespace keys;
using namespace scenario_detail;
using Use = TestDriverUse;

// Range texts exactly as the reference table prints them; they only describe a range and check
// nothing, so a row's text and its reader helper (U32(), I32(), AtLeastOne(), Hex32()) must be
// kept in step by hand.
const char kU32[] = "0 to 4294967295";
const char kI32[] = "-2147483648 to 2147483647";
const char kAtLeastOne[] = "1 to 4294967295";
// Used as-is for display and function IDs, and with ", high bit set" appended for the HRESULT
// rows.
const char kHex[] = "\"0x\" and 1 to 8 hex digits";

// The access of a key read and printed as part of its parent's value.
KeyAccess WithParent() { return {}; }

// The call window every schedule shares; unit names what its calls are. The
// row of first reads and prints the three keys (access: where the window is).
void AddWindow(std::vector<ScenarioKey>* keys, const std::string& entry, const std::string& unit,
               KeyAccess access) {
  // Only this row carries an access, so that accessor has to read and print count and every as
  // well. Those two rows have empty access and the test-driver default. For entry
  // "windows.failures[]" with unit "call", the rows are windows.failures[].first, .count and
  // .every.
  keys->push_back({entry + ".first", "integer", kAtLeastOne, "1",
                   "the first " + unit + " the entry names, counted from 1", std::move(access)});
  keys->push_back({entry + ".count", "integer", kAtLeastOne, "without end",
                   "how many " + unit + "s the entry names", WithParent()});
  keys->push_back({entry + ".every", "integer", kAtLeastOne, "1",
                   "the step between the " + unit + "s it names", WithParent()});
}

// A schedule of entries that each carry an amount (ScheduledAmount::amount).
template <typename Owner>
void AddSchedule(std::vector<ScenarioKey>* keys, const std::string& path,
                 std::vector<ScheduledAmount> Owner::*member, const std::string& unit,
                 const std::string& meaning, const std::string& amountKey,
                 const std::string& amountMeaning, Use use = Use::Ignored) {
  // The list row alone gets use; the window and amount rows keep the Ignored default. For
  // "windows.stalls" with amountKey "us", the rows are windows.stalls,
  // windows.stalls[].first/count/every and windows.stalls[].us.
  keys->push_back({path, "array of objects", "", "[]", meaning, ObjectList(member), use});
  // The window sits under path + "[]" because it belongs to each entry, not to the list.
  AddWindow(keys, path + "[]", unit, Window(&ScheduledAmount::window));
  // The amount has no default (kRequired), and AtLeastOne() refuses 0, so each entry must name a
  // positive amount.
  keys->push_back({path + "[]." + amountKey, "integer", kAtLeastOne, kRequired, amountMeaning,
                   Field(&ScheduledAmount::amount, AtLeastOne())});
}

// A forced status: an integer for every call, or a status with a window. Its
// keys are read with the status (access).
void AddForcedStatus(std::vector<ScenarioKey>* keys, const std::string& path,
                     const std::string& fallback, const std::string& meaning, KeyAccess access,
                     Use use) {
  // Only this row gets access and use; .status and the window rows are filled in by that one
  // accessor, which sees the whole parent object. For "driver.initializeStatus" the rows are the
  // key itself, .status, .first, .count and .every.
  keys->push_back({path, "integer or object", kI32, fallback, meaning, std::move(access), use});
  keys->push_back(
      {path + ".status", "integer", kI32, kRequired, "the status returned", WithParent()});
  // The window is added at path itself, not path + "[]", because the object form carries first,
  // count and every next to status.
  AddWindow(keys, path, "call", WithParent());
}

// A key read with another (a mode's scanout, with its refresh) but printed at
// its own row.
KeyAccess PrintedOnly(KeyAccess access) {
  // With read cleared, the reader passes over this row, so the value is not read a second time.
  // Keeping print lets the printer still write it from its own row.
  access.read = nullptr;
  return access;
}

// Without vblanks there is no flip to miss.
void CheckDriver(const DriverScenario& driver, const std::string& path) {
  // An empty lateFlips passes with either pacing. Otherwise immediate pacing is refused, reported
  // at the section's path joined with "lateFlips", e.g. driver.lateFlips.
  if (!driver.lateFlips.empty() && driver.refreshPacing == DriverScenario::Pacing::Immediate) {
    Refuse(Key(path, "lateFlips"), "needs \"vblank\" refreshPacing");
  }
}

// Row order is the order ScenarioKeysText prints. FindScenarioKey returns the first row whose path
// matches, so each generic path should appear once, with a parent's row before its children.
std::vector<ScenarioKey> BuildKeys() {
  using W = WindowsScenario;
  using D = DriverScenario;
  using M = ModeSpec;
  using L = drivermodel::LinkConfig;
  using C = drivermodel::DscCaps;
  // Rows given no use argument take TestDriverUse::Ignored from ScenarioKey's default; this covers
  // all windows, gpu and imaging rows except their sections.
  std::vector<ScenarioKey> k;
  k.push_back({"windows", "object", "", "", "the simulated Windows", Section(&Scenario::windows),
               Use::Opened});
  k.push_back({"windows.versionQueryBuild", "integer", kU32, "9200",
               "highest build that VerifyVersionInfoW confirms",
               Field(&W::versionQueryBuild, U32())});
  k.push_back({"windows.searchFlagsSupported", "boolean", "", "true",
               "LoadLibraryExW accepts LOAD_LIBRARY_SEARCH_* flags (false: Windows 7 without "
               "its loader update)",
               Field(&W::searchFlagsSupported, Bool())});
  k.push_back({"windows.systemDirectory", "string", "not empty", "C:\\Windows\\system32",
               "what GetSystemDirectoryW reports", Field(&W::systemDirectory, NonEmptyString())});
  k.push_back({"windows.imagePath", "string", "not empty", "C:\\Tools\\dmcheck.exe",
               "what GetModuleFileNameA(NULL, ...) reports",
               Field(&W::imagePath, NonEmptyString())});
  k.push_back({"windows.currentDirectory", "string", "not empty", "C:\\Users\\tester",
               "the process's current directory", Field(&W::currentDirectory, NonEmptyString())});
  k.push_back({"windows.path", "array of strings", "not empty", "[\"C:\\Windows\"]",
               "the PATH directories, in order", Field(&W::path, ListOf(NonEmptyString()))});
  // Inline() gives the registry object no C++ object of its own: its children's Field accessors
  // point straight at WindowsScenario members such as registryKeyPresent.
  k.push_back({"windows.registry", "object", "", "",
               "HKLM\\SOFTWARE\\Microsoft\\Windows "
               "NT\\CurrentVersion",
               Inline()});
  k.push_back({"windows.registry.keyPresent", "boolean", "", "true", "whether the key opens",
               Field(&W::registryKeyPresent, Bool())});
  // The .type, .data and .bytes rows below have empty access, so RegistryValueOf reads and prints
  // the object form whole.
  k.push_back({"windows.registry.CurrentBuildNumber", "string, null or object", "", "\"19045\"",
               "the value: a REG_SZ string, null (missing) or a typed value",
               Field(&W::currentBuildNumber, RegistryValueOf())});
  k.push_back({"windows.registry.CurrentBuildNumber.type", "integer", kU32, kRequired,
               "the value's registry type", WithParent()});
  k.push_back({"windows.registry.CurrentBuildNumber.data", "string", "", "",
               "text stored as UTF-16 with its terminator (this or bytes)", WithParent()});
  // The meaning column makes data and bytes alternatives; a typed value gives one of them.
  k.push_back({"windows.registry.CurrentBuildNumber.bytes", "string", "pairs of hex digits", "",
               "raw bytes of any length (this or data)", WithParent()});
  k.push_back({"windows.registry.growsBetweenQueries", "boolean", "", "false",
               "the value grows between a size query and a read (the read fails with 234)",
               Field(&W::registryGrowsBetweenQueries, Bool())});
  // "*" in the next rows stands for each full path. Those rows have empty access, so Files() reads
  // each entry, string or object, along with its loadError.
  k.push_back({"windows.files", "object", "full paths", "the system directory's libraries",
               "the library files that exist, by full path", Files()});
  k.push_back({"windows.files.*", "string or object", "\"present\", \"absent\", \"planted\"",
               "\"present\"", "one file; \"planted\" stands for an attacker's copy", WithParent()});
  k.push_back({"windows.files.*.loadError", "integer", kAtLeastOne, kRequired,
               "loading the file fails with this error", WithParent()});
  k.push_back({"windows.failures", "array of objects", "", "[]",
               "forced failures of Windows functions", ObjectList(&W::failures)});
  // KnownName checks the name against scenario_names::WindowsFailureFunctions; the parenthesised
  // text is the hint it is given. The range column repeats the same three names, so a new function
  // must be added in both places.
  k.push_back({"windows.failures[].function", "string",
               "LocalAlloc, GetSystemDirectoryW, CreateEventA", kRequired,
               "the function that fails as Windows fails it",
               Field(&WindowsFailure::function,
                     KnownName(&scenario_names::WindowsFailureFunctions,
                               "(LocalAlloc, GetSystemDirectoryW or CreateEventA)"))});
  // Each failure's window counts calls of the named function.
  AddWindow(&k, "windows.failures[]", "call", Window(&WindowsFailure::window));
  k.push_back({"windows.interrupts", "array of objects", "", "[]",
               "Ctrl-C, Ctrl-Break or a close at the console, counted in Present12 calls",
               ObjectList(&W::interrupts)});
  // Interrupt windows count Present12 calls ("present"), not console events.
  AddWindow(&k, "windows.interrupts[]", "present", Window(&ConsoleInterrupt::window));
  k.push_back({"windows.interrupts[].event", "string", "\"ctrl-c\", \"ctrl-break\" or \"close\"",
               "\"ctrl-c\"", "the console control event raised",
               Field(&ConsoleInterrupt::event, ChoiceOf(kConsoleEventSpellings))});
  // No use argument, so AddSchedule's default Ignored applies to the list row.
  AddSchedule(&k, "windows.stalls", &W::stalls, "wait",
              "the program's thread descheduled, counted in waits on the present-waitable", "us",
              "microseconds the wait returns late");

  // CheckDriver is passed with the section so that rules linking two driver keys (lateFlips and
  // refreshPacing) are checked together.
  k.push_back({"driver", "object", "", "", "the simulated GPU driver",
               Section(&Scenario::driver, &CheckDriver), Use::Opened});
  k.push_back({"driver.library", "string", "\"present\", \"absent\", \"noQueryInterface\"",
               "\"present\"", "the system directory's nvapi64.dll",
               Field(&D::library, ChoiceOf(kLibrarySpellings))});
  // ForcedStatusValue reads both the plain integer form and the object form with status and
  // window. ActedOn goes only to this row; its child rows stay Ignored.
  AddForcedStatus(&k, "driver.initializeStatus", "0", "status of the initialise entry",
                  Field(&D::initializeStatus, ForcedStatusValue()), Use::ActedOn);
  k.push_back({"driver.hooks", "string", "\"both\", \"enter\", \"leave\", \"none\"", "\"both\"",
               "which hook IDs the query-interface export answers",
               Field(&D::hooks, ChoiceOf(kHooksSpellings)), Use::ActedOn});
  k.push_back({"driver.missingFunctionIds", "array of strings", kHex, "[]",
               "function IDs the query-interface export answers null for",
               Field(&D::missingFunctionIds, ListOf(Hex32())), Use::ActedOn});
  k.push_back({"driver.vendors", "array of integers", kU32, "[9993]",
               "vendor IDs direct mode can be enabled for", Field(&D::vendors, ListOf(U32())),
               Use::ActedOn});
  // Only this row reads the map; the "*" rows below document one operation's value.
  k.push_back({"driver.statuses", "object", "operation names", "{}",
               "forced statuses by operation name", Field(&D::statuses, StatusesByOperation()),
               Use::ActedOn});
  // WithParent access and Ignored use: these rows only describe each entry's shape. Their fallback
  // is empty because an operation without an entry is simply not forced.
  AddForcedStatus(&k, "driver.statuses.*", "", "the status forced on the operation", WithParent(),
                  Use::Ignored);
  k.push_back({"driver.dsc", "string", "\"supported\", \"refused\"", "\"supported\"",
               "whether modes with dscMode 1 are accepted", Field(&D::dsc, ChoiceOf(kDscSpellings)),
               Use::ActedOn});
  // Passing DefaultDisplay gives the list a default, which the fallback column writes as "one
  // display".
  k.push_back({"driver.displays", "array of objects", "", "one display",
               "the direct-mode displays, in enumeration order",
               ObjectList(&D::displays, &DefaultDisplay), Use::Opened});
  k.push_back({"driver.displays[].displayId", "string", kHex, "\"0x80061001\"", "the display's ID",
               Field(&DisplaySpec::displayId, Hex32()), Use::ActedOn});
  k.push_back({"driver.displays[].enabled", "boolean", "", "true",
               "listed by the enumeration of enabled displays",
               Field(&DisplaySpec::enabled, Bool()), Use::ActedOn});
  k.push_back({"driver.displays[].surfaceFormat", "integer", kU32, "90",
               "DXGI format of the surfaces the driver creates",
               Field(&DisplaySpec::surfaceFormat, U32()), Use::ActedOn});
  k.push_back({"driver.displays[].modes", "array of objects", "", "three modes",
               "the modes the display reports", ObjectList(&DisplaySpec::modes), Use::Opened});
  // Prefix shared by every mode key below; it ends in "." so each row appends a bare name.
  const std::string mode = "driver.displays[].modes[].";
  k.push_back({mode + "width", "integer", kU32, "0", "width in pixels", Field(&M::width, U32()),
               Use::ActedOn});
  k.push_back({mode + "height", "integer", kU32, "0", "height in pixels", Field(&M::height, U32()),
               Use::ActedOn});
  // RefreshRate also reads scanout (see PrintedOnly below). A 0 in either part means 60 Hz, as the
  // meaning says.
  k.push_back({mode + "refresh", "[integer, integer]", kU32, "[0, 0]",
               "reported refresh rate as [numerator, denominator]; 0 in either: 60 Hz",
               RefreshRate(), Use::ActedOn});
  k.push_back({mode + "format", "integer", kU32, "0", "the mode's colour format",
               Field(&M::format, U32()), Use::ActedOn});
  k.push_back({mode + "dscMode", "integer", kI32, "0", "1: display stream compression",
               Field(&M::dscMode, I32()), Use::ActedOn});
  k.push_back({mode + "dscVer", "integer", kI32, "0", "compression version (17 or 18)",
               Field(&M::dscVer, I32()), Use::ActedOn});
  k.push_back({mode + "slices", "integer", kI32, "0", "compression slices",
               Field(&M::slices, I32()), Use::ActedOn});
  k.push_back({mode + "bppx16", "integer", kU32, "0", "compressed bits per pixel times 16",
               Field(&M::bppx16, U32()), Use::ActedOn});
  // With no scanout given, the fallback text makes the panel scan out at the refresh rate.
  // kAtLeastOne rules out a 0 part, unlike refresh.
  k.push_back({mode + "scanout", "[integer, integer]", kAtLeastOne, "the refresh rate",
               "the rate the panel really scans out at", PrintedOnly(ScanoutRateKey()),
               Use::ActedOn});
  // ModeTotal gets the total's member, the dimension that bounds it from below, the default
  // function and the name used in its message. By the fallback column, a 1920-wide mode gets 2000.
  k.push_back({mode + "htotal", "integer", "width to 4294967295", "width + 80",
               "pixels a line, blanking included",
               ModeTotal(&M::htotal, &M::width, &drivermodel::DefaultHtotal, "width"),
               Use::ActedOn});
  // By the fallback column, a mode 1080 high gets 1080 + ceil(1080 / 20) = 1134 lines.
  k.push_back({mode + "vtotal", "integer", "height to 4294967295", "height + ceil(height / 20)",
               "lines a frame, blanking included",
               ModeTotal(&M::vtotal, &M::height, &drivermodel::DefaultVtotal, "height"),
               Use::ActedOn});
  k.push_back({"driver.displays[].fillReportsExtraModes", "integer", kU32, "0",
               "the filling mode query reports this many modes more than it was given room for",
               Field(&DisplaySpec::fillReportsExtraModes, U32()), Use::ActedOn});
  const std::string display = "driver.displays[].";
  // OptionalSection allows null, in which case SetDisplayMode applies no bandwidth limit. An
  // object needs its rate, since that row is kRequired.
  k.push_back({display + "link", "object or null", "", "null",
               "the link the modes go over (SetDisplayMode refuses a mode it cannot carry); "
               "null: no bandwidth limit",
               OptionalSection(&DisplaySpec::link), Use::ActedOn});
  k.push_back({display + "link.rate", "string",
               "\"RBR\", \"HBR\", \"HBR2\", \"HBR3\", \"UHBR10\", \"UHBR13.5\", \"UHBR20\"",
               kRequired, "the rate of each lane", Field(&L::rate, ChoiceOf(kLinkRateSpellings)),
               Use::ActedOn});
  // OneOf refuses any lane count other than 1, 2 or 4.
  k.push_back({display + "link.lanes", "integer", "1, 2, 4", "4", "lanes",
               Field(&L::lanes, OneOf({1, 2, 4})), Use::ActedOn});
  k.push_back({display + "link.ssc", "boolean", "", "true",
               "spread-spectrum clocking: a mode needs 6000 ppm more", Field(&L::ssc, Bool()),
               Use::ActedOn});
  // Three components a pixel: the default 8 gives 24 uncompressed bits a pixel.
  k.push_back({display + "bitsPerComponent", "integer", "6, 8, 10, 12", "8",
               "uncompressed bits per component, three a pixel",
               Field(&DisplaySpec::bitsPerComponent, OneOf({6, 8, 10, 12})), Use::ActedOn});
  // Unlike link this is a Section, not optional; its keys' defaults apply when it is left out.
  k.push_back({display + "dscCaps", "object", "", "",
               "what the display's compression decoder takes", Section(&DisplaySpec::dscCaps),
               Use::ActedOn});
  k.push_back({display + "dscCaps.versions", "array of integers", kI32, "[17, 18]",
               "the dscVer values it decodes", Field(&C::versions, ListOf(I32())), Use::ActedOn});
  k.push_back({display + "dscCaps.maxSlices", "integer", kU32, "0",
               "most slices a line; 0: no limit", Field(&C::maxSlices, U32()), Use::ActedOn});
  k.push_back({display + "dscCaps.maxSliceWidth", "integer", kU32, "0",
               "widest slice in pixels; 0: no limit", Field(&C::maxSliceWidth, U32()),
               Use::ActedOn});
  k.push_back({display + "dscCaps.sliceRateKHz", "integer", kU32, "0",
               "most pixels a second one slice decodes, in thousands; 0: no limit",
               Field(&C::sliceRateKHz, U32()), Use::ActedOn});
  // BppRange reads the pair lowest first; the default [96, 384] is 6 to 24 compressed bits per
  // pixel, since the values are times 16.
  k.push_back({display + "dscCaps.bppx16", "[integer, integer]",
               kU32 + std::string(", lowest first"), "[96, 384]",
               "lowest and highest compressed bits per pixel times 16", BppRange(), Use::ActedOn});
  // Immediate pacing is refused by CheckDriver whenever lateFlips has entries.
  k.push_back({"driver.refreshPacing", "string", "\"vblank\", \"immediate\"", "\"vblank\"",
               "when the present-waitable is signalled",
               Field(&D::refreshPacing, ChoiceOf(kPacingSpellings)), Use::ActedOn});
  // Unlike the other schedules, lateFlips is acted on by the test driver.
  AddSchedule(&k, "driver.lateFlips", &D::lateFlips, "present",
              "presents that miss their flip (needs \"vblank\" pacing)", "vblanks",
              "vblanks the present reaches the screen late", Use::ActedOn);

  k.push_back({"gpu", "object", "", "", "the simulated Direct3D 12 runtime",
               Section(&Scenario::gpu), Use::Opened});
  k.push_back({"gpu.submitCostUs", "integer", kU32, "300",
               "GPU time of one ExecuteCommandLists batch, in microseconds",
               Field(&GpuScenario::submitCostUs, U32())});
  k.push_back({"gpu.timestampFrequency", "integer", kU32, "1000000000",
               "what GetTimestampFrequency answers, in ticks a second",
               Field(&GpuScenario::timestampFrequency, U32())});
  // AtLeastOne() refuses 0. By the meaning column, the default moves 8294400 bytes in about 83
  // microseconds of GPU time.
  k.push_back({"gpu.copyBytesPerUs", "integer", kAtLeastOne, "100000",
               "bytes one CopyResource moves in a microsecond of GPU time",
               Field(&GpuScenario::copyBytesPerUs, AtLeastOne())});
  k.push_back({"gpu.failures", "array of objects", "", "[]", "forced failures of runtime calls",
               ObjectList(&GpuScenario::failures)});
  // The accepted names come from scenario_names::GpuMethods, which also adds
  // "Interface::QueryInterface" for each runtime interface.
  k.push_back({"gpu.failures[].method", "string", "Interface::Method or D3D12CreateDevice",
               kRequired, "the call that fails",
               Field(&GpuFailure::method,
                     KnownName(&scenario_names::GpuMethods,
                               "(\"Interface::Method\" of a call that returns an HRESULT, or "
                               "\"D3D12CreateDevice\")"))});
  AddWindow(&k, "gpu.failures[]", "call", Window(&GpuFailure::window));
  // FailureHresult takes a hex string with the high bit set, as the range column says.
  k.push_back({"gpu.failures[].hresult", "string", kHex + std::string(", high bit set"),
               "\"0x80004005\"", "the HRESULT returned",
               Field(&GpuFailure::hresult, FailureHresult())});
  // 0 turns removal off; any other count removes the device once that many submissions are made.
  k.push_back({"gpu.deviceRemovedAfter", "integer", kU32, "0",
               "after this many submissions every call fails with 0x887A0005; 0: never",
               Field(&GpuScenario::deviceRemovedAfter, U32())});
  // Read with the same FailureHresult check as the forced failures.
  k.push_back({"gpu.deviceRemovedReason", "string", kHex + std::string(", high bit set"),
               "\"0x887A0006\"",
               "what GetDeviceRemovedReason answers once the device is removed (never failed "
               "itself)",
               Field(&GpuScenario::deviceRemovedReason, FailureHresult())});
  AddSchedule(&k, "gpu.slowSubmits", &GpuScenario::slowSubmits, "batch",
              "GPU hitches, counted in ExecuteCommandLists batches", "us",
              "GPU time of the batch, in microseconds");

  // No use argument: the test driver ignores the imaging section and everything under it.
  k.push_back({"imaging", "object", "", "",
               "COM and the Windows Imaging Component (ole32.dll, windowscodecs.dll)",
               Section(&Scenario::imaging)});
  k.push_back({"imaging.failures", "array of objects", "", "[]",
               "forced failures of the decoder's calls", ObjectList(&ImagingScenario::failures)});
  // The accepted names are those of scenario_names::ImagingMethods, which include CoInitializeEx
  // and CoCreateInstance beside the decoder's interface methods.
  k.push_back({"imaging.failures[].method", "string",
               "Interface::Method of a decoder call, CoInitializeEx or CoCreateInstance", kRequired,
               "the call that fails",
               Field(&ImagingFailure::method,
                     KnownName(&scenario_names::ImagingMethods,
                               "(\"Interface::Method\" of a decoder call, \"CoInitializeEx\" or "
                               "\"CoCreateInstance\")"))});
  AddWindow(&k, "imaging.failures[]", "call", Window(&ImagingFailure::window));
  k.push_back({"imaging.failures[].hresult", "string", kHex + std::string(", high bit set"),
               "\"0x80004005\"", "the HRESULT returned",
               Field(&ImagingFailure::hresult, FailureHresult())});
  // Returned by value; ScenarioKeys keeps the only long-lived copy.
  return k;
}

}  // namespace

const std::vector<ScenarioKey>& ScenarioKeys() {
  // A function-local static is built once, on first call; C++ makes that start-up thread-safe. The
  // reference stays valid until the program ends, so FindScenarioKey can hand out pointers into
  // it.
  static const std::vector<ScenarioKey> keys = BuildKeys();
  return keys;
}

// A linear scan comparing whole generic paths: "driver.displays[].enabled" matches,
// "driver.displays[0].enabled" does not. It returns null for any path without a row.
const ScenarioKey* FindScenarioKey(std::string_view path) {
  for (const ScenarioKey& key : ScenarioKeys()) {
    if (key.path == path) return &key;
  }
  return nullptr;
}

// Built on FindScenarioKey. For parent "driver.displays[]" and name "modes", the path looked up is
// "driver.displays[].modes"; for parent "" and name "driver", just "driver".
bool IsScenarioKey(std::string_view parent, std::string_view name) {
  // A name is one step: "registry.keyPresent" is no key of windows.
  if (name.empty() || name.find_first_of(".[*") != std::string_view::npos) return false;
  std::string path(parent);
  // No separator for the root, so a top-level name is looked up as itself.
  if (!path.empty()) path += '.';
  path += name;
  return FindScenarioKey(path) != nullptr;
}

// A header row and a separator, then one row per key in table order. Empty range or default texts
// give empty cells, and kRequired is printed as its text.
std::string ScenarioKeysText() {
  std::string text = "| key | type | range | default | meaning |\n|---|---|---|---|---|\n";
  for (const ScenarioKey& key : ScenarioKeys()) {
    text += "| `" + key.path + "` | " + key.type + " | " + key.range + " | " + key.fallback +
            " | " + key.meaning + " |\n";
  }
  return text;
}

}  // namespace sim
