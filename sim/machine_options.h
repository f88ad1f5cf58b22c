// How dmsim or a test runs a machine: its clock, its trace, the frames it
// captures and when its GPU paints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/clock.h"

namespace sim {

// --capture-vblanks FIRST:LAST: vblank indexes from the first mode set.
struct VblankRange {
  bool given = false;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

struct MachineOptions {
  TimeMode time = TimeMode::Virtual;
  std::string tracePath;       // empty: no trace file
  bool traceInMemory = false;  // keep events for Trace::Events()
  std::string captureDir;      // empty: no capture
  std::vector<std::uint64_t> captureFrames = {0, 1};
  VblankRange captureVblanks;  // into captureDir too
  // Paint every clear when its batch completes, not when its pixels are read.
  bool paintEagerly = false;
};

}  // namespace sim
