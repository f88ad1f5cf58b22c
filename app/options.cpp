#include "app/options.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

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

// --dsc's list of settings, read whole so that a mistake anywhere in it is
// named; --force-dsc and --no-force-dsc after it replace the whole list.
void ReadDsc(RunOptions& options, const char* text) {
  std::vector<DscSetting> settings;
  const char* mistake = nullptr;
  std::string_view rest = text;
  bool more = true;
  while (more && mistake == nullptr) {
    const std::size_t comma = rest.find(',');
    const std::string_view element = rest.substr(0, comma);
    more = comma != std::string_view::npos;
    DscSetting setting;
    if (element.empty() && (more || !settings.empty())) {
      mistake = "a setting between every two commas";
    } else {
      mistake = ReadDscSetting(element, &setting);
    }
    for (const DscSetting& earlier : settings) {
      if (mistake == nullptr && earlier == setting) mistake = "each setting once";
    }
    settings.push_back(setting);
    if (more) rest.remove_prefix(comma + 1);
  }
  if (mistake != nullptr) {
    char what[96];
    std::snprintf(what, sizeof what, "--dsc needs %s", mistake);
    UsageError(options, what, text);
    return;
  }
  options.dsc = settings.front();
  options.dscList = std::move(settings);
}

// --modes: mode indexes from 0, comma-separated, each once, in the order run.
void ReadModes(RunOptions& options, const char* text) {
  std::vector<std::uint32_t> modes;
  const char* mistake = nullptr;
  const char* at = text;
  for (;;) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(at, &end, 10);
    if (end == at || *at < '0' || *at > '9' || value > INT32_MAX || (*end != ',' && *end != '\0')) {
      mistake = "mode indexes (0 or more) separated by commas";
      break;
    }
    for (const std::uint32_t earlier : modes) {
      if (mistake == nullptr && earlier == value) mistake = "each mode index once";
    }
    modes.push_back(static_cast<std::uint32_t>(value));
    if (*end == '\0') break;
    at = end + 1;
  }
  if (mistake != nullptr) {
    char what[96];
    std::snprintf(what, sizeof what, "--modes needs %s", mistake);
    UsageError(options, what, text);
    return;
  }
  options.modes = std::move(modes);
}

// Options that name the run's modes in two ways at once.
void RefuseModeClashes(RunOptions& options) {
  if (options.usageError[0] != '\0') return;
  const char* first = nullptr;
  const char* second = nullptr;
  if (options.modeGiven && !options.modes.empty()) {
    first = "--mode";
    second = "--modes";
  } else if (options.modeGiven && options.sweep) {
    first = "--mode";
    second = "--sweep";
  } else if (!options.modes.empty() && options.sweep) {
    first = "--modes";
    second = "--sweep";
  }
  if (first == nullptr) return;
  std::snprintf(options.usageError, sizeof options.usageError,
                "dmcheck: %s and %s cannot be given together", first, second);
}

}  // namespace

const char kUsageText[] =
    "usage: dmcheck [WORD] [SECONDS] [options]\n"
    "  The second argument is the duration in seconds, 15 without it; --duration wins.\n"
    "  --duration S     run for S seconds; inf runs until Ctrl-C\n"
    "  --display N      test direct-mode display N of --list (from 0) instead of the first\n"
    "  --mode N         use mode N of the display's list instead of the best-scoring one\n"
    "  --modes LIST     run these modes of the display's list, in this order (2,0,1)\n"
    "  --sweep          run every mode of the display's list, in list order\n"
    "  --image FILE     show a PNG (or a raw BGRX file) of the mode's size instead of the moving bars\n"
    "  --dsc SPEC[,...] the mode's DSC: listed (as the driver lists it), off, or V:S:B,\n"
    "                   version 1.1 or 1.2, slices 1 to 64, bits per pixel (1.2:8:10);\n"
    "                   a list runs each setting on each mode (a sweep)\n"
    "  --force-dsc      --dsc 1.1:4:8, the default\n"
    "  --no-force-dsc   --dsc listed: set the mode as the driver lists it\n"
    "  --power-off      power the display off before releasing it\n"
    "  --json FILE      write the result as one JSON object to FILE\n"
    "  --timing         measure every frame: the frame pacing report after the result line\n"
    "  --csv FILE       measure every frame: one row per frame to FILE\n"
    "  --junit FILE     write the run's cases as a JUnit XML report to FILE\n"
    "  --require-pass   exit with 4 when the run, or any case of a sweep, did not end PASS\n"
    "  --list           list direct-mode displays and their modes, acquire nothing\n"
    "  --version        print the version\n"
    "  --help, -h, /?   print this text\n"
    "exit codes:\n"
    "  0  the run completed (read the VERDICT line), or --list, --help, --version\n"
    "  1  an option's value cannot be used\n"
    "  2  no direct-mode display, no such display, no usable mode, or no mode N of --modes\n"
    "  3  the driver refused the display or its mode (a single run)\n"
    "  4  --require-pass: the run or a case did not end PASS\n"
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
    if (Is(arg, "--force-dsc")) options.dscList.assign(1, options.dsc = kForcedDsc);
    if (Is(arg, "--no-force-dsc")) options.dscList.assign(1, options.dsc = kListedDsc);
    if (Is(arg, "--sweep")) options.sweep = true;
    if (Is(arg, "--require-pass")) options.requirePass = true;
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
    if (Is(arg, "--modes")) ReadModes(options, value);
    if (Is(arg, "--junit")) options.junit = value;
    if (Is(arg, "--image") || Is(arg, "--duration") || Is(arg, "--display") || Is(arg, "--json") ||
        Is(arg, "--csv") || Is(arg, "--dsc") || Is(arg, "--modes") || Is(arg, "--junit"))
      ++i;
  }
  // Read after the scan so that it wins over the second argument.
  if (duration != nullptr) ReadDuration(options, duration);
  RefuseModeClashes(options);
  if (options.dscList.empty()) options.dscList.assign(1, options.dsc);
  return options;
}
