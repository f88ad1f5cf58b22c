// The command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dsc_setting.h"

struct RunOptions {
  double duration = 15.0;
  // The DSC setting written into the chosen mode: --dsc, --force-dsc or
  // --no-force-dsc, the last one given.
  DscSetting dsc;
  // Whether dsc writes a V:S:B (the JSON's forceDsc).
  bool ForceDsc() const { return dsc.kind == DscSetting::Kind::Written; }
  bool powerOff = false;
  std::int32_t mode = -1;
  bool modeGiven = false;          // --mode appeared with a value
  const char* modeText = nullptr;  // --mode's value as typed
  const char* image = nullptr;     // points into the argument vector

  // The tester's options: help and version act before any driver call,
  // --list enumerates without acquiring, --display picks a display by index.
  bool help = false;
  bool version = false;
  bool list = false;
  std::int32_t display = 0;
  bool displayGiven = false;
  const char* json = nullptr;  // points into the argument vector
  // A new option's value that cannot be used: the one line printed before
  // exiting with code 1; empty when the line is usable.
  char usageError[256] = {};
  // Frame pacing: the report of --timing, the per-frame
  // CSV of --csv FILE. Either one measures every frame.
  bool timing = false;
  const char* csv = nullptr;           // points into the argument vector
  const char* durationText = nullptr;  // --duration's value, the last one given

  // The sweep: every DSC setting to run, in order (one for a single run: dsc
  // itself), the mode indexes of --modes in order (empty without it), and
  // --sweep (every mode of the display's list).
  std::vector<DscSetting> dscList;
  std::vector<std::uint32_t> modes;
  bool sweep = false;
  // Exit code 4 when the run or any case did not end PASS.
  bool requirePass = false;
  const char* junit = nullptr;  // points into the argument vector

  // What the scan ignored or read in a way the tester may not expect: each a
  // whole "dmcheck: warning: ..." line, printed before anything is acquired.
  // Options that are not dmcheck's (printed by every run, --list included).
  std::vector<std::string> warnings;
  // The length a second argument gave without --duration, when that word is
  // an option, an option's value or not wholly a number (printed by a run).
  std::string durationWarning;
  // GPU time of every frame (--gpu-time), the GPU work added to every frame
  // in milliseconds (--gpu-load-ms; 0: none), the search for the most work
  // that keeps every vblank (--headroom). Each measures frame pacing too.
  bool gpuTime = false;
  double gpuLoadMs = 0.0;
  bool headroom = false;
  // The pass's frame number drawn into the test pattern (--frame-code).
  bool frameCode = false;
};

// Whether the run is a sweep of cases rather than a single run.
inline bool IsSweep(const RunOptions& options) {
  return options.sweep || options.modes.size() > 1 || options.dscList.size() > 1;
}

// Whether the run measures GPU time (any of the three options above).
inline bool MeasuringGpuTime(const RunOptions& options) {
  return options.gpuTime || options.gpuLoadMs > 0.0 || options.headroom;
}

// Whether the run measures every frame (--timing, --csv, or GPU time).
inline bool Measuring(const RunOptions& options) {
  return options.timing || options.csv != nullptr || MeasuringGpuTime(options);
}

// args excludes the program name.
RunOptions ScanOptions(int count, char* const* args);

// The usage text of --help, one line per option and exit code.
std::string UsageText();
