// The simulated machine: one object that owns every part (clock, trace,
// console, kernel objects, Windows, the GPU runtime, the driver) and is built
// from a scenario. The parts reach each other through it; only the entry
// points the program calls (Windows functions, Direct3D 12 methods, the
// driver's exports) look up the machine that is running.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scenario/scenario.h"
#include "sim/clock.h"
#include "sim/console.h"
#include "sim/kernel.h"
#include "sim/trace.h"

namespace sim {

namespace windows {
class System;
}
namespace gpu {
class Runtime;
}
namespace driver {
class SimDriver;
}

struct MachineOptions {
  TimeMode time = TimeMode::Virtual;
  std::string tracePath;       // empty: no trace file
  bool traceInMemory = false;  // keep events for Trace::Events()
  std::string captureDir;      // empty: no capture
  std::vector<std::uint64_t> captureFrames = {0, 1};
};

using ProgramEntry = int (*)(int argc, char** argv);

// What the run produced besides the program's own output: the platform's
// validation errors, dmsim's outputs that could not be written whole, and the
// capture frames the display was given.
class RunRecord {
 public:
  void Validation(const std::string& message) { validations_.push_back(message); }
  const std::vector<std::string>& Validations() const { return validations_; }

  // "PATH: PROBLEM", one per output, in order.
  void OutputFailure(const std::string& message) { failures_.push_back(message); }
  const std::vector<std::string>& OutputFailures() const { return failures_; }

  void CaptureReached(std::uint64_t frame) { reachedFrames_.push_back(frame); }
  const std::vector<std::uint64_t>& ReachedFrames() const { return reachedFrames_; }

 private:
  std::vector<std::string> validations_;
  std::vector<std::string> failures_;
  std::vector<std::uint64_t> reachedFrames_;
};

class Machine {
 public:
  // Builds every part fresh from the scenario and makes this the running
  // machine; at most one exists at a time.
  Machine(const Scenario& scenario, const MachineOptions& options);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Runs entry with args (args[0] is the program name) and returns its exit
  // code. Then accounts for what the program still holds (held events).
  int Run(ProgramEntry entry, const std::vector<std::string>& args);

  // Ends the process at once with 130, as Ctrl-C that no handler took does:
  // the held events are written and the trace closed whole, nothing printed.
  [[noreturn]] void EndByInterrupt();

  // The held events of every part (at exit and on Ctrl-C).
  void ReportHeld();

  // A validation error recorded by the platform: kept, and traced.
  void RecordValidation(const std::string& message);

  // The listed capture frames the display was never given, for dmsim to name.
  std::vector<std::uint64_t> UnreachedCaptureFrames() const;

  const Scenario& scenario() const { return scenario_; }
  const MachineOptions& options() const { return options_; }

  Clock clock;
  RunRecord record;
  Trace trace;
  Console console;
  Kernel kernel;
  windows::System& windows() { return *windows_; }
  gpu::Runtime& gpu() { return *gpu_; }
  driver::SimDriver& driver() { return *driver_; }

 private:
  const Scenario scenario_;
  const MachineOptions options_;
  std::unique_ptr<windows::System> windows_;
  std::unique_ptr<gpu::Runtime> gpu_;
  std::unique_ptr<driver::SimDriver> driver_;
};

// The running machine. Only the program's entry points call it.
Machine& CurrentMachine();

}  // namespace sim
