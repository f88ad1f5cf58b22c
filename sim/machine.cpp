// The machine as a whole: its parts built from the scenario, the program's
// run, and the end-of-run accounting.
#include "sim/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/d3d12/sim_gpu.h"
#include "sim/driver/sim_driver.h"
#include "sim/driver/sim_host.h"
#include "sim/imaging/imaging.h"
#include "sim/windows/sim_windows_state.h"

namespace sim {
namespace {

Machine* g_running = nullptr;

}  // namespace

Machine::Machine(const Scenario& scenario, const MachineOptions& options)
    : scenario_(scenario),
      options_(options),
      clock(options.time),
      trace(clock, record),
      validations(record, trace),
      console(clock, scenario_.windows.interrupts, lastError,
              [this](const std::string& line) { EndByConsole(line); }),
      kernel(clock, trace, console, validations, lastError, scenario_.windows.stalls) {
  if (g_running != nullptr) {
    std::fputs("dmsim: a second machine was built while one is running\n", stderr);
    std::abort();
  }
  g_running = this;
  windows_ = std::make_unique<windows::System>(scenario_, trace, validations, lastError);
  gpu_ = std::make_unique<gpu::Runtime>(
      gpu::RuntimeParts{clock, trace, kernel, validations, scenario_.gpu, options_.paintEagerly});
  driver_ = std::make_unique<driver::SimDriver>(
      scenario_.driver,
      driver::SimHostParts{clock, trace, console, kernel, record, options_.captureDir,
                           options_.captureFrames, options_.captureVblanks});
  imaging_ = std::make_unique<imaging::Imaging>(
      imaging::ImagingParts{trace, validations, scenario_.imaging});
  if (!options.tracePath.empty() || options.traceInMemory) {
    trace.Start(options.tracePath, options.traceInMemory);
  }
}

Machine::~Machine() {
  trace.Stop();
  trace.SetDueEvents(nullptr);
  // The runtime's objects find their machine while they go.
  gpu_->DestroyObjects();
  imaging_.reset();
  driver_.reset();
  gpu_.reset();
  windows_.reset();
  g_running = nullptr;
}

Machine& CurrentMachine() {
  if (g_running == nullptr) {
    std::fputs("dmsim: a platform call was made with no machine running\n", stderr);
    std::abort();
  }
  return *g_running;
}

int Machine::Run(ProgramEntry entry, const std::vector<std::string>& args) {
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
  console.Poll();
  console.ProgramExited();
  driver_->WriteDueFlips();
  gpu::FinishPendingWork();
  ReportHeld();
  trace.Stop();
  return code;
}

void Machine::RecordValidation(const std::string& message) { validations.Record(message); }

void Machine::ReportHeld() {
  gpu_->ReportHeld();
  driver_->ReportHeld();
  kernel.ReportHeld();
  windows_->ReportHeld();
  imaging_->ReportHeld();
}

std::vector<std::uint64_t> Machine::UnreachedCaptureFrames() const {
  std::vector<std::uint64_t> unreached;
  if (options_.captureDir.empty()) return unreached;
  const std::vector<std::uint64_t>& reached = record.ReachedFrames();
  for (std::uint64_t frame : options_.captureFrames) {
    const bool seen = std::find(reached.begin(), reached.end(), frame) != reached.end() ||
                      std::find(unreached.begin(), unreached.end(), frame) != unreached.end();
    if (!seen) unreached.push_back(frame);
  }
  return unreached;
}

Machine::UncapturedVblanks Machine::VblanksNotCaptured() const {
  UncapturedVblanks missing;
  const VblankRange& range = options_.captureVblanks;
  if (options_.captureDir.empty() || !range.given) return missing;
  missing.beforeFirstFlip = record.BlankVblanks();
  missing.released = record.ScanoutWasReleased();
  // The vblanks are reached in order: those after the last one reached are
  // the ones the display no longer showed for the program.
  std::uint64_t next = range.first;
  for (const std::vector<std::uint64_t>* reached :
       {&record.BlankVblanks(), &record.ShownVblanks()}) {
    if (!reached->empty() && reached->back() + 1 > next) next = reached->back() + 1;
  }
  for (std::uint64_t v = next; v <= range.last && v >= next; ++v) missing.afterEnd.push_back(v);
  return missing;
}

void Machine::EndByConsole(const std::string& line) {
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
  // The flips the clock has reached, so that the trace stays in time order.
  driver_->WriteDueFlips();
  ReportHeld();
  trace.Stop();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(kExitInterrupted);
}

}  // namespace sim
