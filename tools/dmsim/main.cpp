// dmsim: builds the simulated machine from a scenario and runs dmcheck on it,
// in this process. It prints nothing of its own unless an option asks for it,
// its own input is bad or one of its outputs is lost; its exit code is the
// program's.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "scenario/scenario.h"
#include "scenario/scenario_keys.h"
#include "sim/capture.h"
#include "sim/console.h"
#include "sim/machine.h"

namespace {

// Fail returns this code for every refused command line, unreadable or refused scenario file, and
// setup failure before the run, so main can end with `return Fail(...)`.
constexpr int kExitUsage = 64;
constexpr int kExitValidation = 70;
constexpr int kExitOutputLost = 74;
// A vblank range FIRST:LAST is refused when LAST - FIRST reaches this. For example, 100:10099
// (10000 vblanks) is accepted and 100:10100 is refused.
constexpr std::uint64_t kMostVblanks = 10000;

// Printed to standard output by --help, which ParseCommandLine lets win over the rest of the
// command line.
const char kUsage[] =
    "usage: dmsim [--scenario FILE] [--virtual-time | --real-time] [--trace FILE]\n"
    "             [--capture DIR] [--capture-frames LIST] [--capture-vblanks FIRST:LAST]\n"
    "             [--strict] [--paint-eagerly]\n"
    "             [--print-scenario] [--scenario-keys] [--help]\n"
    "             [--] [PROGRAM ARGS...]\n"
    "\n"
    "Runs dmcheck on a simulated machine (Windows, GPU driver, Direct3D 12).\n"
    "\n"
    "  --scenario FILE       the machine, as JSON (// comments allowed);\n"
    "                        default: the built-in scenario\n"
    "  --virtual-time        the clock moves only with the simulation: deterministic\n"
    "                        (default)\n"
    "  --real-time           the host's clock; waits really wait, as well as the\n"
    "                        host's scheduler lets them\n"
    "  --trace FILE          write the platform's events as JSON Lines\n"
    "  --capture DIR         write the listed presented frames as DIR/frame-N.png,\n"
    "                        as the display shows them (RGB)\n"
    "  --capture-frames LIST comma-separated present numbers from 0 (default: 0,1);\n"
    "                        needs --capture\n"
    "  --capture-vblanks FIRST:LAST\n"
    "                        write what the display scans out at each vblank of\n"
    "                        the range (counted from the first mode set, at most\n"
    "                        10000) as DIR/vblank-VVVVVV.png; frames then only with\n"
    "                        --capture-frames; needs --capture and vblank pacing\n"
    "  --strict              exit 70 if the platform recorded a validation error,\n"
    "                        printing each on standard error\n"
    "  --paint-eagerly       paint each frame when the GPU completes it, not only\n"
    "                        when something reads it (the same pixels, slower)\n"
    "  --print-scenario      print the effective scenario as JSON and exit\n"
    "  --scenario-keys       print every scenario key with its type, range and\n"
    "                        default, and exit\n"
    "  --help                print this text and exit\n"
    "  --                    everything after it goes to the program\n"
    "\n"
    "The first argument that is not a dmsim option starts the program's arguments.\n"
    "Exit code: the program's, unless the first of these applies: 64 refused\n"
    "input, 130 a Ctrl-C the program did not take, 74 an output (trace, capture)\n"
    "not written whole, 70 a validation error under --strict.\n";

// Filled by ParseCommandLine. options goes unchanged to sim::Machine, and programArgs becomes the
// program's argv, with "dmcheck" in place of its first element.
struct Invocation {
  std::string scenarioFile;
  sim::MachineOptions options;
  bool strict = false;
  bool printScenario = false;
  bool scenarioKeys = false;
  bool help = false;
  std::vector<std::string> programArgs;
};

// Writes "dmsim: MESSAGE" to standard error and hands back the usage exit code, so a caller can
// return its result directly.
int Fail(const std::string& message) {
  std::fprintf(stderr, "dmsim: %s\n", message.c_str());
  return kExitUsage;
}

// Cleared first, so a repeated --capture-frames replaces the earlier list. Duplicates and order
// are kept: "7,1,7" gives {7, 1, 7}.
bool ParseFrameList(const std::string& text, std::vector<std::uint64_t>* frames) {
  frames->clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // An empty item refuses an empty text, a leading or trailing comma, and ",,". The 19-digit cap
    // keeps every accepted item below 2^64, so stoull cannot throw. A 20-digit value is refused
    // even when it would fit.
    if (item.empty() || item.size() > 19 ||
        item.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    frames->push_back(std::stoull(item));
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Same rule as one item of a frame list: 1 to 19 decimal digits, no sign or space.
bool ParseIndex(const std::string& text, std::uint64_t* value) {
  if (text.empty() || text.size() > 19 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *value = std::stoull(text);
  return true;
}

// FIRST:LAST, FIRST at most LAST, at most kMostVblanks of them; the reason
// when not.
std::string ParseVblankRange(const std::string& text, sim::VblankRange* range) {
  // The text is split at the first colon. A second colon lands in LAST and fails the digit check
  // there.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || !ParseIndex(text.substr(0, colon), &range->first) ||
      !ParseIndex(text.substr(colon + 1), &range->last)) {
    return "expected FIRST:LAST, two vblank indexes, got \"" + text + "\"";
  }
  // For example, "5:3" is refused, while "5:5" (one vblank) is accepted.
  if (range->last < range->first) return "FIRST is after LAST in \"" + text + "\"";
  if (range->last - range->first >= kMostVblanks) {
    return "at most " + std::to_string(kMostVblanks) + " vblanks, got \"" + text + "\"";
  }
  // given is what the later checks and the Machine test for. Without it, a range of 0:0 could not
  // be told from no option.
  range->given = true;
  return {};
}

// Returns -1 to go on, or the exit code when the command line is refused.
int ParseCommandLine(int argc, char** argv, Invocation* out) {
  // These are only recorded in the loop and checked after it, so the refusals do not depend on the
  // order of the options.
  bool virtualTime = false;
  bool realTime = false;
  bool captureFrames = false;
  // Declared outside the loop because where the loop stops is where the program's arguments begin.
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    // The "--" itself is skipped, and everything after it goes to the program, even arguments that
    // start with "--".
    if (arg == "--") {
      ++i;
      break;
    }
    // The first argument not starting with "--" ends the options. Because of this, a single-dash
    // argument such as "-v" already belongs to the program.
    if (arg.rfind("--", 0) != 0) break;
    std::string value;
    bool hasValue = false;
    // Splits at the first '=', so "--trace=a=b.json" gives the value "a=b.json".
    const std::size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      hasValue = true;
    }
    // These options take their value either after '=' or from the next argument. The next argument
    // is taken as it is, even if it starts with "--".
    const bool takesValue = arg == "--scenario" || arg == "--trace" || arg == "--capture" ||
                            arg == "--capture-frames" || arg == "--capture-vblanks";
    if (takesValue && !hasValue) {
      if (i + 1 >= argc) return Fail(arg + " needs a value");
      value = argv[++i];
    } else if (!takesValue && hasValue) {
      if (arg == "--virtual-time" || arg == "--real-time" || arg == "--strict" ||
          arg == "--paint-eagerly" || arg == "--print-scenario" || arg == "--scenario-keys" ||
          arg == "--help") {
        return Fail(arg + " takes no value");
      }
    }
    // A repeated option overwrites the earlier value.
    if (arg == "--scenario") {
      out->scenarioFile = value;
    } else if (arg == "--trace") {
      out->options.tracePath = value;
    } else if (arg == "--capture") {
      out->options.captureDir = value;
    } else if (arg == "--capture-frames") {
      if (!ParseFrameList(value, &out->options.captureFrames)) {
        return Fail("--capture-frames: expected present numbers separated by commas, got \"" +
                    value + "\"");
      }
      // Records that the list was given, which the vblank rule after the loop needs to tell from
      // the list's default.
      captureFrames = true;
    } else if (arg == "--capture-vblanks") {
      const std::string problem = ParseVblankRange(value, &out->options.captureVblanks);
      if (!problem.empty()) return Fail("--capture-vblanks: " + problem);
    } else if (arg == "--virtual-time") {
      virtualTime = true;
    } else if (arg == "--real-time") {
      realTime = true;
    } else if (arg == "--strict") {
      out->strict = true;
    } else if (arg == "--paint-eagerly") {
      out->options.paintEagerly = true;
    } else if (arg == "--print-scenario") {
      out->printScenario = true;
    } else if (arg == "--scenario-keys") {
      out->scenarioKeys = true;
    } else if (arg == "--help") {
      // Help wins over whatever else the command line holds.
      out->help = true;
      return -1;
    } else {
      // Reached by any argument starting with "--" that is not listed above, including the --name
      // part of "--name=value".
      return Fail("unknown option " + arg + " (dmsim --help lists them)");
    }
  }
  // Combinations that cannot mean anything are refused rather than guessed at.
  if (virtualTime && realTime) return Fail("--virtual-time and --real-time exclude each other");
  if (captureFrames && out->options.captureDir.empty()) {
    return Fail("--capture-frames needs --capture DIR");
  }
  if (out->options.captureVblanks.given && out->options.captureDir.empty()) {
    return Fail("--capture-vblanks needs --capture DIR");
  }
  // The vblanks alone: frames only when listed too.
  if (out->options.captureVblanks.given && !captureFrames) out->options.captureFrames.clear();
  // With neither time flag, the mode is Virtual.
  out->options.time = realTime ? sim::TimeMode::Real : sim::TimeMode::Virtual;
  // The program sees "dmcheck" as its argv[0], whatever dmsim was called, followed by the
  // arguments from where the loop stopped.
  out->programArgs.push_back("dmcheck");
  for (; i < argc; ++i) out->programArgs.push_back(argv[i]);
  return -1;
}

// The handler only notes the interrupt. The simulated console then gives it to the program.
void OnSigint(int) { sim::ConsoleNoteHostInterrupt(); }

// From here on a SIGINT is the simulated console's Ctrl-C, which the program
// meets at its next platform call.
void RouteSigintToConsole() {
  // SA_RESTART lets host calls interrupted by the signal resume rather than fail with EINTR. main
  // installs this only after the Machine is built, so a Ctrl-C during setup keeps the default
  // action.
  struct sigaction action {};
  action.sa_handler = &OnSigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

// Opened in binary mode, so the reader gets the file's bytes unchanged. An open failure reports
// errno's text, and a failed read reports "read error".
bool ReadFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = std::strerror(errno);
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    *error = "read error";
    return false;
  }
  *text = buffer.str();
  return true;
}

// Vblank indexes in order, a run of neighbours as FIRST-LAST: "0, 597-600".
std::string VblankList(const std::vector<std::uint64_t>& vblanks) {
  std::string list;
  for (std::size_t i = 0; i < vblanks.size();) {
    std::size_t end = i;
    while (end + 1 < vblanks.size() && vblanks[end + 1] == vblanks[end] + 1) ++end;
    list += (list.empty() ? "" : ", ") + std::to_string(vblanks[i]);
    if (end > i) list += "-" + std::to_string(vblanks[end]);
    i = end + 1;
  }
  return list;
}

// After the run: what dmsim lost or noticed, one line each, and the exit code
// (a lost output before a validation error before the program's own).
int Report(const Invocation& invocation, const sim::Machine& machine, int code) {
  // Frames never presented are only reported: they do not change the exit code.
  const std::vector<std::uint64_t> unreached = machine.UnreachedCaptureFrames();
  if (!unreached.empty()) {
    std::string list;
    for (std::uint64_t frame : unreached)
      list += (list.empty() ? "" : ", ") + std::to_string(frame);
    std::fprintf(stderr, "dmsim: --capture-frames: never presented: %s\n", list.c_str());
  }
  // Like unreached frames, vblanks that were not captured are reported without changing the exit
  // code.
  const sim::Machine::UncapturedVblanks vblanks = machine.VblanksNotCaptured();
  if (!vblanks.beforeFirstFlip.empty()) {
    std::fprintf(stderr, "dmsim: --capture-vblanks: before the first flip: %s\n",
                 VblankList(vblanks.beforeFirstFlip).c_str());
  }
  if (!vblanks.afterEnd.empty()) {
    std::fprintf(stderr, "dmsim: --capture-vblanks: %s: %s\n",
                 vblanks.released ? "from the display's release on" : "never reached",
                 VblankList(vblanks.afterEnd).c_str());
  }
  const sim::RunRecord& record = machine.record;
  for (const std::string& failure : record.OutputFailures()) {
    std::fprintf(stderr, "dmsim: %s\n", failure.c_str());
  }
  // Validation errors are printed and change the exit code only under --strict.
  const bool invalid = invocation.strict && !record.Validations().empty();
  if (invalid) {
    for (const std::string& message : record.Validations()) {
      std::fprintf(stderr, "dmsim: validation: %s\n", message.c_str());
    }
  }
  // A lost output gives 74 even when --strict also found validation errors, though both are
  // printed.
  if (!record.OutputFailures().empty()) return kExitOutputLost;
  return invalid ? kExitValidation : code;
}

}  // namespace

int main(int argc, char** argv) {
  Invocation invocation;
  const int refused = ParseCommandLine(argc, argv, &invocation);
  // Any non-negative value is an exit code from a refused command line.
  if (refused >= 0) return refused;
  // --help and --scenario-keys are answered before the scenario file is read, so a bad --scenario
  // does not stop them.
  if (invocation.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (invocation.scenarioKeys) {
    std::fputs(sim::ScenarioKeysText().c_str(), stdout);
    return 0;
  }

  sim::Scenario scenario = sim::DefaultScenario();
  if (!invocation.scenarioFile.empty()) {
    std::string text;
    std::string error;
    // Both an unreadable file and one the reader refuses exit with 64 through Fail.
    if (!ReadFile(invocation.scenarioFile, &text, &error)) {
      return Fail(invocation.scenarioFile + ": cannot read: " + error);
    }
    if (!sim::ParseScenario(text, &scenario, &error)) {
      return Fail(invocation.scenarioFile + ": " + error);
    }
  }
  // This needs the scenario, so it is checked here rather than in ParseCommandLine. It comes
  // before --print-scenario, so that option is refused with it too.
  if (invocation.options.captureVblanks.given &&
      scenario.driver.refreshPacing == sim::DriverScenario::Pacing::Immediate) {
    return Fail("--capture-vblanks: the scenario's \"immediate\" pacing has no vblanks");
  }
  // Printed after the file is read, so the output shows the scenario the run would use.
  if (invocation.printScenario) {
    std::fputs((sim::ScenarioToJson(scenario) + "\n").c_str(), stdout);
    return 0;
  }

  const sim::MachineOptions& options = invocation.options;
  if (!options.tracePath.empty()) {
    // Opening with "w" creates or truncates the file at once. An unwritable path is then refused
    // with 64 before the run, rather than reported later as a lost output.
    std::FILE* probe = std::fopen(options.tracePath.c_str(), "w");
    if (probe == nullptr) {
      return Fail(options.tracePath + ": cannot write the trace: " + std::strerror(errno));
    }
    std::fclose(probe);
  }
  if (!options.captureDir.empty()) {
    std::string error;
    if (!sim::PrepareCaptureDir(options.captureDir, &error)) {
      return Fail(options.captureDir + ": " + error);
    }
  }

  // A trace or capture beyond the file-size limit must fail its write, to be
  // reported, rather than end the process.
  signal(SIGXFSZ, SIG_IGN);
  // Built only after every refusal above, so a refused command line never starts the simulation.
  sim::Machine machine(scenario, options);
  RouteSigintToConsole();
  // code is the program's exit code, which Report may replace.
  const int code = machine.Run(&DmcheckMain, invocation.programArgs);
  // Flushes the program's buffered standard output before Report writes dmsim's lines to standard
  // error.
  std::fflush(stdout);
  return Report(invocation, machine, code);
}
