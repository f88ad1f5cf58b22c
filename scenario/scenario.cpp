// The scenario's defaults, the machine's current scenario and call windows.
#include "scenario/scenario.h"

#include <cstdio>

#include "scenario/scenario_internal.h"
#include "scenario/wide_text.h"

namespace sim {

bool CallWindow::Covers(std::uint64_t callNumber) const {
  if (callNumber < first) return false;
  const std::uint64_t since = callNumber - first;
  const std::uint64_t step = every == 0 ? 1 : every;
  // An every of 0 is treated as 1. With first 3, every 2, count 2, calls 3 and 5 are covered. Call
  // 4 fails the step. Call 7 has since 4, the third step, which is not below count.
  if (since % step != 0) return false;
  return !count || since / step < *count;
}

std::uint64_t SumOfAmounts(const std::vector<ScheduledAmount>& schedule, std::uint64_t callNumber) {
  // The sum is 64-bit, so many uint32 amounts covering one call add up without wrapping at 32
  // bits.
  std::uint64_t sum = 0;
  for (const ScheduledAmount& entry : schedule) {
    if (entry.window.Covers(callNumber)) sum += entry.amount;
  }
  return sum;
}

std::uint32_t LargestAmount(const std::vector<ScheduledAmount>& schedule,
                            std::uint64_t callNumber) {
  std::uint32_t largest = 0;
  for (const ScheduledAmount& entry : schedule) {
    if (entry.window.Covers(callNumber) && entry.amount > largest) largest = entry.amount;
  }
  return largest;
}

std::string Hex32Text(std::uint32_t value) {
  // Eleven bytes hold "0x", eight digits and the terminator, so snprintf never truncates a uint32.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

Rate ScanoutRate(const ModeSpec& mode) {
  // A part of 0 on either side makes a pair unusable; e.g. a scan-out of 60/0 falls through to the
  // refresh rate.
  if (mode.scanoutNumerator != 0 && mode.scanoutDenominator != 0) {
    return {mode.scanoutNumerator, mode.scanoutDenominator};
  }
  if (mode.refreshNumerator != 0 && mode.refreshDenominator != 0) {
    return {mode.refreshNumerator, mode.refreshDenominator};
  }
  return {60, 1};
}

namespace scenario_detail {

const std::vector<std::string>& DefaultSystemLibraries() {
  static const std::vector<std::string> names = {
      "msasn1.dll", "cryptnet.dll",  "drvstore.dll",     "devobj.dll",
      "wldp.dll",   "cryptbase.dll", "advapi32.dll",     "kernel32.dll",
      "d3d12.dll",  "ole32.dll",     "windowscodecs.dll"};
  return names;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  // A trailing separator of either kind is not doubled: "C:\dir\" plus "a.dll" gives
  // "C:\dir\a.dll".
  if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/')) {
    return directory + name;
  }
  return directory + "\\" + name;
}

std::string DriverLibraryPath(const std::string& systemDirectory) {
  return JoinPath(systemDirectory, "nvapi64.dll");
}

LibraryFile DriverLibraryFile(DriverScenario::Library library) {
  LibraryFile file;
  file.kind = library == DriverScenario::Library::Absent ? LibraryFile::Kind::Absent
                                                         : LibraryFile::Kind::Present;
  return file;
}

RegistryValue StringValue(std::uint32_t type, const std::string& utf8) {
  RegistryValue value;
  value.type = type;
  std::u16string wide = windows::Utf8ToUtf16(utf8);
  // One zero unit is appended, then each unit is written low byte first. "A" gives 41 00 00 00,
  // the layout that StoredString in key_values.cpp accepts as text.
  wide.push_back(u'\0');
  for (char16_t unit : wide) {
    value.bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    value.bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return value;
}

std::vector<ModeSpec> DefaultModes() {
  std::vector<ModeSpec> modes;
  // Three modes in this order: 90000/1000, 120000/1000 and 72000/1000, that is 90, 120 and 72 Hz.
  // Scan-out rates and totals stay unset.
  for (std::uint32_t refresh : {90000u, 120000u, 72000u}) {
    ModeSpec mode;
    mode.width = 2160;
    mode.height = 1200;
    mode.refreshNumerator = refresh;
    mode.refreshDenominator = 1000;
    mode.format = 22;
    modes.push_back(mode);
  }
  return modes;
}

DisplaySpec DefaultDisplay() {
  DisplaySpec display;
  display.modes = DefaultModes();
  return display;
}

}  // namespace scenario_detail

Scenario DefaultScenario() {
  using namespace scenario_detail;
  Scenario scenario;
  scenario.windows.currentBuildNumber = StringValue(REG_SZ_TYPE, "19045");
  for (const std::string& name : DefaultSystemLibraries()) {
    // Each default library is a present file under the system directory, keyed by JoinPath's
    // spelling.
    scenario.windows.files[JoinPath(scenario.windows.systemDirectory, name)] = LibraryFile{};
  }
  // The driver entry uses DriverLibraryPath with the kind driver.library implies, so the Files
  // printer can leave it out as implied.
  scenario.windows.files[DriverLibraryPath(scenario.windows.systemDirectory)] =
      DriverLibraryFile(scenario.driver.library);
  scenario.driver.displays.push_back(DefaultDisplay());
  return scenario;
}

}  // namespace sim
