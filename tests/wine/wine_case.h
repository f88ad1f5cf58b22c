// The Wine cases' runner: a case is a row (wine_cases.cpp) that says how the
// run is set up (the driver, its nvapi64.json, the files, the arguments) and
// what it must show (exit code, output, lines of the logs, frames, the same
// run on dmsim). wine_case.cpp runs a test's rows; wine-run.sh starts the
// Wine processes; wine_checks.cpp holds the checks the rows name.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wine {

namespace fs = std::filesystem;

// Where a check looks. Texts are read with carriage returns dropped.
enum class Where {
  Stdout,       // the program's standard output
  Stderr,       // the program's standard error, without Wine's log lines
  DriverLog,    // the test driver's log, nvapi64.log in the system directory
  WineLog,      // Wine's and vkd3d's log lines (WINEDEBUG, VKD3D_DEBUG)
  ProgramLog,   // Wine's log lines of the program's main thread
  ServicesLog,  // what the prefix's own service processes printed
  Registry,     // the prefix's system.reg
};

// What one run left behind.
struct Run {
  fs::path work;  // the test's scratch directory
  fs::path sys32, app, cwd;
  bool ran = false;  // false: the program never started (no exit code)
  int exitCode = -1;
  std::string out;         // standard output as written (CRLF line ends)
  std::string err;         // standard error as written, Wine's lines included
  std::string programErr;  // the program's own part of err
  std::string wineLog;     // Wine's and vkd3d's part of err
  fs::path simDir;         // the dmsim run's directory, for runs like dmsim's

  std::string Text(Where where) const;
  std::string ExitText() const { return ran ? std::to_string(exitCode) : "none"; }
};

// Counts and prints a test's failures: FAIL [TEST: CONTEXT]: MESSAGE.
class Failures {
 public:
  explicit Failures(std::string test) : test_(std::move(test)) {}
  void SetContext(std::string context) { context_ = std::move(context); }
  void Fail(const std::string& message);
  int count() const { return count_; }

 private:
  std::string test_;
  std::string context_;
  int count_ = 0;
};

// A check of a run, made by the functions below.
using Check = std::function<void(const Run&, Failures&)>;

Check Has(Where where, std::string text);
Check Lacks(Where where, std::string text);
// Each text on a line after the previous text's line.
Check InOrder(Where where, std::vector<std::string> texts);
// Exactly n lines hold text; a text starting with ^ must start the line.
Check LineCount(Where where, std::string text, int n);
// The frames the test driver copied back (NVAPI64_CAPTURE_FRAMES), each
// checked by check_frame.py: the pattern, or the image file of the row.
Check Frames(int width, int height, std::string order, std::string image, std::vector<int> frames);
// The frames, drawn with --frame-code: the strip of each holds its number,
// block for block, and the pattern is as Frames checks it below the strip.
Check FrameCodes(int width, int height, std::string order, std::vector<int> frames);
// The same frames against dmsim's captures of the row's run (the row sets
// captureLikeDmsim): the colour bytes of every pixel, as scan-out shows them.
Check FramesLikeDmsim(int width, int height, std::string order, std::vector<int> frames);
// The frame log (--csv) in the program's directory: its header, LF line ends,
// one row per frame of the result line, frames numbered from 0.
Check FrameLog(std::string name);
// After a FATAL line: the program's Direct3D 12 objects released in the order
// of dmsim's run (vkd3d's Release log; the row sets vkd3dTrace).
Check ReleaseOrder();
// A check of the row's own, with what it is about.
Check Custom(std::string what, std::function<std::string(const Run&)> failure);

// A file the row's run reads, made in the test's files directory and copied
// beside the program (and dmsim) for runs like dmsim's.
struct File {
  std::string name{};
  int width = 0, height = 0;  // an image: a BGRX byte pattern of period 251
  int zeros = 0;              // else this many zero bytes
  // With width and height: the pattern's bytes as a PNG instead, "rgba8"
  // (its bytes as red, green, blue, alpha) or "rgb16" (its first three bytes
  // a pixel, each repeated into 16 bits).
  std::string png{};
  bool cut = false;  // the PNG cut to half its length
};

enum class Program { Dmcheck, Conformance, DriverCases };
enum class DriverAt { System32, AppAndCwd, App, None };

inline constexpr int kNonZero = -1000;  // exit: anything but 0

struct Row {
  std::string test{};  // the ctest name is wine.TEST; a test's rows run in order
  std::string why{};
  // Set-up.
  std::string windows{};  // winecfg /v VERSION first ("" keeps Windows 7)
  Program program = Program::Dmcheck;
  DriverAt driver = DriverAt::System32;
  // The driver's nvapi64.json: a name in tests/wine/cases, scenarios/NAME for
  // a shipped scenario, or "" for none (the default driver). With
  // eachScenario, every shipped scenario but those in kFidelityLeftOut.
  std::string json{};
  bool eachScenario = false;
  std::vector<File> files{};
  std::string captureFrames{};  // NVAPI64_CAPTURE_FRAMES
  bool vkd3dTrace = false;      // VKD3D_DEBUG=trace
  bool faultingService = false;
  // "ctrl-c" or "ctrl-break": the program runs in a console of its own under
  // fixtures/console_event.c, which raises that event once the first progress
  // line shows the measurement running.
  std::string consoleEvent{};
  std::vector<std::string> cwdDirs{};  // made in the program's directory first
  std::string channels = "-all";       // WINEDEBUG
  std::vector<std::string> args{};
  // The same run on dmsim, compared: exit code, standard output with real-time
  // figures masked, standard error, the driver's calls in order.
  bool likeDmsim = false;
  bool captureLikeDmsim = false;  // dmsim's run captures captureFrames too
  // Expected.
  std::optional<int> exit{};               // or kNonZero
  std::optional<std::string> out{};        // whole standard output (lines)
  std::optional<std::string> outMasked{};  // the same, real-time figures masked
  std::optional<std::string> err{};        // whole standard error (lines)
  std::vector<Check> checks{};
  // ctest: of a test's first row.
  int timeout = 180;
  std::string labels{};        // besides "wine"
  std::string fixtureSetup{};  // a fixture this test sets up
};

const std::vector<Row>& Rows();

// The shipped scenarios a run on Wine cannot be like dmsim's, with why.
struct LeftOut {
  std::string scenario;
  std::string why;
};
extern const std::vector<LeftOut> kFidelityLeftOut;

// Where things are: the source tree, and the build this run uses.
struct Paths {
  fs::path source;       // the source root
  fs::path windows;      // DMCHECK_WIN_DIR: the Windows build
  fs::path templateDir;  // WINE_TEMPLATE: the template prefix
  fs::path workRoot;     // WINE_WORK: scratch, a directory per test
  fs::path Cases() const { return source / "tests" / "wine" / "cases"; }
  fs::path Scenarios() const { return source / "scenarios"; }
};
const Paths& GetPaths();

// Real-time figures masked, carriage returns dropped (see wine_checks.cpp).
std::string MaskRealTime(const std::string& text);
// The driver's calls, NAME STATUS a line, repeats folded: from nvapi64.log,
// and from dmsim's trace.
std::string WineDriverCalls(const std::string& driverLog);
std::string SimDriverCalls(const fs::path& trace);
// Splits run.err into the program's part and Wine's log lines.
void SplitStderr(Run& run);
// The Direct3D 12 objects released after the program's FATAL line, by
// interface, a line each: from vkd3d's log (Wine) and from dmsim's trace.
std::string WineReleasesAfterFatal(const std::string& err);
std::string SimReleases(const fs::path& trace);
std::string ReadFile(const fs::path& path);
std::string WithoutCr(std::string text);

}  // namespace wine
