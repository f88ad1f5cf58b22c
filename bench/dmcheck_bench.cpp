// dmcheck's performance figures on the simulated machine: driver dispatch
// through the program's entry cache, the present loop's pass (also with frame
// pacing measured: --timing, --csv; with GPU timestamps and load), its heap
// allocations, a full-size virtual run painted eagerly against the memory
// bandwidth bound, the same run painting only what is read (also an hour of
// it, a sweep, and with captures), a loaded one against it, a sweep against
// single runs and one with a full-size PNG (decoded once), and real-time
// pacing accuracy. Google Benchmark measures the per-call figures; whole runs
// are timed by hand and summed up in the table at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "bench/alloc_count.h"
#include "driver/binding.h"
#include "driver/entries.h"
#include "scenario/scenario.h"
#include "sim/driver/sim_driver.h"
#include "sim/imaging/imaging.h"
#include "sim/machine.h"
#include "tests/support/machine_slot.h"
#include "tests/support/png_writer.h"

namespace {

// ---- helpers ----

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

sim::Scenario ScenarioFrom(const std::string& json) {
  sim::Scenario s;
  std::string error;
  if (!sim::ParseScenario(json, &s, &error)) {
    std::fprintf(stderr, "bench: bad scenario: %s\n", error.c_str());
    std::exit(1);
  }
  return s;
}

struct RunResult {
  int exitCode = -1;
  std::uint64_t frames = 0;
  double fps = 0;
  std::uint64_t presentErrors = 0;
  double wall = 0;  // seconds, the program's run only
  double cpu = 0;
  std::uint64_t allocations = 0;
  std::string verdict;
  int results = 0;  // result lines: a sweep prints one per case that presented
};

// One run of the program on a fresh machine, with the trace off. Standard
// output goes to a file so that the result line can be read back.
RunResult RunProgram(const sim::Scenario& scenario, sim::TimeMode mode,
                     const std::vector<std::string>& args, sim::MachineOptions options = {}) {
  options.time = mode;
  fixture::NewMachine(scenario, options);
  // The program's binding is process-wide; this machine's driver starts
  // uninitialised, so the run must load and bind it afresh.
  driverBinding = {nullptr, nullptr, nullptr, nullptr};

  char path[] = "/tmp/dmcheck-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    std::perror("bench: mkstemp");
    std::exit(1);
  }
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);

  RunResult r;
  const std::uint64_t allocs0 = bench::AllocationCount();
  const double wall0 = WallSeconds();
  const double cpu0 = CpuSeconds();
  r.exitCode = fixture::Machine().Run(&DmcheckMain, args);
  r.cpu = CpuSeconds() - cpu0;
  r.wall = WallSeconds() - wall0;
  r.allocations = bench::AllocationCount() - allocs0;

  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fd);
  std::ifstream in(path);
  std::string line;
  std::string all;
  bool seen = false;
  while (std::getline(in, line)) {
    all += line + "\n";
    unsigned long long frames = 0, errors = 0, timeouts = 0;
    double seconds = 0, fps = 0;
    if (std::sscanf(line.c_str(),
                    "PRESENT RESULT: %llu frames in %lfs = %lf fps avg, presentErrors %llu, "
                    "waitTimeouts %llu",
                    &frames, &seconds, &fps, &errors, &timeouts) == 5) {
      r.frames = frames;
      ++r.results;
      r.fps = fps;
      r.presentErrors = errors;
      seen = true;
    }
    if (line.rfind("VERDICT: ", 0) == 0) r.verdict = line.substr(9);
  }
  std::remove(path);
  if (r.exitCode != 0 || !seen || r.frames == 0) {
    std::fprintf(stderr, "bench: the run did not complete (exit %d):\n%s", r.exitCode, all.c_str());
    std::exit(1);
  }
  return r;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "bench: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return text.str();
}

// value with the given number of decimals.
std::string Format(int decimals, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Figures for the summary, in the order they were measured.
struct Row {
  std::string name;
  std::string value;
  std::string target;
  std::string verdict;  // "ok", "MISSED", "host too noisy" or empty (no target)
};
std::vector<Row>& Rows() {
  static std::vector<Row> rows;
  return rows;
}
void AddRow(std::string name, std::string value, std::string target = {}, int ok = -1) {
  Rows().push_back({std::move(name), std::move(value), std::move(target),
                    ok < 0 ? std::string() : (ok != 0 ? "ok" : "MISSED")});
}

// ---- 1. driver dispatch ----

constexpr std::uint32_t kVendor = 9993;

void InstallDriver(sim::DriverScenario::Hooks hooks) {
  sim::Scenario s = sim::DefaultScenario();
  s.driver.hooks = hooks;
  sim::MachineOptions options;
  options.time = sim::TimeMode::Virtual;
  fixture::NewMachine(s, options);
  // The program's state is process-wide: binding again clears the cache.
  driverBinding = {nullptr, nullptr, nullptr, nullptr};
  if (NvAPI_Initialize() != kDriverOk) {
    std::fprintf(stderr, "bench: the driver did not initialise\n");
    std::exit(1);
  }
}

void CachedDispatch(benchmark::State& state, sim::DriverScenario::Hooks hooks) {
  InstallDriver(hooks);
  (void)EnableDirectMode(kVendor, 0);  // the first call resolves the entry
  for (auto _ : state) {
    benchmark::DoNotOptimize(EnableDirectMode(kVendor, 0));
  }
}

void PlainDispatch(benchmark::State& state, sim::DriverScenario::Hooks hooks) {
  InstallDriver(hooks);
  using QueryFn = void* (*)(std::uint32_t);
  using EnableFn = DriverStatus (*)(std::uint32_t, std::uint32_t);
  auto query =
      reinterpret_cast<QueryFn>(reinterpret_cast<void (*)()>(sim::driver::QueryInterfaceExport()));
  auto enable = reinterpret_cast<EnableFn>(query(driver_ids::kEnableDirectMode));
  for (auto _ : state) {
    benchmark::DoNotOptimize(enable);
    benchmark::DoNotOptimize(enable(kVendor, 0));
  }
}

// The same calls the cache makes with both hooks bound, through plain
// pointers: what the cache itself adds shows against this.
void PlainDispatchWithHooks(benchmark::State& state) {
  InstallDriver(sim::DriverScenario::Hooks::Both);
  using QueryFn = void* (*)(std::uint32_t);
  using EnableFn = DriverStatus (*)(std::uint32_t, std::uint32_t);
  auto query =
      reinterpret_cast<QueryFn>(reinterpret_cast<void (*)()>(sim::driver::QueryInterfaceExport()));
  auto enable = reinterpret_cast<EnableFn>(query(driver_ids::kEnableDirectMode));
  auto enter = reinterpret_cast<EnterHookFn>(query(driver_ids::kEnterHook));
  auto leave = reinterpret_cast<LeaveHookFn>(query(driver_ids::kLeaveHook));
  for (auto _ : state) {
    benchmark::DoNotOptimize(enable);
    std::uint64_t context = 0;
    enter(driver_ids::kEnableDirectMode, &context);
    const DriverStatus status = enable(kVendor, 0);
    leave(driver_ids::kEnableDirectMode, context, status);
    benchmark::DoNotOptimize(status);
  }
}

BENCHMARK_CAPTURE(PlainDispatch, hooks_none, sim::DriverScenario::Hooks::None);
BENCHMARK_CAPTURE(CachedDispatch, hooks_none, sim::DriverScenario::Hooks::None);
BENCHMARK_CAPTURE(PlainDispatch, hooks_both, sim::DriverScenario::Hooks::Both);
BENCHMARK_CAPTURE(CachedDispatch, hooks_both, sim::DriverScenario::Hooks::Both);
BENCHMARK(PlainDispatchWithHooks);

// Keeps the CPU time per iteration of each benchmark for the summary: the
// median of the repetitions when there are several, as load from other work
// on the machine only ever adds time.
class Collector : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  Collector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Iteration && medians.count(name) == 0) {
        cpuNs[name] = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        cpuNs[name] = run.GetAdjustedCPUTime();
        medians[name] = true;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> cpuNs;

 private:
  std::map<std::string, bool> medians;
};

void SummariseDispatch(const Collector& c) {
  for (const char* hooks : {"hooks_none", "hooks_both"}) {
    auto plain = c.cpuNs.find(std::string("PlainDispatch/") + hooks);
    auto cached = c.cpuNs.find(std::string("CachedDispatch/") + hooks);
    if (plain == c.cpuNs.end() || cached == c.cpuNs.end()) continue;
    const double ratio = cached->second / plain->second;
    AddRow(std::string("dispatch, ") + hooks + ": plain pointer, ns/call",
           Format(2, plain->second));
    AddRow(std::string("dispatch, ") + hooks + ": entry cache, ns/call", Format(2, cached->second));
    // With hooks bound the cached call also runs both hooks; the fair plain
    // call is the one with the hooks too (below), so this ratio has no target.
    const bool fair = std::string(hooks) == "hooks_none";
    AddRow(std::string("dispatch, ") + hooks +
               (fair ? ": cache / plain" : ": cache / plain entry alone"),
           Format(2, ratio) + "x", fair ? "<= 1.5x" : "", fair ? (ratio <= 1.5 ? 1 : 0) : -1);
  }
  auto withHooks = c.cpuNs.find("PlainDispatchWithHooks");
  auto cached = c.cpuNs.find("CachedDispatch/hooks_both");
  if (withHooks != c.cpuNs.end() && cached != c.cpuNs.end()) {
    const double ratio = cached->second / withHooks->second;
    AddRow("dispatch, hooks_both: plain pointers to entry and hooks, ns/call",
           Format(2, withHooks->second));
    AddRow("dispatch, hooks_both: cache / plain with hooks", Format(2, ratio) + "x", "<= 1.5x",
           ratio <= 1.5 ? 1 : 0);
  }
}

// ---- 2, 3. the present loop's pass ----

// A small surface with immediate pacing: a pass costs only its own work.
const char* const kSmallImageScenario = R"({"driver": {"refreshPacing": "immediate",
  "displays": [{"displayId": "0x80061001", "surfaceFormat": 92,
  "modes": [{"width": 66, "height": 4, "refresh": [90, 1], "format": 22}]}]}})";
const char* const kSmallPatternScenario = R"({"driver": {"refreshPacing": "immediate",
  "displays": [{"displayId": "0x80061001", "surfaceFormat": 92,
  "modes": [{"width": 256, "height": 16, "refresh": [90, 1], "format": 22}]}]}})";

// Paced to vblank, with every kind of stutter in use: the simulator's share of
// a pass must allocate nothing with them either.
const char* const kStutterScenario = R"({"windows": {"stalls": [{"every": 7, "us": 3000}]},
  "driver": {"lateFlips": [{"every": 5, "vblanks": 1}],
  "displays": [{"displayId": "0x80061001", "surfaceFormat": 92,
  "modes": [{"width": 256, "height": 16, "refresh": [90, 1], "format": 22, "scanout": [89, 1]}]}]},
  "gpu": {"slowSubmits": [{"every": 3, "us": 12000}]}})";

struct PassFigures {
  double nsPerPass = 0;
  double allocationsPerPass = 0;
  std::uint64_t frames = 0;
};

// Two runs of different virtual durations: their difference is the passes
// alone, the setup and teardown cancel out. The best of a few pairs, as other
// work on the machine only ever adds time.
PassFigures MeasurePasses(const sim::Scenario& scenario, const std::vector<std::string>& extra) {
  auto args = [&](const char* duration) {
    std::vector<std::string> a = {"dmcheck", "--no-force-dsc", duration, "--mode", "0"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  RunProgram(scenario, sim::TimeMode::Virtual, args("0.1"));  // one-time process setup
  PassFigures best;
  best.nsPerPass = 1e300;
  for (int i = 0; i < 5; ++i) {
    const RunResult shortRun = RunProgram(scenario, sim::TimeMode::Virtual, args("1"));
    const RunResult longRun = RunProgram(scenario, sim::TimeMode::Virtual, args("11"));
    const double passes = static_cast<double>(longRun.frames - shortRun.frames);
    const double ns = (longRun.cpu - shortRun.cpu) * 1e9 / passes;
    const double allocs =
        (static_cast<double>(longRun.allocations) - static_cast<double>(shortRun.allocations)) /
        passes;
    if (ns < best.nsPerPass) {
      best.nsPerPass = ns;
      best.frames = longRun.frames - shortRun.frames;
    }
    best.allocationsPerPass = std::max(best.allocationsPerPass, allocs);
  }
  return best;
}

void MeasureLoop() {
  const std::string image = std::string(SOURCE_ROOT) + "/tests/system/fixtures/pattern-66x4.raw";
  const PassFigures still = MeasurePasses(ScenarioFrom(kSmallImageScenario), {"--image", image});
  AddRow("pass, static image, 66x4, ns/pass (CPU)", Format(0, still.nsPerPass));
  AddRow("pass, static image, heap allocations/pass", Format(4, still.allocationsPerPass), "0",
         still.allocationsPerPass == 0 ? 1 : 0);
  const PassFigures loaded =
      MeasurePasses(ScenarioFrom(kSmallPatternScenario), {"--timing", "--gpu-load-ms", "0.01"});
  AddRow("pass, timestamps and 909 copies (--gpu-load-ms 0.01), ns/pass (CPU)",
         Format(0, loaded.nsPerPass));
  AddRow("pass, timestamps and load, heap allocations/pass", Format(4, loaded.allocationsPerPass),
         "0", loaded.allocationsPerPass == 0 ? 1 : 0);
  const PassFigures drawn = MeasurePasses(ScenarioFrom(kSmallPatternScenario), {});
  AddRow("pass, test pattern, 256x16, ns/pass (CPU)", Format(0, drawn.nsPerPass));
  AddRow("pass, test pattern, heap allocations/pass", Format(4, drawn.allocationsPerPass), "0",
         drawn.allocationsPerPass == 0 ? 1 : 0);
  const PassFigures stutter = MeasurePasses(ScenarioFrom(kStutterScenario), {});
  AddRow("pass, stutter keys in use, heap allocations/pass", Format(4, stutter.allocationsPerPass),
         "0", stutter.allocationsPerPass == 0 ? 1 : 0);
}

// ---- 3b. the pass with frame pacing measured (--timing, --csv) ----

// The static-image pass, the cheapest there is, so that what measuring adds
// shows: measuring off, --timing, and --timing --csv, in rounds that take
// each in turn, the best of each kept.
void MeasurePacingCost() {
  const sim::Scenario scenario = ScenarioFrom(kSmallImageScenario);
  const std::string image = std::string(SOURCE_ROOT) + "/tests/system/fixtures/pattern-66x4.raw";
  char csv[] = "/tmp/dmcheck-bench-frames-XXXXXX";
  const int fd = mkstemp(csv);
  if (fd < 0) {
    std::perror("bench: mkstemp");
    std::exit(1);
  }
  close(fd);
  const std::vector<std::vector<std::string>> extras = {
      {"--image", image},
      {"--image", image, "--timing"},
      {"--image", image, "--timing", "--csv", csv}};
  auto args = [&](const char* duration, const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"dmcheck", "--no-force-dsc", duration, "--mode", "0"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  for (const auto& extra : extras) RunProgram(scenario, sim::TimeMode::Virtual, args("0.1", extra));
  PassFigures best[3];
  for (PassFigures& b : best) b.nsPerPass = 1e300;
  for (int round = 0; round < 5; ++round) {
    for (std::size_t m = 0; m < extras.size(); ++m) {
      const RunResult shortRun = RunProgram(scenario, sim::TimeMode::Virtual, args("1", extras[m]));
      const RunResult longRun = RunProgram(scenario, sim::TimeMode::Virtual, args("11", extras[m]));
      const double passes = static_cast<double>(longRun.frames - shortRun.frames);
      const double ns = (longRun.cpu - shortRun.cpu) * 1e9 / passes;
      const double allocs =
          (static_cast<double>(longRun.allocations) - static_cast<double>(shortRun.allocations)) /
          passes;
      if (ns < best[m].nsPerPass) {
        best[m].nsPerPass = ns;
        best[m].frames = longRun.frames - shortRun.frames;
      }
      best[m].allocationsPerPass = std::max(best[m].allocationsPerPass, allocs);
    }
  }
  std::remove(csv);
  const double off = best[0].nsPerPass;
  const double timing = best[1].nsPerPass - off;
  const double logged = best[2].nsPerPass - off;
  AddRow("pass, static image, measuring off, ns/pass (CPU)", Format(0, off));
  AddRow("pass, --timing, ns/pass (CPU)", Format(0, best[1].nsPerPass));
  AddRow("pass, --timing --csv, ns/pass (CPU)", Format(0, best[2].nsPerPass));
  AddRow("pass, --timing: added ns/pass", Format(0, timing), "<= 300", timing <= 300 ? 1 : 0);
  AddRow("pass, --timing --csv: added ns/pass", Format(0, logged), "<= 1000",
         logged <= 1000 ? 1 : 0);
  AddRow("pass, --timing --csv, heap allocations/pass", Format(4, best[2].allocationsPerPass), "0",
         best[2].allocationsPerPass == 0 ? 1 : 0);
}

// ---- 4. a full-size virtual run against the bandwidth bound ----

// Bytes per second that memset writes into two buffers of the surface's size
// in turn, the working set of the run's two surfaces.
double MemsetBandwidth(std::size_t bytes) {
  std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(bytes, 1),
                                          std::vector<std::uint8_t>(bytes, 1)};
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const int count = 40;
    const double t0 = CpuSeconds();
    for (int i = 0; i < count; ++i) {
      std::memset(buffers[i & 1].data(), i & 0xFF, bytes);
      benchmark::ClobberMemory();
    }
    best = std::min(best, (CpuSeconds() - t0) / count);
  }
  benchmark::DoNotOptimize(buffers[0].data());
  benchmark::DoNotOptimize(buffers[1].data());
  return static_cast<double>(bytes) / best;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

const std::vector<std::string> kFullRun = {"dmcheck", "--force-dsc", "15", "--mode", "0"};

sim::MachineOptions PaintingEagerly() {
  sim::MachineOptions options;
  options.paintEagerly = true;
  return options;
}

// Several runs, painting every frame (dmsim --paint-eagerly), their median
// against the bound: one run on a machine that others load can lose a tenth
// of its speed to them. Returns the median CPU seconds.
double MeasureFullRun() {
  constexpr std::uint64_t kWidth = 2160, kHeight = 1200, kBytesPerPixel = 4;
  constexpr int kRuns = 5;
  std::vector<double> cpu, wall;
  std::uint64_t frames = 0;
  for (int i = 0; i < kRuns; ++i) {
    const RunResult run =
        RunProgram(sim::DefaultScenario(), sim::TimeMode::Virtual, kFullRun, PaintingEagerly());
    if (i > 0 && run.frames != frames) {
      std::fprintf(stderr, "bench: virtual runs of one length presented %llu and %llu frames\n",
                   static_cast<unsigned long long>(frames),
                   static_cast<unsigned long long>(run.frames));
      std::exit(1);
    }
    frames = run.frames;
    cpu.push_back(run.cpu);
    wall.push_back(run.wall);
  }
  // The two halves cover the surface once; the two bars add 2 x 64 x H.
  const double bytesPerFrame =
      static_cast<double>((kWidth * kHeight + 2 * 64 * kHeight) * kBytesPerPixel);
  const double bandwidth = MemsetBandwidth(kWidth * kHeight * kBytesPerPixel);
  const double bound = bytesPerFrame * static_cast<double>(frames) / bandwidth;
  const double ratio = Median(cpu) / bound;
  const auto [lowest, highest] = std::minmax_element(cpu.begin(), cpu.end());
  AddRow("15 s virtual run, 90 Hz, 2160x1200: frames", Format(0, double(frames)), "1350",
         frames == 1350 ? 1 : 0);
  AddRow("15 s virtual run, painting eagerly: wall s, median of 5", Format(3, Median(wall)));
  AddRow("15 s virtual run, painting eagerly: CPU s, median of 5", Format(3, Median(cpu)));
  AddRow("memset bandwidth, GB/s", Format(2, bandwidth / 1e9));
  AddRow("memset bound for the run's clears, s", Format(3, bound));
  AddRow("15 s virtual run, painting eagerly: CPU / bound, median of 5", Format(2, ratio) + "x",
         "<= 1.5x", ratio <= 1.5 ? 1 : 0);
  AddRow("15 s virtual run, painting eagerly: CPU / bound, lowest to highest",
         Format(2, *lowest / bound) + "x to " + Format(2, *highest / bound) + "x");
  AddRow("15 s virtual run, painting eagerly: wall / bound, median of 5",
         Format(2, Median(wall) / bound) + "x");
  return Median(cpu);
}

// ---- 4a. painting only what is read ----

// The same run painting only what is read (dmsim's default), against the
// eager one; an hour of it; a sweep; and the run with captures, which paint
// the frames they read.
void MeasureLazyRuns(double eagerCpu) {
  std::vector<double> cpu;
  for (int i = 0; i < 5; ++i) {
    cpu.push_back(RunProgram(sim::DefaultScenario(), sim::TimeMode::Virtual, kFullRun).cpu);
  }
  const double lazy = Median(cpu);
  AddRow("15 s virtual run, 90 Hz: CPU s, median of 5", Format(4, lazy), "<= 0.030",
         lazy <= 0.030 ? 1 : 0);
  const double gain = eagerCpu / lazy;
  AddRow("15 s virtual run: painting eagerly / as read, CPU", Format(1, gain) + "x", ">= 15x",
         gain >= 15 ? 1 : 0);

  const RunResult hour = RunProgram(sim::DefaultScenario(), sim::TimeMode::Virtual,
                                    {"dmcheck", "--force-dsc", "3600", "--mode", "0"});
  AddRow("1 h virtual run, 90 Hz: frames", Format(0, double(hour.frames)), "324000",
         hour.frames == 324000 ? 1 : 0);
  AddRow("1 h virtual run, 90 Hz: CPU s", Format(3, hour.cpu), "<= 5", hour.cpu <= 5 ? 1 : 0);

  const sim::Scenario dscLink =
      ScenarioFrom(ReadText(std::string(SOURCE_ROOT) + "/scenarios/dsc-link.json"));
  const std::vector<std::string> sweep = {"dmcheck", "x", "15", "--sweep", "--dsc", "off,1.2:8:10"};
  std::vector<double> sweepCpu;
  int presented = 0;
  for (int i = 0; i < 3; ++i) {
    const RunResult run = RunProgram(dscLink, sim::TimeMode::Virtual, sweep);
    sweepCpu.push_back(run.cpu);
    presented = run.results;
  }
  // The link refuses the three fastest modes uncompressed: five cases present.
  AddRow("sweep of dsc-link.json: cases that presented", Format(0, presented), "5",
         presented == 5 ? 1 : 0);
  const double eagerSweep =
      RunProgram(dscLink, sim::TimeMode::Virtual, sweep, PaintingEagerly()).cpu;
  AddRow("sweep of dsc-link.json, 4 modes x 2 DSC settings, 15 s each: CPU s, median of 3",
         Format(3, Median(sweepCpu)));
  AddRow("the same sweep painting eagerly: CPU s, one run", Format(3, eagerSweep));

  char dir[] = "/tmp/dmcheck-bench-capture-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("bench: mkdtemp");
    std::exit(1);
  }
  sim::MachineOptions capturing;
  capturing.captureDir = dir;
  capturing.captureFrames = {0, 1, 2, 3, 4, 150, 300, 600, 900, 1349};
  std::vector<double> captureCpu;
  for (int i = 0; i < 3; ++i) {
    captureCpu.push_back(
        RunProgram(sim::DefaultScenario(), sim::TimeMode::Virtual, kFullRun, capturing).cpu);
  }
  std::filesystem::remove_all(dir);
  AddRow("15 s virtual run capturing ten frames: CPU s, median of 3",
         Format(3, Median(captureCpu)));
}

// ---- 4b. a loaded run against an idle one ----

// The load's copies are charged, not repeated: a 15 s run with 8 ms of copies
// a frame costs about what the same run without them does, both painting
// every frame. The two kinds alternate, so that other work on the machine
// weighs on both alike. Painting only what is read, a pass costs about a
// microsecond, and what the load adds to it (the program's GPU time
// measurement, its copy calls) is given per frame, without a target.
void MeasureGpuLoadRun() {
  constexpr int kRuns = 5;
  const std::vector<std::string> idleArgs = kFullRun;
  std::vector<std::string> loadedArgs = kFullRun;
  loadedArgs.insert(loadedArgs.end(), {"--gpu-load-ms", "8"});
  std::vector<double> idle, loaded, idleAsRead, loadedAsRead;
  std::uint64_t frames = 0;
  for (int i = 0; i < kRuns; ++i) {
    const sim::Scenario scenario = sim::DefaultScenario();
    idle.push_back(RunProgram(scenario, sim::TimeMode::Virtual, idleArgs, PaintingEagerly()).cpu);
    loaded.push_back(
        RunProgram(scenario, sim::TimeMode::Virtual, loadedArgs, PaintingEagerly()).cpu);
    idleAsRead.push_back(RunProgram(scenario, sim::TimeMode::Virtual, idleArgs).cpu);
    const RunResult run = RunProgram(scenario, sim::TimeMode::Virtual, loadedArgs);
    loadedAsRead.push_back(run.cpu);
    frames = run.frames;
  }
  const double ratio = Median(loaded) / Median(idle);
  AddRow("15 s virtual run painting eagerly, --gpu-load-ms 8: CPU s, median of 5",
         Format(3, Median(loaded)));
  AddRow("15 s virtual run painting eagerly, --gpu-load-ms 8: CPU / without, medians of 5",
         Format(2, ratio) + "x", "<= 1.2x", ratio <= 1.2 ? 1 : 0);
  AddRow("15 s virtual run, --gpu-load-ms 8: CPU s, median of 5", Format(4, Median(loadedAsRead)));
  AddRow("15 s virtual run, --gpu-load-ms 8: CPU / without, medians of 5",
         Format(2, Median(loadedAsRead) / Median(idleAsRead)) + "x");
  AddRow(
      "15 s virtual run, --gpu-load-ms 8: CPU added per frame, us",
      Format(2, (Median(loadedAsRead) - Median(idleAsRead)) * 1e6 / static_cast<double>(frames)));
}

// ---- 4c. a sweep against single runs ----

// A sweep of N cases against N single runs of the same cases, in virtual
// time: between cases the sweep only releases and creates, so it costs no
// more CPU than the single runs (which each also load the driver and
// discover). Medians of three.
void MeasureSweepCost() {
  constexpr int kCases = 8;
  constexpr int kRepeats = 3;
  std::vector<std::string> settings;
  for (int slices : {1, 2, 4, 8}) {
    for (int bits : {8, 10})
      settings.push_back("1.2:" + std::to_string(slices) + ":" + std::to_string(bits));
  }
  std::string list;
  for (const std::string& setting : settings) list += (list.empty() ? "" : ",") + setting;
  std::vector<double> sweepCpu, singlesCpu;
  for (int r = 0; r < kRepeats; ++r) {
    sweepCpu.push_back(RunProgram(sim::DefaultScenario(), sim::TimeMode::Virtual,
                                  {"dmcheck", "x", "1", "--modes", "0", "--dsc", list})
                           .cpu);
    double singles = 0;
    for (int c = 0; c < kCases; ++c) {
      singles += RunProgram(sim::DefaultScenario(), sim::TimeMode::Virtual,
                            {"dmcheck", "x", "1", "--mode", "0", "--dsc", settings[c]})
                     .cpu;
    }
    singlesCpu.push_back(singles);
  }
  const double ratio = Median(sweepCpu) / Median(singlesCpu);
  AddRow("sweep of 8 cases, 1 s each, virtual: CPU s, median of 3", Format(3, Median(sweepCpu)));
  AddRow("8 single runs of the same cases: CPU s, median of 3", Format(3, Median(singlesCpu)));
  AddRow("sweep / single runs, CPU", Format(2, ratio) + "x", "<= 1.0x (noise aside)",
         ratio <= 1.05 ? 1 : 0);
}

// A sweep of three cases with a PNG of a full-size mode (2880x1600, 18 MB of
// pixels): the picture is decoded once, at the pre-check, and each case
// uploads the same copy; against one single run, which decodes it once too.
// Medians of three.
void MeasurePngSweep() {
  constexpr int kRepeats = 3;
  const std::string path = "/tmp/dmcheck-bench-" + std::to_string(getpid()) + ".png";
  fixture::PngSpec spec;
  spec.width = 2880;
  spec.height = 1600;
  spec.colorType = PNG_COLOR_TYPE_RGB;
  spec.samples.resize(std::size_t{spec.width} * spec.height * 3);
  for (std::size_t i = 0; i < spec.samples.size(); ++i) spec.samples[i] = (i * 7) & 0xFF;
  if (!fixture::WritePng(path, spec)) {
    std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  const sim::Scenario scenario = ScenarioFrom(R"({"driver": {"refreshPacing": "immediate",
      "displays": [{"modes": [
        {"width": 2880, "height": 1600, "refresh": [90, 1], "format": 22},
        {"width": 2880, "height": 1600, "refresh": [72, 1], "format": 22},
        {"width": 2880, "height": 1600, "refresh": [60, 1], "format": 22}]}]}})");
  std::vector<double> sweepCpu, singleCpu;
  std::uint64_t decodes = 0;
  for (int r = 0; r < kRepeats; ++r) {
    sweepCpu.push_back(
        RunProgram(scenario, sim::TimeMode::Virtual,
                   {"dmcheck", "x", "0.05", "--sweep", "--no-force-dsc", "--image", path})
            .cpu);
    decodes = fixture::Machine().imaging().Calls("IWICImagingFactory::CreateDecoderFromFilename");
    singleCpu.push_back(
        RunProgram(scenario, sim::TimeMode::Virtual,
                   {"dmcheck", "x", "0.05", "--mode", "0", "--no-force-dsc", "--image", path})
            .cpu);
  }
  std::remove(path.c_str());
  AddRow("sweep of 3 cases, 2880x1600 PNG: decodes", Format(0, double(decodes)), "1",
         decodes == 1 ? 1 : 0);
  AddRow("sweep of 3 cases, 2880x1600 PNG, 50 ms each: CPU s, median of 3",
         Format(3, Median(sweepCpu)));
  AddRow("one run of the same PNG, 50 ms: CPU s, median of 3", Format(3, Median(singleCpu)));
}

// ---- 5. real-time pacing ----

// The frame rate the host's own scheduler allows at 90 Hz: the loop sleeps
// until a vblank, and a wake-up that overshoots by more than what is left of
// the frame after its work makes the next present miss one vblank or more.
// Measured with the same absolute sleeps the simulated clock uses.
double HostAllowedFps(double* p99OvershootMs) {
  constexpr double kPeriodNs = 1e9 / 90.0;
  constexpr double kWorkNs = 300e3;  // the default scenario's GPU time a frame
  constexpr int kSamples = 300;
  std::vector<double> overshoots;
  double vblanks = 0;
  for (int i = 0; i < kSamples; ++i) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t until = std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec +
                               static_cast<std::int64_t>(kPeriodNs - kWorkNs);
    const timespec deadline = {static_cast<time_t>(until / 1000000000),
                               static_cast<long>(until % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double late =
        static_cast<double>(std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec - until);
    overshoots.push_back(late);
    vblanks += 1 + std::floor((late + kWorkNs) / kPeriodNs);
  }
  std::sort(overshoots.begin(), overshoots.end());
  *p99OvershootMs = overshoots[overshoots.size() * 99 / 100] / 1e6;
  return 90.0 * kSamples / vblanks;
}

void MeasureRealTime() {
  double p99 = 0;
  const double hostFps = HostAllowedFps(&p99);
  const RunResult run = RunProgram(sim::DefaultScenario(), sim::TimeMode::Real,
                                   {"dmcheck", "--force-dsc", "10", "--mode", "0"});
  const double error = std::fabs(run.fps - 90.0) / 90.0;
  const double hostError = std::fabs(hostFps - 90.0) / 90.0;
  AddRow("host sleep overshoot, p99, ms", Format(2, p99));
  AddRow("host alone at 90 Hz: fps", Format(2, hostFps));
  AddRow("10 s real-time run, 90 Hz: fps", Format(2, run.fps));
  AddRow("10 s real-time run: |fps - 90| / 90", Format(3, error * 100) + " %", "<= 0.5 %",
         error <= 0.005 ? 1 : 0);
  // A host whose scheduler alone misses the target says nothing about dmsim.
  if (error > 0.005 && hostError > 0.005) Rows().back().verdict = "host too noisy";
}

void PrintRows() {
  std::size_t w0 = 6, w1 = 5, w2 = 6;
  for (const Row& r : Rows()) {
    w0 = std::max(w0, r.name.size());
    w1 = std::max(w1, r.value.size());
    w2 = std::max(w2, r.target.size());
  }
  std::printf("\n%-*s  %*s  %-*s  %s\n", int(w0), "figure", int(w1), "value", int(w2), "target",
              "");
  for (const Row& r : Rows()) {
    std::printf("%-*s  %*s  %-*s  %s\n", int(w0), r.name.c_str(), int(w1), r.value.c_str(), int(w2),
                r.target.c_str(), r.verdict.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The counter must see operator new, or the allocation figures mean nothing.
  const std::uint64_t before = bench::AllocationCount();
  void* probe = ::operator new(16);
  benchmark::DoNotOptimize(probe);
  ::operator delete(probe);
  if (bench::AllocationCount() == before) {
    std::fprintf(stderr, "bench: the allocation counter does not see operator new\n");
    return 1;
  }
  bool realTime = true;
  bool runs = true;
  bool fullRunOnly = false;
  bool sweepOnly = false;
  bool imageOnly = false;
  bool paintOnly = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-real-time") == 0) {
      realTime = false;
    } else if (std::strcmp(argv[i], "--dispatch-only") == 0) {
      runs = false;
    } else if (std::strcmp(argv[i], "--full-run-only") == 0) {
      fullRunOnly = true;
    } else if (std::strcmp(argv[i], "--sweep-only") == 0) {
      sweepOnly = true;
    } else if (std::strcmp(argv[i], "--image-only") == 0) {
      imageOnly = true;
    } else if (std::strcmp(argv[i], "--paint-only") == 0) {
      paintOnly = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (fullRunOnly || sweepOnly || imageOnly || paintOnly) {
    if (fullRunOnly || paintOnly) {
      const double eager = MeasureFullRun();
      if (paintOnly) {
        MeasureLazyRuns(eager);
        MeasureGpuLoadRun();
      }
    }
    if (sweepOnly) MeasureSweepCost();
    if (imageOnly) MeasurePngSweep();
    PrintRows();
    return 0;
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  SummariseDispatch(collector);
  if (runs) {
    MeasureLoop();
    MeasurePacingCost();
    MeasureLazyRuns(MeasureFullRun());
    MeasureGpuLoadRun();
    MeasureSweepCost();
    MeasurePngSweep();
    if (realTime) MeasureRealTime();
  }
  PrintRows();
  return 0;
}
