// The checks a Wine case's row names, and the text each needs: the program's
// output, the logs, dmsim's trace.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include "../support/dmsim_process.h"
#include "../support/text_diff.h"
#include "../support/text_files.h"
#include "../support/trace_file.h"
#include "wine_case.h"

namespace wine {

const Paths& GetPaths() {
  static const Paths paths = [] {
    auto env = [](const char* name) {
      const char* value = std::getenv(name);
      if (value == nullptr || *value == '\0') {
        std::cerr << "wine_case: " << name << " is not set\n";
        std::exit(2);
      }
      return fs::path(value);
    };
    return Paths{SOURCE_ROOT, env("DMCHECK_WIN_DIR"), env("WINE_TEMPLATE"), env("WINE_WORK")};
  }();
  return paths;
}

std::string ReadFile(const fs::path& path) { return systest::ReadAll(path); }

std::string WithoutCr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

bool LineHas(const std::string& line, const std::string& text) {
  if (!text.empty() && text[0] == '^') return line.rfind(text.substr(1), 0) == 0;
  return line.find(text) != std::string::npos;
}

const char* Name(Where where) {
  switch (where) {
    case Where::Stdout:
      return "stdout";
    case Where::Stderr:
      return "stderr";
    case Where::DriverLog:
      return "driver log";
    case Where::WineLog:
    case Where::ProgramLog:
      return "loader log";
    case Where::ServicesLog:
      return "services log";
    case Where::Registry:
      return "registry";
  }
  return "?";
}

// Wine's log lines of the program's main thread: the thread that loaded it.
std::string ProgramLog(const std::string& wineLog) {
  static const std::regex loaded(R"(trace:loaddll:.*Loaded L".*\\dmcheck\.exe")");
  const std::vector<std::string> lines = SplitLines(wineLog);
  std::string tid;
  for (const std::string& line : lines) {
    if (std::regex_search(line, loaded)) {
      tid = line.substr(0, line.find(':')) + ":";
      break;
    }
  }
  std::string text;
  if (tid.size() < 2) return text;
  for (const std::string& line : lines) {
    if (line.rfind(tid, 0) == 0) text += line + "\n";
  }
  return text;
}

// Folds repeated lines, as their count depends on time.
std::string Uniq(const std::vector<std::string>& lines) {
  std::string text;
  const std::string* last = nullptr;
  for (const std::string& line : lines) {
    if (last == nullptr || *last != line) text += line + "\n";
    last = &line;
  }
  return text;
}

}  // namespace

// Wine's debug channels (and vkd3d's, with VKD3D_DEBUG) share the program's
// standard error. Wine writes each log line whole, but the C run-time may
// write one program line in pieces, so a log line from another thread can
// land inside a program line. Each log line starts at its "tid:class:" or
// "vkd3d:class:" marker and runs to its newline; whatever comes before a
// marker on a physical line is the program's.
void SplitStderr(Run& run) {
  static const std::regex marker(R"((?:[0-9a-f]{4}|vkd3d):(?:trace|warn|err|fixme):)");
  run.programErr.clear();
  run.wineLog.clear();
  std::size_t start = 0;
  while (start < run.err.size()) {
    std::size_t end = run.err.find('\n', start);
    end = end == std::string::npos ? run.err.size() : end + 1;
    const std::string line = run.err.substr(start, end - start);
    std::smatch match;
    if (std::regex_search(line, match, marker)) {
      run.programErr += line.substr(0, static_cast<std::size_t>(match.position(0)));
      run.wineLog += line.substr(static_cast<std::size_t>(match.position(0)));
    } else {
      run.programErr += line;
    }
    start = end;
  }
}

std::string Run::Text(Where where) const {
  switch (where) {
    case Where::Stdout:
      return WithoutCr(out);
    case Where::Stderr:
      return WithoutCr(programErr);
    case Where::DriverLog:
      return WithoutCr(ReadFile(sys32 / "nvapi64.log"));
    case Where::WineLog:
      return WithoutCr(wineLog);
    case Where::ProgramLog:
      return ProgramLog(WithoutCr(wineLog));
    case Where::ServicesLog:
      return WithoutCr(ReadFile(work / "services.log"));
    case Where::Registry:
      return WithoutCr(ReadFile(work / "prefix" / "system.reg"));
  }
  return "";
}

void Failures::Fail(const std::string& message) {
  std::cerr << "FAIL [" << test_ << (context_.empty() ? "" : ": " + context_) << "]: " << message
            << "\n";
  ++count_;
}

Check Has(Where where, std::string text) {
  return [where, text](const Run& run, Failures& failures) {
    for (const std::string& line : SplitLines(run.Text(where))) {
      if (LineHas(line, text)) return;
    }
    failures.Fail(std::string(Name(where)) + " lacks: " + text);
  };
}

Check Lacks(Where where, std::string text) {
  return [where, text](const Run& run, Failures& failures) {
    for (const std::string& line : SplitLines(run.Text(where))) {
      if (LineHas(line, text)) {
        failures.Fail(std::string(Name(where)) + " has: " + text);
        return;
      }
    }
  };
}

Check InOrder(Where where, std::vector<std::string> texts) {
  return [where, texts](const Run& run, Failures& failures) {
    const std::vector<std::string> lines = SplitLines(run.Text(where));
    std::size_t from = 0;
    for (const std::string& text : texts) {
      std::size_t at = from;
      while (at < lines.size() && !LineHas(lines[at], text)) ++at;
      if (at == lines.size()) {
        failures.Fail(std::string(Name(where)) + ": not found after line " +
                      std::to_string(from + 1) + ": " + text);
        return;
      }
      from = at + 1;
    }
  };
}

Check LineCount(Where where, std::string text, int n) {
  return [where, text, n](const Run& run, Failures& failures) {
    const std::vector<std::string> lines = SplitLines(run.Text(where));
    const auto found = std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& line) { return LineHas(line, text); });
    if (found != n) {
      failures.Fail(std::string(Name(where)) + ": " + std::to_string(found) + " lines with " +
                    text + ", want " + std::to_string(n));
    }
  };
}

namespace {

// check_frame.py on each frame the test driver copied back: the frame's file,
// its size and order, then what it must hold (kind's words for that frame).
Check CheckFramesAs(int width, int height, std::string order, std::vector<int> frames,
                    std::function<std::vector<std::string>(const Run&, int)> kind) {
  return [=](const Run& run, Failures& failures) {
    for (const int frame : frames) {
      const fs::path raw = run.sys32 / ("nvapi64-frame-" + std::to_string(frame) + ".raw");
      if (!fs::exists(raw)) {
        failures.Fail("frame " + std::to_string(frame) + " was not copied back");
        continue;
      }
      std::vector<std::string> words = {
          PYTHON3_PATH,           (GetPaths().source / "tests/wine/check_frame.py").string(),
          raw.string(),           std::to_string(width),
          std::to_string(height), order};
      for (std::string& word : kind(run, frame)) words.push_back(std::move(word));
      dmsim::Options options;
      options.dir = run.work / ("frame-" + std::to_string(frame));
      fs::create_directories(options.dir);
      options.cwd = "";
      const dmsim::Result result = dmsim::RunProgram(words, options);
      if (result.exitCode != 0) failures.Fail(result.out + result.err + result.failure);
    }
  };
}

}  // namespace

Check Frames(int width, int height, std::string order, std::string image, std::vector<int> frames) {
  return CheckFramesAs(width, height, order, frames, [image](const Run& run, int) {
    if (image.empty()) return std::vector<std::string>{"pattern"};
    return std::vector<std::string>{"image", (run.work / "files" / image).string()};
  });
}

Check FrameCodes(int width, int height, std::string order, std::vector<int> frames) {
  return CheckFramesAs(width, height, order, frames, [](const Run&, int frame) {
    return std::vector<std::string>{"framecode", std::to_string(frame)};
  });
}

Check FramesLikeDmsim(int width, int height, std::string order, std::vector<int> frames) {
  return [=](const Run& run, Failures& failures) {
    for (const int frame : frames) {
      const std::string n = std::to_string(frame);
      const fs::path raw = run.sys32 / ("nvapi64-frame-" + n + ".raw");
      const fs::path capture = run.simDir / "capture" / ("frame-" + n + ".png");
      if (!fs::exists(raw) || !fs::exists(capture)) {
        failures.Fail("frame " + n + ": " +
                      (fs::exists(raw) ? "dmsim did not capture it" : "not copied back"));
        continue;
      }
      dmsim::Options options;
      options.dir = run.work / ("frame-" + n);
      fs::create_directories(options.dir);
      options.cwd = "";
      const dmsim::Result result = dmsim::RunProgram(
          {PYTHON3_PATH, (GetPaths().source / "tests/wine/check_frame.py").string(), raw.string(),
           std::to_string(width), std::to_string(height), order, "capture", capture.string()},
          options);
      if (result.exitCode != 0) failures.Fail(result.out + result.err + result.failure);
    }
  };
}

Check FrameLog(std::string name) {
  return [name](const Run& run, Failures& failures) {
    const std::string csv = ReadFile(run.cwd / name);
    const std::string header =
        "Frame,Surface,TimeInSeconds,MsBetweenPresents,MsInPresentAPI,MsUntilDisplayed,"
        "MsBetweenDisplayChange,Dropped,VblanksElapsed,MissedVblanks,PresentStatus,WaitResult";
    const std::vector<std::string> lines = SplitLines(csv);
    if (lines.empty() || lines[0] != header) {
      failures.Fail("frame log header: " + (lines.empty() ? std::string("(none)") : lines[0]));
    }
    if (csv.find('\r') != std::string::npos) failures.Fail("the frame log has CR line ends");
    static const std::regex result(R"(^PRESENT RESULT: ([0-9]+) frames )");
    std::string frames;
    for (const std::string& line : SplitLines(run.Text(Where::Stdout))) {
      std::smatch match;
      if (std::regex_search(line, match, result)) frames = match[1];
    }
    const long rows = static_cast<long>(std::count(csv.begin(), csv.end(), '\n')) - 1;
    if (frames.empty() || std::to_string(rows) != frames) {
      failures.Fail("frame log: " + std::to_string(rows) + " rows, the result line says " +
                    (frames.empty() ? "nothing" : frames));
    }
    for (std::size_t row = 1; row < lines.size(); ++row) {
      if (lines[row].substr(0, lines[row].find(',')) != std::to_string(row - 1)) {
        failures.Fail("frame log: frames not numbered 0 to " + std::to_string(rows - 1));
        break;
      }
    }
  };
}

// The program's Direct3D 12 objects in the order it releases them after its
// FATAL line, by interface: from vkd3d's log of Release calls on standard
// error (in order with the program's lines), where a device release right
// after an object's last one is that object letting go of its device.
std::string WineReleasesAfterFatal(const std::string& err) {
  static const std::map<std::string, std::string> kInterfaces = {
      {"descriptor_heap", "DescriptorHeap"},
      {"resource", "Resource"},
      {"fence", "Fence"},
      {"command_list", "GraphicsCommandList"},
      {"command_allocator", "CommandAllocator"},
      {"command_queue", "CommandQueue"},
      {"device", "Device"}};
  static const std::regex release(
      R"(vkd3d:trace:d3d12_([a-z_]+)_Release [0-9A-Fa-f]+ decreasing refcount to ([0-9]+))");
  const std::string text = WithoutCr(err);
  const std::size_t fatal = text.find("FATAL");
  if (fatal == std::string::npos) return "";
  const std::string after = text.substr(text.rfind('\n', fatal) + 1);
  std::string releases;
  bool ownerGone = false;
  for (auto it = std::sregex_iterator(after.begin(), after.end(), release);
       it != std::sregex_iterator(); ++it) {
    const std::string type = (*it)[1];
    if (type == "device" && ownerGone) {
      ownerGone = false;
      continue;
    }
    ownerGone = type != "device" && (*it)[2] == "0";
    const auto known = kInterfaces.find(type);
    releases += (known != kInterfaces.end() ? known->second : type) + "\n";
  }
  return releases;
}

// The same from dmsim's trace: its last Release of each Direct3D 12 object.
std::string SimReleases(const fs::path& trace) {
  static const std::regex object(R"(^ID3D12([A-Za-z]+)#)");
  std::string notJson;
  std::string releases;
  for (const nlohmann::json& event : systest::ReadTrace(trace, &notJson)) {
    std::smatch match;
    const std::string name = event.value("object", "");
    if (event.value("call", "") == "Release" && std::regex_search(name, match, object)) {
      releases += std::string(match[1]) + "\n";
    }
  }
  return releases;
}

Check ReleaseOrder() {
  return [](const Run& run, Failures& failures) {
    if (run.programErr.find("FATAL") == std::string::npos) return;
    const std::string wine = WineReleasesAfterFatal(run.err);
    const std::string sim = SimReleases(run.simDir / "trace.jsonl");
    if (sim.empty()) failures.Fail("dmsim released nothing");
    if (wine != sim) {
      failures.Fail("release order differs from dmsim's (dmsim's, Wine's):\n" +
                    systest::Diff(sim, wine));
    }
  };
}

Check Custom(std::string what, std::function<std::string(const Run&)> failure) {
  return [what, failure](const Run& run, Failures& failures) {
    const std::string why = failure(run);
    if (!why.empty()) failures.Fail(what + ": " + why);
  };
}

// What depends on real time, masked: the progress lines, the result line's
// frame count, seconds and rate, the measured figures of the TIMING lines,
// the VERDICT word and the PACING line's word and reason, and in a sweep's
// summary the counts and outcomes those words decide and each case's rate
// (REFUSED, FATAL and NOT RUN stay: no clock decides them). The result line's
// present errors and wait timeouts stay: they count forced statuses and 1 s
// timeouts, which a loaded machine does not change.
std::string MaskRealTime(const std::string& text) {
  static const std::regex progress(R"(^  t= *[0-9.]+s frames=[0-9]+ avg=[0-9.]+ fps$)");
  static const std::regex result(
      R"(^PRESENT RESULT: [0-9]+ frames in [0-9.]+s = [0-9.]+ fps avg,)");
  static const std::regex refresh(R"(^(TIMING refresh: mode ([0-9.]+ Hz|n/a), measured) .*)");
  static const std::regex measured(R"(^TIMING (vblanks|intervals|lows|present))");
  static const std::regex number(R"([0-9]+(\.[0-9]+)?)");
  static const std::regex pacing(R"(^PACING: [A-Z-]+ \(.*\)$)");
  static const std::regex verdict(R"(^VERDICT: [A-Z]+$)");
  static const std::regex sweep(
      R"(^SWEEP: ([0-9]+) cases: [0-9]+ PASS, [0-9]+ MARGINAL, [0-9]+ FAIL, [0-9]+ PACING,)");
  static const std::regex ran(
      R"(^(case\[[0-9]+\]: .*: )(PASS|MARGINAL|FAIL|PACING-[A-Z-]+), [0-9.]+ fps(, PACING [A-Z-]+, [0-9]+ missed)?$)");
  std::vector<std::string> lines;
  for (std::string line : SplitLines(WithoutCr(text))) {
    if (std::regex_search(line, progress)) continue;
    line = std::regex_replace(line, result, "PRESENT RESULT: # frames in #s = # fps avg,");
    line = std::regex_replace(line, refresh, "$1 #");
    if (std::regex_search(line, measured)) line = std::regex_replace(line, number, "#");
    line = std::regex_replace(line, pacing, "PACING: # (#)");
    line = std::regex_replace(line, verdict, "VERDICT: #");
    line =
        std::regex_replace(line, sweep, "SWEEP: $1 cases: # PASS, # MARGINAL, # FAIL, # PACING,");
    std::smatch match;
    const bool paced = std::regex_match(line, match, ran) && match[3].matched;
    line = std::regex_replace(line, ran, paced ? "$1#, # fps, PACING #, # missed" : "$1#, # fps");
    lines.push_back(line);
  }
  return Join(lines);
}

// The driver's calls from nvapi64.log: each call's line ends in "-> STATUS"
// (lookups, hooks, the set-up and the bridge's lines are not calls).
std::string WineDriverCalls(const std::string& driverLog) {
  static const std::regex notCall(R"(^(QueryInterface|hook|config|bridge|capture|timer):? )");
  static const std::regex call(R"(^([A-Za-z0-9]+)( .*)? -> (-?[0-9]+)( .*)?$)");
  std::vector<std::string> calls;
  for (const std::string& line : SplitLines(WithoutCr(driverLog))) {
    std::smatch match;
    if (std::regex_search(line, notCall) || !std::regex_match(line, match, call)) continue;
    calls.push_back(std::string(match[1]) + " " + std::string(match[3]));
  }
  return Uniq(calls);
}

// The same from dmsim's trace, the operation named without its prefix.
std::string SimDriverCalls(const fs::path& trace) {
  static const std::regex prefix(R"(^NvAPI_[A-Z0-9]+_)");
  std::string notJson;
  std::vector<std::string> calls;
  for (const nlohmann::json& event : systest::ReadTrace(trace, &notJson)) {
    if (event.value("call", "") != "driver") continue;
    const std::string op = std::regex_replace(event.value("op", ""), prefix, "");
    calls.push_back(op + " " + event.value("status", nlohmann::json()).dump());
  }
  return Uniq(calls);
}

}  // namespace wine
