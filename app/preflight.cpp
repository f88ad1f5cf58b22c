/*
 * Checks made before a run that can end it or warn: whether the --image picture and the
 * --frame-code pattern fit the mode, and whether a result or CSV file is the same file as another
 * given path or a result file's temporary one. The Preflight steps print one FATAL line and end
 * with kExitFatal, or return kGoOn; the clash functions return a tail for the caller's message,
 * empty when none. WarnAboutModeChoice only prints a warning.
 */
#include "app/preflight.h"

#include <cstdio>
#include <cstdlib>

#include "app/frame_code.h"
#include "app/result_file.h"

Step PreflightImage(ImageCheck& image, std::uint32_t width, std::uint32_t height) {
  const ImageFit fit = image.Fit(width, height);
  if (fit.problem == ImageFit::Problem::None) return kGoOn;
  PrintFailure(stderr, "%s\n", fit.FatalLine(image.Path()).c_str());
  return EndWith(kExitFatal);
}

// Empty means no refusal: --frame-code was not given, or its layout fits width by height.
std::string FrameCodeRefusal(const RunOptions& options, std::uint32_t width, std::uint32_t height) {
  if (!options.frameCode) return {};
  const FrameCodeLayout layout = LayOutFrameCode(width, height);
  if (layout.fits) return {};
  char line[96];
  std::snprintf(line, sizeof line, "FATAL: --frame-code needs at least %ux%u on this mode",
                layout.needWidth, layout.needHeight);
  return line;
}

Step PreflightFrameCode(const RunOptions& options, std::uint32_t width, std::uint32_t height) {
  const std::string refusal = FrameCodeRefusal(options, width, height);
  if (refusal.empty()) return kGoOn;
  PrintFailure(stderr, "%s\n", refusal.c_str());
  return EndWith(kExitFatal);
}

namespace {

std::string TemporaryOf(const char* target) { return ResultFile::TemporaryFor(target); }

// The tail naming option when file is its file or its file's temporary file.
std::string ClashWith(const char* file, const char* other, const char* option, bool otherIsResult) {
  // An option not given cannot clash.
  if (other == nullptr) return {};
  if (SameFile(file, other)) return std::string(" (also given to ") + option + ")";
  // Only the result files have temporary files, so only they are compared by theirs; --image is
  // passed with otherIsResult false.
  if (otherIsResult && SameFile(file, TemporaryOf(other).c_str())) {
    return std::string(" (the temporary file of ") + option + ")";
  }
  return {};
}

}  // namespace

// Order decides which clash is named: the image against the target, then against the target's
// temporary, then, for the JUnit report only, the JSON result and its temporary.
std::string ResultClash(const char* target, const RunOptions& options) {
  if (target == nullptr) return {};
  const std::string temporary = TemporaryOf(target);
  std::string clash = ClashWith(target, options.image, "--image", false);
  if (clash.empty() && SameFile(temporary.c_str(), options.image)) {
    clash = " (its temporary file is given to --image)";
  }
  // The JUnit report is opened after the JSON result: it names the clash.
  if (clash.empty() && target == options.junit) {
    clash = ClashWith(target, options.json, "--json", true);
    if (clash.empty() && options.json != nullptr && SameFile(temporary.c_str(), options.json)) {
      clash = " (its temporary file is given to --json)";
    }
  }
  return clash;
}

std::string CsvClash(const RunOptions& options) {
  if (options.csv == nullptr) return {};
  // The first clash found wins, checked against --image, --json and --junit in turn.
  std::string clash = ClashWith(options.csv, options.image, "--image", false);
  if (clash.empty()) clash = ClashWith(options.csv, options.json, "--json", true);
  if (clash.empty()) clash = ClashWith(options.csv, options.junit, "--junit", true);
  return clash;
}

void WarnAboutModeChoice(const RunOptions& options, const Discovery& d) {
  // Nothing to say unless --mode was given and discovery chose a mode.
  if (!options.modeGiven || d.chosenIndex < 0) return;
  char* end = nullptr;
  // The value is discarded; only the end pointer shows whether the text was wholly a number: "3x"
  // stops at 'x', and an empty text leaves end at its start.
  std::strtol(options.modeText, &end, 10);
  if (end == options.modeText || *end != '\0') {
    std::fprintf(stderr, "dmcheck: warning: --mode '%s' is not a number; using mode[%d]\n",
                 options.modeText, d.chosenIndex);
  } else if (options.mode != d.chosenIndex) {
    std::fprintf(stderr,
                 "dmcheck: warning: --mode %d is not one of the display's %zu modes; using the "
                 "best-scoring mode[%d]\n",
                 options.mode, d.modes.size(), d.chosenIndex);
  }
}
