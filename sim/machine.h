// The simulated machine as a whole, and the in-process API that dmsim and the
// tests use: build a machine from a scenario, run the program's entry on it,
// read what it recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/scenario.h"

namespace sim {

struct MachineOptions {
  TimeMode time = TimeMode::Virtual;
  std::string tracePath;       // empty: no trace file
  bool traceInMemory = false;  // keep events for TraceEvents()
  std::string captureDir;      // empty: no capture
  std::vector<std::uint64_t> captureFrames = {0, 1};
};

using ProgramEntry = int (*)(int argc, char** argv);

// Builds a fresh machine: every simulated component forgets its state.
void MachineInstall(const Scenario& scenario, const MachineOptions& options);
const MachineOptions& CurrentMachineOptions();

// Runs entry with args (args[0] is the program name) and returns its exit
// code. Then accounts for what the program still holds (held events).
int MachineRun(ProgramEntry entry, const std::vector<std::string>& args);

// Validation errors recorded by the platform, in order.
void RecordValidation(const std::string& message);
const std::vector<std::string>& ValidationErrors();

// Emits the held events of every component (called by MachineRun at exit).
void MachineReportHeld();

// An output of dmsim's own (the trace, a capture) that could not be written
// whole: "PATH: PROBLEM", one per output, in order. dmsim prints them after the
// run and exits 74.
void RecordOutputFailure(const std::string& message);
const std::vector<std::string>& OutputFailures();

// The listed capture frames that the display was given, and those it never
// was, for dmsim to name at the end.
void MarkCaptureReached(std::uint64_t frame);
std::vector<std::uint64_t> UnreachedCaptureFrames();
// Ends the process at once with 130, as Ctrl-C that no handler took does:
// the held events are written and the trace closed whole, nothing printed.
[[noreturn]] void MachineEndByInterrupt();

}  // namespace sim
