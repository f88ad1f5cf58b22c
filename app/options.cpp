#include "app/options.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// Milliseconds of GPU work a frame: above 0 and at most 1000.
void ReadGpuLoad(RunOptions& options, const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value > 0.0 && value <= 1000.0)) {
    UsageError(options, "--gpu-load-ms needs milliseconds (a number above 0, at most 1000)", text);
    return;
  }
  options.gpuLoadMs = value;
}

// --mode's value: its leading integer, kept with its text for the warning
// that names a value that is not wholly a number.
void ReadMode(RunOptions& options, const char* text) {
  options.mode = LeadingInteger(text);
  options.modeGiven = true;
  options.modeText = text;
}

// Whether a value is to be read (the option took one) or the option is a flag.
enum class Value {
  None,      // a flag
  Consumed,  // the next argument is the value and is not scanned as an option
  Scanned,   // the value is read but scanned as an option too (--mode)
};

// One option: its name, what it takes, what it does, and its line in --help
// (lines after the first are set under the first).
struct OptionRow {
  const char* name;
  Value value;
  const char* valueName;  // its name in --help; null for a flag
  void (*act)(RunOptions& options, const char* value);
  const char* help;
  const char* aliases = nullptr;  // other spellings, as --help lists them
  // Refused as the last argument (a usage error) rather than ignored.
  bool valueRequired = false;
};

// Every option, in the order --help lists them; the scan, --help and the
// nearest-name search of the unknown-option warning all read this table.
const OptionRow kOptions[] = {
    {"--duration", Value::Consumed, "S", [](RunOptions& o, const char* v) { o.durationText = v; },
     "run for S seconds; inf runs until Ctrl-C"},
    {"--display", Value::Consumed, "N", ReadDisplay,
     "test direct-mode display N of --list (from 0) instead of the first"},
    {"--mode", Value::Scanned, "N", ReadMode,
     "use mode N of the display's list instead of the best-scoring one"},
    {"--modes", Value::Consumed, "LIST", ReadModes,
     "run these modes of the display's list, in this order (2,0,1)"},
    {"--sweep", Value::None, nullptr, [](RunOptions& o, const char*) { o.sweep = true; },
     "run every mode of the display's list, in list order"},
    {"--image", Value::Consumed, "FILE", [](RunOptions& o, const char* v) { o.image = v; },
     "show a PNG (or a raw BGRX file) of the mode's size instead of the moving bars"},
    {"--frame-code", Value::None, nullptr, [](RunOptions& o, const char*) { o.frameCode = true; },
     "draw each frame's number into the pattern (decode_frames.py reads it)"},
    {"--dsc", Value::Consumed, "SPEC[,...]", ReadDsc,
     "the mode's DSC: listed (as the driver lists it), off, or V:S:B,\n"
     "version 1.1 or 1.2, slices 1 to 64, bits per pixel (1.2:8:10);\n"
     "a list runs each setting on each mode (a sweep)"},
    {"--force-dsc", Value::None, nullptr,
     [](RunOptions& o, const char*) { o.dscList.assign(1, o.dsc = kForcedDsc); },
     "--dsc 1.1:4:8, the default"},
    {"--no-force-dsc", Value::None, nullptr,
     [](RunOptions& o, const char*) { o.dscList.assign(1, o.dsc = kListedDsc); },
     "--dsc listed: set the mode as the driver lists it"},
    {"--power-off", Value::None, nullptr, [](RunOptions& o, const char*) { o.powerOff = true; },
     "power the display off before releasing it"},
    {"--json", Value::Consumed, "FILE", [](RunOptions& o, const char* v) { o.json = v; },
     "write the result as one JSON object to FILE"},
    {"--timing", Value::None, nullptr, [](RunOptions& o, const char*) { o.timing = true; },
     "measure every frame: the frame pacing report after the result line"},
    {"--csv", Value::Consumed, "FILE", [](RunOptions& o, const char* v) { o.csv = v; },
     "measure every frame: one row per frame to FILE"},
    {"--gpu-time", Value::None, nullptr, [](RunOptions& o, const char*) { o.gpuTime = true; },
     "measure the GPU time of every frame (GPU timestamps)"},
    {"--gpu-load-ms", Value::Consumed, "X", ReadGpuLoad,
     "add X ms of GPU work to every frame (above 0, at most 1000)", nullptr, true},
    {"--headroom", Value::None, nullptr, [](RunOptions& o, const char*) { o.headroom = true; },
     "find the most GPU work a frame that keeps every vblank"},
    {"--junit", Value::Consumed, "FILE", [](RunOptions& o, const char* v) { o.junit = v; },
     "write the run's cases as a JUnit XML report to FILE"},
    {"--require-pass", Value::None, nullptr,
     [](RunOptions& o, const char*) { o.requirePass = true; },
     "exit with 4 when the run, or any case of a sweep, did not end PASS"},
    {"--list", Value::None, nullptr, [](RunOptions& o, const char*) { o.list = true; },
     "list direct-mode displays and their modes, acquire nothing"},
    {"--version", Value::None, nullptr, [](RunOptions& o, const char*) { o.version = true; },
     "print the version"},
    {"--help", Value::None, nullptr, [](RunOptions& o, const char*) { o.help = true; },
     "print this text", "-h, /?"},
};

// The row of an argument, matched exactly (case included); null when none.
const OptionRow* FindOption(const char* arg) {
  for (const OptionRow& row : kOptions) {
    if (Is(arg, row.name)) return &row;
    if (row.aliases == nullptr) continue;
    // The aliases are listed as "-h, /?".
    std::string_view rest = row.aliases;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(", ");
      if (rest.substr(0, comma) == arg) return &row;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
  }
  return nullptr;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits between a and b, a swap of two neighbours counting as one (--jsno is
// one away from --json), and case ignored (--Mode is --mode misspelt).
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
          Lower(a[i - 2]) == Lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The option nearest to an unknown one, compared without the leading dashes
// or slash (so /timing finds --timing); null when none is close: at most two
// edits, and fewer than the word has letters.
const char* NearestOption(const char* arg) {
  std::string_view word = arg;
  word.remove_prefix(word.find_first_not_of("-/") == std::string_view::npos
                         ? word.size()
                         : word.find_first_not_of("-/"));
  constexpr std::size_t kClose = 2;
  const char* best = nullptr;
  std::size_t bestDistance = kClose + 1;
  for (const OptionRow& row : kOptions) {
    const std::size_t distance = Distance(word, std::string_view(row.name).substr(2));
    if (distance < bestDistance && distance < word.size()) {
      best = row.name;
      bestDistance = distance;
    }
  }
  return best;
}

void Warn(RunOptions& options, std::string line) {
  options.warnings.push_back("dmcheck: warning: " + std::move(line));
}

void WarnUnknown(RunOptions& options, const char* arg) {
  std::string line = std::string(arg) + " is not an option of dmcheck and is ignored";
  if (const char* nearest = NearestOption(arg)) {
    line += "; did you mean ";
    line += nearest;
    line += "?";
  }
  Warn(options, std::move(line));
}

// Without --duration the second argument is the run's length; a word there
// that is an option, an option's value or not wholly a number is rarely meant
// as one, so the length it gives is said.
void WarnAboutSecondArgument(RunOptions& options, char* const* args, const OptionRow* first) {
  const char* second = args[1];
  std::string what;
  if (first != nullptr && first->value != Value::None) {
    what = std::string("is the value of ") + first->name;
  } else if (FindOption(second) != nullptr) {
    what = "is an option";
  } else {
    char* end = nullptr;
    std::strtod(second, &end);
    if (end != second && *end == '\0') return;
    what = "is not a number";
  }
  char length[64];
  if (std::isinf(options.duration)) {
    std::snprintf(length, sizeof length, "until Ctrl-C");
  } else {
    std::snprintf(length, sizeof length, "%g second%s", options.duration,
                  options.duration == 1.0 ? "" : "s");
  }
  options.durationWarning = "dmcheck: warning: the run lasts " + std::string(length) +
                            ": the second argument, '" + second + "', " + what +
                            " and sets the duration; give --duration S to set it";
}

}  // namespace

std::string UsageText() {
  std::string text =
      "usage: dmcheck [WORD] [SECONDS] [options]\n"
      "  The second argument is the duration in seconds, 15 without it; --duration wins.\n";
  constexpr int kColumn = 16;  // the options' column, after two blanks
  for (const OptionRow& row : kOptions) {
    std::string spelling = row.name;
    if (row.valueName != nullptr) spelling = spelling + " " + row.valueName;
    if (row.aliases != nullptr) spelling = spelling + ", " + row.aliases;
    char line[64];
    std::snprintf(line, sizeof line, "  %-*s ", kColumn, spelling.c_str());
    text += line;
    for (const char* help = row.help; *help != '\0'; ++help) {
      text += *help;
      if (*help == '\n') text.append(2 + kColumn + 1, ' ');
    }
    text += '\n';
  }
  text +=
      "exit codes:\n"
      "  0  the run completed (read the VERDICT line), or --list, --help, --version\n"
      "  1  an option's value cannot be used\n"
      "  2  no direct-mode display, no such display, no usable mode, or no mode N of --modes\n"
      "  3  the driver refused the display or its mode (a single run)\n"
      "  4  --require-pass: the run or a case did not end PASS\n"
      "  10 a fatal error (FATAL line on standard error)\n";
  return text;
}

RunOptions ScanOptions(int count, char* const* args) {
  RunOptions options;
  // The second argument is the duration, and is scanned as an option too.
  // strtod rather than atof: the same conversion, but Windows' C run-time atof
  // does not read inf and nan.
  options.duration = count >= 2 ? std::strtod(args[1], nullptr) : 15.0;
  bool valueOfPrevious = false;  // args[i] is the value of a --mode before it
  for (int i = 0; i < count; ++i) {
    const char* arg = args[i];
    const bool hasNext = i + 1 < count;
    const OptionRow* row = FindOption(arg);
    if (row == nullptr) {
      // --mode's value is not an option; anything else that looks like one
      // was probably meant as one, in second place too (where it is also the
      // duration). A path (/tmp/x.raw) is not a Windows-style option.
      const bool looksLikeOption = std::strncmp(arg, "--", 2) == 0 ||
                                   (arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr);
      if (looksLikeOption && !valueOfPrevious) WarnUnknown(options, arg);
      valueOfPrevious = false;
      continue;
    }
    valueOfPrevious = false;
    if (row->value == Value::None) {
      row->act(options, nullptr);
      continue;
    }
    // An option that takes a value is ignored as the last argument, unless
    // it must have one.
    if (!hasNext) {
      if (row->valueRequired) row->act(options, "");
      continue;
    }
    row->act(options, args[i + 1]);
    if (row->value == Value::Consumed) {
      ++i;
    } else {
      valueOfPrevious = true;
    }
  }
  // Read after the scan so that it wins over the second argument.
  if (options.durationText != nullptr) {
    ReadDuration(options, options.durationText);
  } else if (count >= 2) {
    WarnAboutSecondArgument(options, args, FindOption(args[0]));
  }
  RefuseModeClashes(options);
  if (options.dscList.empty()) options.dscList.assign(1, options.dsc);
  // The search sets the load itself.
  if (options.gpuLoadMs > 0.0 && options.headroom && options.usageError[0] == '\0') {
    std::snprintf(options.usageError, sizeof options.usageError,
                  "dmcheck: --gpu-load-ms cannot be given with --headroom");
  }
  // The image replaces the pattern that would carry the number.
  if (options.frameCode && options.image != nullptr && options.usageError[0] == '\0') {
    std::snprintf(options.usageError, sizeof options.usageError,
                  "dmcheck: --frame-code cannot be given with --image");
  }
  return options;
}
