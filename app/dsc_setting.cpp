/*
 * Reads the DSC option's text, listed, off or V:S:B, into a DscSetting, and turns one back into
 * text, into a mode's DSC fields and into the forcing line. Bits per pixel are held as a whole
 * number of sixteenths, so reading and formatting are exact and FormatBits gives back the shortest
 * form of what ReadSixteenths accepted. A Listed setting leaves the mode as the driver listed it
 * and prints nothing.
 */
#include "app/dsc_setting.h"

#include <cstdio>

namespace {

constexpr std::uint32_t kMaxSlices = 64;
// 64 bits per pixel in sixteenths, 1024.
constexpr std::uint32_t kMaxBppx16 = 64 * 16;

// Digits only, no sign or blank; false when empty or past limit.
bool ReadWhole(std::string_view text, std::uint32_t limit, std::uint32_t* out) {
  if (text.empty()) return false;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps value within 10 times limit plus 9, far from overflow;
    // leading zeros pass, so 0012 reads 12.
    if (value > limit) return false;
  }
  *out = value;
  return true;
}

// B as sixteenths: digits, then optionally a point and digits. Exact, with no
// floating point: 9.0625 is 145 and 8.01 is not a sixteenth.
bool ReadSixteenths(std::string_view text, std::uint32_t* out) {
  // With no point, find gives npos and the whole text is read as the whole part.
  const std::size_t point = text.find('.');
  std::uint32_t whole = 0;
  if (!ReadWhole(text.substr(0, point), kMaxBppx16, &whole)) return false;
  std::uint32_t fraction = 0;  // in ten-thousandths
  if (point != std::string_view::npos) {
    std::string_view digits = text.substr(point + 1);
    if (digits.empty()) return false;
    while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
    // A sixteenth has at most four decimals.
    if (digits.size() > 4) return false;
    // Pads the decimals to four places: 9.5 leaves digits 5, scaled to 5000, then 8 sixteenths, so
    // 152 in all.
    std::uint32_t scaled = 0;
    if (!digits.empty() && !ReadWhole(digits, 9999, &scaled)) return false;
    for (std::size_t i = digits.size(); i < 4; ++i) scaled *= 10;
    // A sixteenth is 625 ten-thousandths; 8.01 is 100, which 625 does not divide, so it is
    // refused.
    if (scaled % 625 != 0) return false;
    fraction = scaled / 625;
  }
  const std::uint32_t value = whole * 16 + fraction;
  // Refuses 0 and 0.0, and 64 with any fraction, since 64 alone is already the 1024 limit.
  if (value == 0 || value > kMaxBppx16) return false;
  *out = value;
  return true;
}

// The version text of a dscVer this option writes.
const char* VersionText(std::uint32_t version) { return version == 18 ? "1.2" : "1.1"; }

// B in its shortest decimal form: a sixteenth has at most four decimals.
void FormatBits(std::uint32_t bppx16, char* out, std::size_t size) {
  // For 145, fraction is 625 and the digits come out 0, 6, 2, 5, giving 9.0625; the loop stops
  // when fraction reaches 0, so no trailing zero is written, and 152 gives 9.5.
  std::uint32_t fraction = (bppx16 % 16) * 625;  // ten-thousandths
  char decimals[5] = {};
  std::size_t length = 0;
  for (std::uint32_t scale = 1000; fraction != 0; scale /= 10) {
    decimals[length++] = static_cast<char>('0' + fraction / scale);
    fraction %= scale;
  }
  if (length == 0) {
    std::snprintf(out, size, "%u", bppx16 / 16);
  } else {
    std::snprintf(out, size, "%u.%s", bppx16 / 16, decimals);
  }
}

}  // namespace

const char* ReadDscSetting(std::string_view text, DscSetting* out) {
  if (text == "listed") {
    *out = kListedDsc;
    return nullptr;
  }
  if (text == "off") {
    *out = {DscSetting::Kind::Off, 0, 0, 0};
    return nullptr;
  }
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  // Returns a message on bad text and nullptr on success; out is written only on success.
  if (second == std::string_view::npos) return "listed, off or V:S:B";
  const std::string_view version = text.substr(0, first);
  DscSetting s;
  s.kind = DscSetting::Kind::Written;
  if (version == "1.1") {
    s.version = 17;
  } else if (version == "1.2") {
    s.version = 18;
  } else {
    return "a DSC version of 1.1 or 1.2 in V:S:B";
  }
  // ReadWhole accepts 0, so zero slices are refused separately.
  if (!ReadWhole(text.substr(first + 1, second - first - 1), kMaxSlices, &s.slices) ||
      s.slices == 0) {
    return "slices from 1 to 64 in V:S:B";
  }
  // Everything after the second colon is read, so a third colon is a non-digit and fails.
  if (!ReadSixteenths(text.substr(second + 1), &s.bppx16)) {
    return "bits per pixel above 0, at most 64, in steps of 1/16 in V:S:B";
  }
  *out = s;
  return nullptr;
}

void FormatDscSetting(const DscSetting& setting, char (&out)[kDscTextSize]) {
  switch (setting.kind) {
    case DscSetting::Kind::Listed:
      // out is a reference to an array, so sizeof out is kDscTextSize.
      std::snprintf(out, sizeof out, "listed");
      return;
    case DscSetting::Kind::Off:
      std::snprintf(out, sizeof out, "off");
      return;
    case DscSetting::Kind::Written:
      break;
  }
  char bits[24];
  FormatBits(setting.bppx16, bits, sizeof bits);
  // VersionText gives 1.1 for anything but 18, and ReadDscSetting writes only 17 or 18.
  std::snprintf(out, sizeof out, "%s:%u:%s", VersionText(setting.version), setting.slices, bits);
}

void ApplyDscSetting(DirectModeDisplayMode& mode, const DscSetting& setting) {
  switch (setting.kind) {
    case DscSetting::Kind::Listed:
      return;
    case DscSetting::Kind::Off:
      // Off zeroes all four DSC fields; Listed leaves them as the driver listed them.
      mode.dscMode = 0;
      mode.dscVer = 0;
      mode.slices = 0;
      mode.bppx16 = 0;
      return;
    case DscSetting::Kind::Written:
      // Written sets dscMode to 1 and copies the three values read from V:S:B.
      mode.dscMode = 1;
      mode.dscVer = setting.version;
      mode.slices = setting.slices;
      mode.bppx16 = setting.bppx16;
      return;
  }
}

void PrintForcingLine(const DscSetting& setting) {
  switch (setting.kind) {
    case DscSetting::Kind::Listed:
      return;
    case DscSetting::Kind::Off:
      std::printf("forcing DSC off\n");
      return;
    case DscSetting::Kind::Written:
      break;
  }
  // Prints bits per pixel the same way FormatDscSetting does, in the shortest decimal form.
  char bits[24];
  FormatBits(setting.bppx16, bits, sizeof bits);
  std::printf("forcing DSC %s, %u slices, %s bpp\n", VersionText(setting.version), setting.slices,
              bits);
}
