// The simulated machine: one object that builds every part (clock, trace,
// console, kernel objects, Windows, the GPU runtime, the driver) from a
// scenario, handing each the few parts it uses. No part knows the machine;
// only the entry points the program calls (Windows functions, Direct3D 12
// methods, the driver's exports: the *_entries.cpp files) look up the machine
// that is running.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scenario/scenario.h"
#include "sim/clock.h"
#include "sim/console.h"
#include "sim/kernel.h"
#include "sim/last_error.h"
#include "sim/machine_options.h"
#include "sim/run_record.h"
#include "sim/trace.h"
#include "sim/validation.h"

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
namespace imaging {
class Imaging;
}

using ProgramEntry = int (*)(int argc, char** argv);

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

  // Ends the process at once with 130, as Ctrl-C that no handler took does,
  // or a close: the held events are written and the trace closed whole;
  // nothing is printed but line, when not empty (a close the program
  // outlived).
  [[noreturn]] void EndByConsole(const std::string& line);

  // The held events of every part (at exit and on Ctrl-C).
  void ReportHeld();

  // A validation error recorded by the platform: kept, and traced.
  void RecordValidation(const std::string& message);

  // The listed capture frames the display was never given, for dmsim to name.
  std::vector<std::uint64_t> UnreachedCaptureFrames() const;
  // The vblanks of --capture-vblanks' range that have no capture: those before
  // the first flip, and those from the display's release (or the run's end,
  // when released is false) on.
  struct UncapturedVblanks {
    std::vector<std::uint64_t> beforeFirstFlip;
    std::vector<std::uint64_t> afterEnd;
    bool released = false;
  };
  UncapturedVblanks VblanksNotCaptured() const;

  const Scenario& scenario() const { return scenario_; }
  const MachineOptions& options() const { return options_; }

 private:
  // First: the parts are built from them.
  const Scenario scenario_;
  const MachineOptions options_;

 public:
  Clock clock;
  RunRecord record;
  Trace trace;
  Validations validations;
  LastError lastError;
  Console console;
  Kernel kernel;
  windows::System& windows() { return *windows_; }
  gpu::Runtime& gpu() { return *gpu_; }
  driver::SimDriver& driver() { return *driver_; }
  imaging::Imaging& imaging() { return *imaging_; }

 private:
  std::unique_ptr<windows::System> windows_;
  std::unique_ptr<gpu::Runtime> gpu_;
  std::unique_ptr<driver::SimDriver> driver_;
  std::unique_ptr<imaging::Imaging> imaging_;
};

// The running machine. Only the program's entry points call it.
Machine& CurrentMachine();

}  // namespace sim
