// Runs one Wine test: its rows (wine_cases.cpp) in order, in one fresh copy
// of the template prefix. For each row it plants the test driver and its
// nvapi64.json, writes the row's files, has wine-run.sh start the program
// under Wine, splits Wine's log lines from the program's standard error, runs
// dmsim on the same set-up when the row says so, and checks what the row
// wants. On failure it prints what helps to see why: the first lines of
// standard error, Wine's debugger report when the program faulted, the test
// driver's last log lines and xvfb-run's output.
//
// Usage: wine_case TEST       runs wine.TEST; exit 0 passed, 1 failed, 2 usage
//        wine_case --list     prints a line a test: NAME TIMEOUT LABELS FIXTURE
//                             WHOLE (labels joined by commas; FIXTURE: one it
//                             sets up, or -; WHOLE: 1 when it runs dmcheck.exe
//                             to its end)
// Environment: DMCHECK_WIN_DIR (the Windows build), WINE_TEMPLATE (the
// template prefix), WINE_WORK (scratch: a directory per test).
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "../support/dmsim_process.h"
#include "../support/png_writer.h"
#include "../support/text_diff.h"
#include "wine_case.h"

namespace wine {

namespace {

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs wine-run.sh COMMAND ARGS... for the test's WORK; true when it did it.
bool Helper(const fs::path& work, std::vector<std::string> args) {
  std::vector<std::string> words = {
      WINE_BASH, (GetPaths().source / "tests/wine/wine-run.sh").string(), work.string()};
  words.insert(words.end(), args.begin(), args.end());
  dmsim::Options options;
  options.out = dmsim::Sink::Inherit;
  options.err = dmsim::Sink::Inherit;
  options.cwd = "";
  return dmsim::RunProgram(words, options).exitCode == 0;
}

fs::path ProgramPath(Program program) {
  const fs::path& windows = GetPaths().windows;
  switch (program) {
    case Program::Dmcheck:
      return windows / "dmcheck.exe";
    case Program::Conformance:
      return windows / "tests/conformance/conformance.exe";
    case Program::DriverCases:
      return windows / "tests/driver_cases/run_cases_win.exe";
  }
  return {};
}

fs::path JsonPath(const std::string& json) {
  if (json.rfind("scenarios/", 0) == 0) return GetPaths().Scenarios() / json.substr(10);
  if (fs::path(json).is_absolute()) return json;
  return GetPaths().Cases() / json;
}

void PlantDriver(const fs::path& dir, const std::string& json) {
  fs::copy_file(GetPaths().windows / "tools/testdriver/nvapi64.dll", dir / "nvapi64.dll",
                fs::copy_options::overwrite_existing);
  fs::remove(dir / "nvapi64.json");
  fs::remove(dir / "nvapi64.log");
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("nvapi64-frame-", 0) == 0) fs::remove(entry);
  }
  if (!json.empty()) fs::copy_file(JsonPath(json), dir / "nvapi64.json");
}

// A raw BGRX image: a byte pattern whose period (251) is prime, so that a row
// landing at the wrong place or a pitch mistake shows.
std::string FileBytes(const File& file) {
  if (file.width == 0) return std::string(static_cast<std::size_t>(file.zeros), '\0');
  std::string bytes(static_cast<std::size_t>(file.width) * file.height * 4, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// The same pattern as a PNG of the row's kind.
fixture::PngSpec PngOf(const File& file) {
  const std::string bytes = FileBytes(file);
  fixture::PngSpec spec;
  spec.width = static_cast<std::uint32_t>(file.width);
  spec.height = static_cast<std::uint32_t>(file.height);
  const bool wide = file.png == "rgb16";
  spec.colorType = wide ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
  spec.bitDepth = wide ? 16 : 8;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]));
    if (!wide) {
      spec.samples.push_back(v);
    } else if (i % 4 != 3) {
      spec.samples.push_back(static_cast<std::uint16_t>(v * 0x101));
    }
  }
  return spec;
}

// The program's text as the Windows C run-time writes it: "\r\n" line ends
// (lines: each ends in "\n", or the last one in nothing).
std::string Crlf(const std::string& lines) {
  std::string text;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) text += line + "\r\n";
  return text;
}

// Carriage returns shown, for diffs of text that must have them.
std::string Visible(const std::string& text) {
  return std::regex_replace(text, std::regex("\r"), "^M");
}

void Same(Failures& failures, const std::string& what, const std::string& want,
          const std::string& got, const char* whose) {
  if (want == got) return;
  failures.Fail(what + " differs" + whose + ":\n" + systest::Diff(Visible(want), Visible(got)));
}

// dmsim's run of the row's set-up and arguments, in run.simDir, compared.
void CompareWithDmsim(const Row& row, const std::string& json, Run& run, Failures& failures) {
  std::vector<std::string> args;
  if (!json.empty()) args = {"--scenario", JsonPath(json).string()};
  args.insert(args.end(), {"--trace", "trace.jsonl"});
  if (row.captureLikeDmsim) {
    args.insert(args.end(), {"--capture", "capture", "--capture-frames", row.captureFrames});
  }
  args.push_back("--");
  args.insert(args.end(), row.args.begin(), row.args.end());
  dmsim::Options options;
  options.dir = run.simDir;
  options.cwd = run.simDir.string();
  const dmsim::Result sim = dmsim::Run(args, options);
  if (!sim.failure.empty()) failures.Fail("dmsim: " + sim.failure);
  if (run.ExitText() != std::to_string(sim.exitCode)) {
    failures.Fail("exit code " + run.ExitText() + ", dmsim's " + std::to_string(sim.exitCode));
  }
  const char* whose = " from dmsim's (dmsim's, Wine's)";
  Same(failures, "stdout", MaskRealTime(sim.out), MaskRealTime(run.out), whose);
  Same(failures, "stderr", sim.err, WithoutCr(run.programErr), whose);
  Same(failures, "driver calls", SimDriverCalls(run.simDir / "trace.jsonl"),
       WineDriverCalls(run.Text(Where::DriverLog)), whose);
}

void SetEnv(const char* name, const std::string& value) {
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
}

// One run of a row (json: the row's, or the scenario eachScenario picked).
void RunRow(const Row& row, const std::string& json, Run& run, Failures& failures) {
  if (!row.windows.empty() && !Helper(run.work, {"winecfg", row.windows})) {
    failures.Fail("winecfg /v " + row.windows);
  }
  if (row.faultingService &&
      !Helper(run.work,
              {"faulting-service",
               (GetPaths().source / "tests/wine/fixtures/faulting_service.c").string()})) {
    failures.Fail("cannot build or register the faulting service");
  }
  switch (row.driver) {
    case DriverAt::System32:
      PlantDriver(run.sys32, json);
      break;
    case DriverAt::AppAndCwd:
      PlantDriver(run.app, json);
      PlantDriver(run.cwd, json);
      break;
    case DriverAt::App:
      PlantDriver(run.app, json);
      break;
    case DriverAt::None:
      break;
  }
  fs::create_directories(run.work / "files");
  for (const File& file : row.files) {
    const fs::path path = run.work / "files" / file.name;
    if (file.png.empty()) {
      WriteFile(path, FileBytes(file));
    } else if (!fixture::WritePng(path.string(), PngOf(file))) {
      failures.Fail("cannot write " + path.string());
    } else if (file.cut) {
      fs::resize_file(path, fs::file_size(path) / 2);
    }
  }
  for (const std::string& dir : row.cwdDirs) fs::create_directories(run.cwd / dir);
  run.simDir = run.work / "sim";
  if (row.likeDmsim) {
    fs::create_directories(run.simDir);
    for (const auto& entry : fs::directory_iterator(run.work / "files")) {
      for (const fs::path& to : {run.cwd, run.simDir}) {
        fs::copy_file(entry, to / entry.path().filename(), fs::copy_options::overwrite_existing);
      }
    }
  }
  SetEnv("NVAPI64_CAPTURE_FRAMES", row.captureFrames);
  SetEnv("VKD3D_DEBUG", row.vkd3dTrace ? "trace" : "");

  std::vector<std::string> exe = {"exe", (run.app / ProgramPath(row.program).filename()).string(),
                                  row.channels};
  if (!row.consoleEvent.empty()) {
    if (!Helper(run.work, {"console-event",
                           (GetPaths().source / "tests/wine/fixtures/console_event.c").string()})) {
      failures.Fail("cannot build the console event sender");
    }
    // The sender starts the program from its own directory, app/.
    exe = {"exe", (run.app / "console_event.exe").string(), row.channels, row.consoleEvent,
           ProgramPath(row.program).filename().string()};
  }
  exe.insert(exe.end(), row.args.begin(), row.args.end());
  Helper(run.work, exe);
  const std::string rc = ReadFile(run.work / "rc");
  run.ran = !rc.empty();
  run.exitCode = run.ran ? std::atoi(rc.c_str()) : -1;
  run.out = ReadFile(run.work / "stdout");
  run.err = ReadFile(run.work / "stderr");
  SplitStderr(run);
  if (row.program != Program::Dmcheck) std::cout << run.out;

  if (row.likeDmsim) CompareWithDmsim(row, json, run, failures);
  if (row.exit == kNonZero) {
    if (run.ExitText() == "0") failures.Fail("exit code 0");
  } else if (row.exit && run.ExitText() != std::to_string(*row.exit)) {
    failures.Fail("exit code " + run.ExitText() + ", want " + std::to_string(*row.exit));
  }
  if (row.out) Same(failures, "stdout", Crlf(*row.out), run.out, " (want, got)");
  if (row.outMasked) {
    Same(failures, "stdout", MaskRealTime(*row.outMasked), MaskRealTime(run.out), " (want, got)");
  }
  if (row.err) Same(failures, "stderr", Crlf(*row.err), run.programErr, " (want, got)");
  for (const Check& check : row.checks) check(run, failures);
}

// The shipped scenarios a row with eachScenario runs, after checking that
// every scenario left out is shipped.
std::vector<std::string> EachScenario(Failures& failures) {
  const fs::path dir = GetPaths().Scenarios();
  for (const LeftOut& left : kFidelityLeftOut) {
    if (!fs::exists(dir / left.scenario))
      failures.Fail("left out, but not shipped: " + left.scenario);
  }
  std::vector<fs::path> scenarios;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".json") scenarios.push_back(entry.path());
  }
  std::sort(scenarios.begin(), scenarios.end());
  std::vector<std::string> ran;
  for (const fs::path& scenario : scenarios) {
    const std::string name = scenario.filename().string();
    const auto left = std::find_if(kFidelityLeftOut.begin(), kFidelityLeftOut.end(),
                                   [&](const LeftOut& l) { return l.scenario == name; });
    if (left != kFidelityLeftOut.end()) {
      std::cout << "-- " << name << ": left out (" << left->why << ")\n";
    } else {
      ran.push_back(scenario.string());
    }
  }
  if (ran.empty()) failures.Fail("no scenario ran");
  return ran;
}

std::string TemplateRegistry() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(GetPaths().templateDir)) {
    if (entry.path().extension() == ".reg") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::string text;
  for (const fs::path& file : files) text += ReadFile(file);
  return text;
}

std::string Tail(const std::string& text, std::size_t n) {
  const std::vector<std::string> lines = systest::Lines(text);
  std::string tail;
  for (std::size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) {
    tail += lines[i] + "\n";
  }
  return tail;
}

std::string Head(const std::string& text, std::size_t n) {
  const std::vector<std::string> lines = systest::Lines(text);
  std::string head;
  for (std::size_t i = 0; i < lines.size() && i < n; ++i) head += lines[i] + "\n";
  return head;
}

// What the prefix's own services printed of a fault: Wine's, not the
// program's, so it does not fail the test, but it is not hidden either.
void ServicesNote(const Run& run) {
  const std::vector<std::string> lines = systest::Lines(ReadFile(run.work / "services.log"));
  std::string note;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("Unhandled") == std::string::npos) continue;
    for (std::size_t k = i; k < lines.size() && k <= i + 3; ++k) note += lines[k] + "\n";
  }
  if (note.empty()) return;
  std::cerr << "--- note: a Wine service process faulted (not the program); from services.log:\n"
            << Head(note, 40);
}

// A fault of the program's process, told whole: Wine's line on standard
// error, its debugger's register dump, backtrace and modules (on standard
// output), and the last lines of the test driver's log, which say what the
// driver was doing.
void CrashReport(const Run& run) {
  std::cerr << "--- stderr (first lines):\n" << Head(run.err, 20);
  if (run.err.find("Unhandled") != std::string::npos ||
      run.out.find("Unhandled") != std::string::npos) {
    std::cerr << "--- the program faulted:\n";
    for (const std::string& line : systest::Lines(run.err)) {
      if (line.find("Unhandled") != std::string::npos) std::cerr << line << "\n";
    }
    const std::size_t at = run.out.find("Unhandled exception");
    if (at != std::string::npos && (at == 0 || run.out[at - 1] == '\n')) {
      std::cerr << Head(run.out.substr(at), 120);
    }
  }
  for (const fs::path& log : {run.sys32 / "nvapi64.log", run.app / "nvapi64.log"}) {
    const std::string text = ReadFile(log);
    if (!text.empty()) std::cerr << "--- last lines of " << log.string() << ":\n" << Tail(text, 15);
  }
  std::cerr << "--- xvfb-run:\n" << ReadFile(run.work / "xvfb.log");
}

int RunTest(const std::string& test) {
  std::vector<const Row*> rows;
  for (const Row& row : Rows()) {
    if (row.test == test) rows.push_back(&row);
  }
  if (rows.empty()) {
    std::cerr << "unknown case " << test << "\n";
    return 2;
  }
  Run run;
  run.work = GetPaths().workRoot / test;
  run.sys32 = run.work / "prefix/drive_c/windows/system32";
  run.app = run.work / "app";
  run.cwd = run.work / "cwd";
  Failures failures(test);
  const std::string before = TemplateRegistry();
  std::vector<std::string> programs;
  for (const Row* row : rows) {
    const std::string path = ProgramPath(row->program).string();
    if (std::find(programs.begin(), programs.end(), path) == programs.end()) {
      programs.push_back(path);
    }
  }
  if (std::find(programs.begin(), programs.end(), ProgramPath(Program::Dmcheck).string()) ==
      programs.end()) {
    programs.push_back(ProgramPath(Program::Dmcheck).string());
  }
  programs.insert(programs.begin(), {"prefix", GetPaths().templateDir.string()});
  if (!Helper(run.work, programs)) {
    std::cerr << test << ": cannot copy the template prefix to " << run.work.string() << "\n";
    return 1;
  }
  for (const Row* row : rows) {
    if (rows.size() > 1) {
      std::cout << "-- " << row->why << "\n";
      failures.SetContext(row->why);
    }
    if (!row->eachScenario) {
      RunRow(*row, row->json, run, failures);
      continue;
    }
    for (const std::string& scenario : EachScenario(failures)) {
      const std::string name = fs::path(scenario).filename().string();
      std::cout << "-- " << name << "\n" << std::flush;
      failures.SetContext(name);
      RunRow(*row, scenario, run, failures);
    }
    failures.SetContext("");
  }
  failures.SetContext("");
  // The copy must not write through to the template that other tests share.
  if (TemplateRegistry() != before) failures.Fail("the template prefix changed");
  ServicesNote(run);
  if (failures.count() != 0) {
    CrashReport(run);
    std::cerr << test << ": " << failures.count() << " check(s) failed; files in "
              << run.work.string() << "\n";
    return 1;
  }
  std::cout << test << ": ok\n";
  return 0;
}

// A test's properties for ctest, from its first row.
void List() {
  std::set<std::string> listed;
  for (const Row& row : Rows()) {
    if (!listed.insert(row.test).second) continue;
    bool whole = false;
    for (const Row& other : Rows()) {
      whole = whole || (other.test == row.test && other.program == Program::Dmcheck &&
                        (other.likeDmsim || other.exit == 0));
    }
    std::cout << row.test << " " << row.timeout << " wine"
              << (row.labels.empty() ? "" : "," + row.labels) << " "
              << (row.fixtureSetup.empty() ? "-" : row.fixtureSetup) << " " << whole << "\n";
  }
}

}  // namespace
}  // namespace wine

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: wine_case TEST | --list\n";
    return 2;
  }
  const std::string arg = argv[1];
  if (arg == "--list") {
    wine::List();
    return 0;
  }
  std::cout.setf(std::ios::unitbuf);
  return wine::RunTest(arg);
}
