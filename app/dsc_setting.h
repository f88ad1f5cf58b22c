// A Display Stream Compression setting as the tester names it (--dsc): the
// mode as the driver lists it, compression off, or version, slices and
// compressed bits per pixel written into the chosen mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver/driver_api.h"

struct DscSetting {
  enum class Kind { Listed, Off, Written };
  Kind kind = Kind::Written;
  std::uint32_t version = 17;  // dscVer: 17 is DSC 1.1, 18 is DSC 1.2
  std::uint32_t slices = 4;
  std::uint32_t bppx16 = 128;  // bits per pixel times 16
};

inline bool operator==(const DscSetting& a, const DscSetting& b) {
  if (a.kind != b.kind) return false;
  if (a.kind != DscSetting::Kind::Written) return true;
  return a.version == b.version && a.slices == b.slices && a.bppx16 == b.bppx16;
}
inline bool operator!=(const DscSetting& a, const DscSetting& b) { return !(a == b); }

// What --force-dsc and no option at all write: DSC 1.1, 4 slices, 8 bpp.
inline constexpr DscSetting kForcedDsc = {};
// What --no-force-dsc asks for: the mode as listed.
inline constexpr DscSetting kListedDsc = {DscSetting::Kind::Listed, 0, 0, 0};

// Reads `listed`, `off` or `V:S:B`. Returns nullptr when text is one, else
// what it should have been, for the usage error.
const char* ReadDscSetting(std::string_view text, DscSetting* out);

// The setting's one text: `listed`, `off`, or `V:S:B` with B in its shortest
// decimal form (`1.2:4:7.5`). kDscTextSize holds the longest.
inline constexpr std::size_t kDscTextSize = 48;
void FormatDscSetting(const DscSetting& setting, char (&out)[kDscTextSize]);

// Writes the setting into a chosen mode; `listed` leaves it as it is.
void ApplyDscSetting(DirectModeDisplayMode& mode, const DscSetting& setting);

// The line saying what was written (`forcing DSC 1.2, 8 slices, 10 bpp`,
// `forcing DSC off`); nothing for `listed`.
void PrintForcingLine(const DscSetting& setting);
