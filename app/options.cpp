#include "app/options.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// The leading decimal integer of text, 0 when it has none. Out-of-range
// values are clamped rather than left undefined, as atoi would.
std::int32_t LeadingInteger(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

bool Is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

// The first usage error wins: it is the one the tester typed first.
void UsageError(RunOptions& options, const char* what, const char* value) {
  if (options.usageError[0] != '\0') return;
  std::snprintf(options.usageError, sizeof options.usageError, "dmcheck: %s, not '%s'", what,
                value);
}

// Seconds: a number, 0 or more, or inf for a run that only Ctrl-C ends.
void ReadDuration(RunOptions& options, const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || std::isnan(value) || value < 0.0) {
    UsageError(options, "--duration needs seconds (a number, 0 or more, or inf)", text);
    return;
  }
  options.duration = value;
}

void ReadDisplay(RunOptions& options, const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > INT32_MAX) {
    UsageError(options, "--display needs a display index (0 or more)", text);
    return;
  }
  options.display = static_cast<std::int32_t>(value);
  options.displayGiven = true;
}

// One setting of --dsc. A list is the sweep's, which this build does not run:
// it is read whole, so that a mistake in it is named first, then refused.
void ReadDsc(RunOptions& options, const char* text) {
  constexpr std::size_t kKept = 8;  // enough to name a repeat in any list typed by hand
  DscSetting settings[kKept];
  std::size_t count = 0;
  const char* mistake = nullptr;
  std::string_view rest = text;
  bool more = true;
  while (more && mistake == nullptr) {
    const std::size_t comma = rest.find(',');
    const std::string_view element = rest.substr(0, comma);
    more = comma != std::string_view::npos;
    DscSetting setting;
    if (element.empty() && (more || count > 0)) {
      mistake = "a setting between every two commas";
    } else {
      mistake = ReadDscSetting(element, &setting);
    }
    for (std::size_t i = 0; mistake == nullptr && i < count && i < kKept; ++i) {
      if (settings[i] == setting) mistake = "each setting once";
    }
    if (count < kKept) settings[count] = setting;
    ++count;
    if (more) rest.remove_prefix(comma + 1);
  }
  if (mistake == nullptr && count > 1) {
    mistake = "one setting (a list needs the sweep, not in this build)";
  }
  if (mistake != nullptr) {
    char what[96];
    std::snprintf(what, sizeof what, "--dsc needs %s", mistake);
    UsageError(options, what, text);
    return;
  }
  options.dsc = settings[0];
}

}  // namespace

const char kUsageText[] =
    "usage: dmcheck [WORD] [SECONDS] [options]\n"
    "  The second argument is the duration in seconds, 15 without it; --duration wins.\n"
    "  --duration S     run for S seconds; inf runs until Ctrl-C\n"
    "  --display N      test direct-mode display N of --list (from 0) instead of the first\n"
    "  --mode N         use mode N of the display's list instead of the best-scoring one\n"
    "  --image FILE     show a PNG (or a raw BGRX file) of the mode's size instead of the moving bars\n"
    "  --dsc SPEC       the mode's DSC: listed (as the driver lists it), off, or V:S:B,\n"
    "                   version 1.1 or 1.2, slices 1 to 64, bits per pixel (1.2:8:10)\n"
    "  --force-dsc      --dsc 1.1:4:8, the default\n"
    "  --no-force-dsc   --dsc listed: set the mode as the driver lists it\n"
    "  --power-off      power the display off before releasing it\n"
    "  --json FILE      write the result as one JSON object to FILE\n"
    "  --timing         measure every frame: the frame pacing report after the result line\n"
    "  --csv FILE       measure every frame: one row per frame to FILE\n"
    "  --list           list direct-mode displays and their modes, acquire nothing\n"
    "  --version        print the version\n"
    "  --help, -h, /?   print this text\n"
    "exit codes:\n"
    "  0  the run completed (read the VERDICT line), or --list, --help, --version\n"
    "  1  an option's value cannot be used\n"
    "  2  no direct-mode display, no such display, or no usable mode\n"
    "  3  the driver refused the display or its mode\n"
    "  10 a fatal error (FATAL line on standard error)\n";

RunOptions ScanOptions(int count, char* const* args) {
  RunOptions options;
  // The second argument is the duration, and is scanned as an option too.
  // strtod rather than atof: the same conversion, but Windows' C run-time atof
  // does not read inf and nan.
  options.duration = count >= 2 ? std::strtod(args[1], nullptr) : 15.0;
  const char* duration = nullptr;
  for (int i = 0; i < count; ++i) {
    const char* arg = args[i];
    const bool hasNext = i + 1 < count;
    if (Is(arg, "--force-dsc")) options.dsc = kForcedDsc;
    if (Is(arg, "--no-force-dsc")) options.dsc = kListedDsc;
    if (Is(arg, "--power-off")) options.powerOff = true;
    // The value is read but not consumed: it is tested as an option as well.
    if (Is(arg, "--mode") && hasNext) {
      options.mode = LeadingInteger(args[i + 1]);
      options.modeGiven = true;
    }
    if (Is(arg, "--help") || Is(arg, "-h") || Is(arg, "/?")) options.help = true;
    if (Is(arg, "--version")) options.version = true;
    if (Is(arg, "--list")) options.list = true;
    if (Is(arg, "--timing")) options.timing = true;
    // The options below take their value and skip it, as --image does.
    if (!hasNext) continue;
    const char* value = args[i + 1];
    if (Is(arg, "--image")) options.image = value;
    if (Is(arg, "--duration")) duration = value;
    if (Is(arg, "--display")) ReadDisplay(options, value);
    if (Is(arg, "--json")) options.json = value;
    if (Is(arg, "--csv")) options.csv = value;
    if (Is(arg, "--dsc")) ReadDsc(options, value);
    if (Is(arg, "--image") || Is(arg, "--duration") || Is(arg, "--display") || Is(arg, "--json") ||
        Is(arg, "--csv") || Is(arg, "--dsc"))
      ++i;
  }
  // Read after the scan so that it wins over the second argument.
  if (duration != nullptr) ReadDuration(options, duration);
  return options;
}
