// The command line.
#pragma once

#include <cstdint>

struct RunOptions {
  double duration = 15.0;
  bool forceDsc = true;
  bool powerOff = false;
  std::int32_t mode = -1;
  const char* image = nullptr;  // points into the argument vector
  // Frame pacing (beyond the Parts): the report of --timing, the per-frame
  // CSV of --csv FILE. Either one measures every frame.
  bool timing = false;
  const char* csv = nullptr;  // points into the argument vector
};

// Whether the run measures every frame (--timing or --csv).
inline bool Measuring(const RunOptions& options) {
  return options.timing || options.csv != nullptr;
}

// args excludes the program name.
RunOptions ScanOptions(int count, char* const* args);
