// The machine as a whole: one reset of every component, the program's run,
// and the end-of-run accounting.
#include "sim/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/console.h"
#include "sim/d3d12/sim_gpu.h"
#include "sim/driver/sim_driver.h"
#include "sim/kernel.h"
#include "sim/trace.h"
#include "sim/windows/sim_windows_state.h"

namespace sim {
namespace {

MachineOptions& Options() {
  static MachineOptions options;
  return options;
}

std::vector<std::string>& Validations() {
  static std::vector<std::string> validations;
  return validations;
}

struct OutputState {
  std::vector<std::string> failures;
  std::vector<std::uint64_t> reachedFrames;
};

OutputState& Outputs() {
  static OutputState outputs;
  return outputs;
}

}  // namespace

void MachineInstall(const Scenario& scenario, const MachineOptions& options) {
  TraceStop();
  Options() = options;
  SetCurrentScenario(scenario);
  ClockReset(options.time);
  Validations().clear();
  Outputs() = OutputState{};
  ConsoleReset();
  windows::Reset();
  KernelReset();
  gpu::Reset();
  driver::Reset();
  if (!options.tracePath.empty() || options.traceInMemory) {
    TraceStart(options.tracePath, options.traceInMemory);
  }
}

const MachineOptions& CurrentMachineOptions() { return Options(); }

int MachineRun(ProgramEntry entry, const std::vector<std::string>& args) {
  // The program may write into its argument strings, as a C main may.
  std::vector<std::vector<char>> storage;
  storage.reserve(args.size());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) {
    storage.emplace_back(arg.begin(), arg.end());
    storage.back().push_back('\0');
    argv.push_back(storage.back().data());
  }
  argv.push_back(nullptr);
  const int code = entry(static_cast<int>(args.size()), argv.data());
  // Leaving the program is a platform call too: a Ctrl-C still pending ends it.
  ConsolePoll();
  driver::WriteDueFlips();
  gpu::FinishPendingWork();
  MachineReportHeld();
  TraceStop();
  return code;
}

void RecordValidation(const std::string& message) {
  Validations().push_back(message);
  if (TraceEnabled()) TraceEmit("validation", {{"message", message}});
}

const std::vector<std::string>& ValidationErrors() { return Validations(); }

void MachineReportHeld() {
  gpu::ReportHeld();
  driver::ReportHeld();
  KernelReportHeld();
  windows::ReportHeld();
}

void RecordOutputFailure(const std::string& message) { Outputs().failures.push_back(message); }

const std::vector<std::string>& OutputFailures() { return Outputs().failures; }

void MarkCaptureReached(std::uint64_t frame) { Outputs().reachedFrames.push_back(frame); }

std::vector<std::uint64_t> UnreachedCaptureFrames() {
  std::vector<std::uint64_t> unreached;
  if (Options().captureDir.empty()) return unreached;
  const std::vector<std::uint64_t>& reached = Outputs().reachedFrames;
  for (std::uint64_t frame : Options().captureFrames) {
    const bool seen = std::find(reached.begin(), reached.end(), frame) != reached.end() ||
                      std::find(unreached.begin(), unreached.end(), frame) != unreached.end();
    if (!seen) unreached.push_back(frame);
  }
  return unreached;
}

void MachineEndByInterrupt() {
  // The flips the clock has reached, so that the trace stays in time order.
  driver::WriteDueFlips();
  MachineReportHeld();
  TraceStop();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(kExitInterrupted);
}

}  // namespace sim
