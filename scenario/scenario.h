// The scenario: everything that describes one simulated machine. Loaded from
// JSON (with // comments), with defaults for every key.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drivermodel/link.h"

namespace sim {

// Calls first, first+every, first+2*every, ... (counted from 1) are
// affected, count of them; no count: without end.
struct CallWindow {
  std::uint32_t first = 1;
  std::optional<std::uint32_t> count;
  std::uint32_t every = 1;
  bool Covers(std::uint64_t callNumber) const;
};

// A schedule that carries an amount: microseconds of a stall or of GPU time,
// or vblanks of a late flip.
struct ScheduledAmount {
  CallWindow window;
  std::uint32_t amount = 0;
};
// The sum, or the largest, of the amounts of the entries that name callNumber
// (0 when none does).
std::uint64_t SumOfAmounts(const std::vector<ScheduledAmount>& schedule, std::uint64_t callNumber);
std::uint32_t LargestAmount(const std::vector<ScheduledAmount>& schedule, std::uint64_t callNumber);

struct ForcedStatus {
  std::int32_t status = 0;
  CallWindow window;
};

struct WindowsFailure {
  std::string function;  // LocalAlloc, GetSystemDirectoryW, CreateEventA
  CallWindow window;
};

struct RegistryValue {
  std::uint32_t type = 1;           // REG_SZ
  std::vector<std::uint8_t> bytes;  // raw data as stored (UTF-16LE for strings)
};

struct LibraryFile {
  enum class Kind { Present, Absent, Planted, LoadError };
  Kind kind = Kind::Present;
  std::uint32_t loadError = 0;
};

// A console control event raised right after the Present12 calls its window
// names.
struct ConsoleInterrupt {
  enum class Event { CtrlC, CtrlBreak, Close };
  CallWindow window;
  Event event = Event::CtrlC;
};

struct WindowsScenario {
  std::uint32_t versionQueryBuild = 9200;
  bool searchFlagsSupported = true;
  std::string systemDirectory = "C:\\Windows\\system32";
  std::string imagePath = "C:\\Tools\\dmcheck.exe";
  std::string currentDirectory = "C:\\Users\\tester";
  std::vector<std::string> path = {"C:\\Windows"};
  bool registryKeyPresent = true;
  std::optional<RegistryValue> currentBuildNumber;  // nullopt: value missing
  bool registryGrowsBetweenQueries = false;
  // By full path as the scenario spells it; lookups compare case-insensitively.
  std::map<std::string, LibraryFile> files;
  std::vector<WindowsFailure> failures;
  // Ctrl-C, Ctrl-Break or the console closed right after the Present12 calls
  // each names.
  std::vector<ConsoleInterrupt> interrupts;
  // Waits on the present-waitable that return late, in microseconds.
  std::vector<ScheduledAmount> stalls;
};

struct ModeSpec {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refreshNumerator = 0;
  std::uint32_t refreshDenominator = 0;
  std::uint32_t format = 0;
  std::int32_t dscMode = 0;
  std::int32_t dscVer = 0;
  std::int32_t slices = 0;
  std::uint32_t bppx16 = 0;
  // The rate the panel really scans out at; 0/0: the rate it reports.
  std::uint32_t scanoutNumerator = 0;
  std::uint32_t scanoutDenominator = 0;
  // Pixels a line and lines a frame, blanking included; absent: the
  // defaults of drivermodel/link.h.
  std::optional<std::uint32_t> htotal;
  std::optional<std::uint32_t> vtotal;
};

struct Rate {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
};
// The rate a mode's vblanks fall at: its scan-out rate, else its refresh when
// both parts are at least 1, else 60 Hz.
Rate ScanoutRate(const ModeSpec& mode);

struct DisplaySpec {
  std::uint32_t displayId = 0x80061001u;
  bool enabled = true;
  std::uint32_t surfaceFormat = 90;
  std::vector<ModeSpec> modes;
  std::uint32_t fillReportsExtraModes = 0;
  // The link the modes go over; absent: no bandwidth limit.
  std::optional<drivermodel::LinkConfig> link;
  std::uint32_t bitsPerComponent = 8;
  drivermodel::DscCaps dscCaps;
};

struct DriverScenario {
  enum class Library { Present, Absent, NoQueryInterface };
  enum class Hooks { Both, Enter, Leave, None };
  enum class Dsc { Supported, Refused };
  enum class Pacing { Vblank, Immediate };

  Library library = Library::Present;
  ForcedStatus initializeStatus;  // status 0 on every call
  Hooks hooks = Hooks::Both;
  std::vector<std::uint32_t> missingFunctionIds;
  std::vector<std::uint32_t> vendors = {9993};
  // By operation name as in the driver's operation table.
  std::map<std::string, ForcedStatus> statuses;
  Dsc dsc = Dsc::Supported;
  std::vector<DisplaySpec> displays;
  Pacing refreshPacing = Pacing::Vblank;
  // Presents that reach the screen late, in vblanks.
  std::vector<ScheduledAmount> lateFlips;
};

struct GpuFailure {
  std::string method;  // "ID3D12Device::CreateFence" or "D3D12CreateDevice"
  CallWindow window;
  std::int32_t hresult = static_cast<std::int32_t>(0x80004005u);  // E_FAIL
};

struct GpuScenario {
  std::uint32_t submitCostUs = 300;
  // What GetTimestampFrequency answers, in ticks a second.
  std::uint32_t timestampFrequency = 1000000000;
  // What one CopyResource moves in a microsecond: its GPU time is its bytes
  // over this.
  std::uint32_t copyBytesPerUs = 100000;
  std::vector<GpuFailure> failures;
  std::uint32_t deviceRemovedAfter = 0;
  // What GetDeviceRemovedReason answers once the device is removed (hung).
  std::int32_t deviceRemovedReason = static_cast<std::int32_t>(0x887A0006u);
  // Batches that take longer than submitCostUs, in microseconds.
  std::vector<ScheduledAmount> slowSubmits;
};

// The Windows Imaging Component's calls fail as the runtime's do: by name
// ("IWICImagingFactory::CreateDecoderFromFilename", "CoInitializeEx"), in a
// window of calls, with an HRESULT.
using ImagingFailure = GpuFailure;

struct ImagingScenario {
  std::vector<ImagingFailure> failures;
};

struct Scenario {
  WindowsScenario windows;
  DriverScenario driver;
  GpuScenario gpu;
  ImagingScenario imaging;
};

// The built-in default machine.
Scenario DefaultScenario();

// Parses a scenario; keys not given keep their defaults. On refusal returns
// false and sets error to "KEYPATH: PROBLEM" (key path like
// driver.displays[0].modes[1].width; "(root)" for the document itself).
bool ParseScenario(const std::string& text, Scenario* out, std::string* error);

// The effective scenario, defaults filled in, as JSON that ParseScenario
// accepts again.
std::string ScenarioToJson(const Scenario& scenario);

// "0x%08X": how IDs and codes are written (the hex keys, and the trace).
std::string Hex32Text(std::uint32_t value);

}  // namespace sim
