// The command line.
#pragma once

#include <cstdint>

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
  bool modeGiven = false;       // --mode appeared with a value
  const char* image = nullptr;  // points into the argument vector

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
  const char* csv = nullptr;  // points into the argument vector
  // GPU time of every frame (--gpu-time), the GPU work added to every frame
  // in milliseconds (--gpu-load-ms; 0: none), the search for the most work
  // that keeps every vblank (--headroom). Each measures frame pacing too.
  bool gpuTime = false;
  double gpuLoadMs = 0.0;
  bool headroom = false;
};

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
extern const char kUsageText[];
