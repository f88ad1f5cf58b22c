// The Wine cases: dmcheck.exe (and the conformance and driver-case programs)
// under Wine, one row a run; each test (wine.TEST) runs its rows in order in
// one copy of the template prefix. What a row's fields mean: wine_case.h.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "wine_case.h"

namespace wine {

namespace {

const std::string kSite68 = "FATAL NvAPI_Initialize() = 0xfffffffe (line 68)";
const std::string kDiscovery =
    "EnableDirectMode(0x2709) = 0x0\n"
    "EnumerateDirectModeDisplays count = 1 (status 0x0)\n"
    "using displayId 0x80061001\n"
    "mode[0]: 2160x1200 @ 90.000 Hz format=22 dscMode=0 dscVer=0 slices=0 bppx16=0\n"
    "mode[1]: 2160x1200 @ 120.000 Hz format=22 dscMode=0 dscVer=0 slices=0 bppx16=0\n"
    "mode[2]: 2160x1200 @ 72.000 Hz format=22 dscMode=0 dscVer=0 slices=0 bppx16=0\n"
    "using mode[2]: 2160x1200 @ 72.000 Hz\n"
    "forcing DSC 1.1, 4 slices, 8 bpp\n";
const std::string kNoDisplay =
    "EnableDirectMode(0x2709) = 0x0\n"
    "EnumerateDirectModeDisplays count = 0 (status 0x0)\n"
    "RESULT: no DM display\n";

// Wine's loader log of a library lookup, by full path or by bare name in the
// system directory alone; LIB stands for the library's name.
const std::string kByPath = R"(load_dll looking for L"C:\\windows\\system32\\LIB")";
const std::string kByName = R"(load_dll looking for L"LIB" in L"C:\\windows\\system32\\")";
const std::string kDriverLoaded = R"(Loaded L"C:\\windows\\system32\\nvapi64.dll")";
// The libraries the loader loads before the driver, in order.
const std::vector<std::string> kPreloaded = {"msasn1.dll", "cryptnet.dll", "drvstore.dll",
                                             "devobj.dll", "wldp.dll",     "cryptbase.dll"};

std::string Lookup(std::string lookup, const std::string& library) {
  return lookup.replace(lookup.find("LIB"), 3, library);
}

// The pre-load libraries, Advapi32, the registry read and the driver looked
// up in that order, each as LOOKUP says.
std::vector<std::string> LoadOrder(const std::string& lookup) {
  std::vector<std::string> order;
  for (const std::string& library : kPreloaded) order.push_back(Lookup(lookup, library));
  order.push_back(Lookup(lookup, "Advapi32.dll"));
  order.insert(order.end(), {"RegQueryValueExW (", "L\"CurrentBuildNumber\"",
                             Lookup(lookup, "nvapi64.dll"), kDriverLoaded});
  return order;
}

// The pre-load libraries that Wine has are loaded before the driver (the
// order check shows that the pre-load goes on past the ones it lacks).
Check PreloadedBeforeDriver() {
  return Custom("pre-load", [](const Run& run) {
    const std::string log = run.Text(Where::WineLog);
    const std::size_t driver = log.find(kDriverLoaded);
    std::string late;
    for (const std::string& library : kPreloaded) {
      if (!fs::exists(run.sys32 / library)) continue;
      const std::size_t loaded = log.find(R"(Loaded L"C:\\windows\\system32\\)" + library + "\"");
      if (loaded == std::string::npos || driver == std::string::npos || loaded > driver) {
        late += library + " was not loaded before nvapi64.dll; ";
      }
    }
    return late;
  });
}

// The loader cases with the driver in the system directory.
Row System32(std::string test, std::string why, std::string windows, std::string lookup,
             std::string never) {
  Row row{.test = std::move(test), .why = std::move(why), .windows = std::move(windows)};
  row.channels = "-all,+loaddll,+module,+reg";
  row.args = {"x", "0"};
  row.exit = 0;
  row.err = "";
  row.checks = {Has(Where::Stdout, "VERDICT: "), InOrder(Where::ProgramLog, LoadOrder(lookup)),
                Lacks(Where::ProgramLog, never), PreloadedBeforeDriver()};
  if (row.windows == "win10") {
    row.checks.push_back(Has(Where::Registry, R"("CurrentBuildNumber"="18362")"));
  }
  return row;
}

Row Planted(std::string test, std::string windows) {
  return {.test = std::move(test),
          .why =
              "a copy of the driver beside the program and in the current directory is never "
              "taken for the one in the system directory, on either load path",
          .windows = std::move(windows),
          .driver = DriverAt::AppAndCwd,
          .channels = "-all,+loaddll",
          .args = {"x", "2"},
          .exit = 10,
          .out = "",
          .err = kSite68,
          .checks = {Lacks(Where::WineLog, "nvapi64.dll\" at"),
                     Custom("planted driver", [](const Run& run) {
                       const bool ran = fs::exists(run.app / "nvapi64.log") ||
                                        fs::exists(run.cwd / "nvapi64.log");
                       return ran ? "a planted driver ran" : "";
                     })}};
}

std::string LateFlips(const Run& run) {
  // Present12 lines in order: frame number from 0, and its vblank.
  std::string bad;
  int frame = 0, late = 0;
  long previous = 0;
  std::istringstream log(run.Text(Where::DriverLog));
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("Present12 ", 0) != 0) continue;
    const std::size_t at = line.rfind("vblank=");
    const long vblank = at == std::string::npos ? 0 : std::atol(line.c_str() + at + 7);
    if (frame % 90 == 44) {
      ++late;
      if (vblank - previous < 2) {
        bad += "frame " + std::to_string(frame) + ": vblank " + std::to_string(vblank) + " after " +
               std::to_string(previous) + "; ";
      }
    }
    previous = vblank;
    ++frame;
  }
  return late == 0 ? "no late frame reached" : bad;
}

// Every call the driver logs refused, but for its set-up and lookups.
std::string CallsAccepted(const Run& run) {
  std::string accepted;
  std::istringstream log(run.Text(Where::DriverLog));
  for (std::string line; std::getline(log, line);) {
    const bool refused = line.size() >= 5 && line.compare(line.size() - 5, 5, "-> -1") == 0;
    if (line.rfind("config:", 0) != 0 && line.rfind("QueryInterface ", 0) != 0 && !refused) {
      accepted += line + "; ";
    }
  }
  return accepted;
}

// The first mode query goes through (the count), the second fails (records).
std::string ModeQueries(const Run& run) {
  std::vector<std::string> queries;
  std::istringstream log(run.Text(Where::DriverLog));
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("DirectModeGetDisplayModes ", 0) == 0) queries.push_back(line);
  }
  queries.resize(2);
  const std::regex first(R"(records=null .* -> 0$)");
  const std::regex second(R"(records=yes .* -> -5$)");
  if (!std::regex_search(queries[0], first)) return "first mode query: " + queries[0];
  if (!std::regex_search(queries[1], second)) return "second mode query: " + queries[1];
  return "";
}

std::string Readbacks(const Run& run) {
  std::string missing;
  for (const char* name :
       {"pattern-0", "pattern-1", "pattern-2", "pattern-3", "pattern-4", "image"}) {
    const fs::path file = run.cwd / "out" / (std::string(name) + ".raw");
    std::error_code ec;
    if (fs::file_size(file, ec) != 2160u * 1200u * 4u) missing += std::string(name) + ".raw ";
  }
  return missing;
}

// The JSON file of a run that Ctrl-C ended: whole, and naming it.
std::string InterruptedByCtrlC(const Run& run) {
  const nlohmann::json result =
      nlohmann::json::parse(ReadFile(run.cwd / "result.json"), nullptr, false);
  if (result.is_discarded()) return "not whole JSON";
  if (result["interrupted"] != true || result["interruptedBy"] != "ctrl-c" ||
      result["exitCode"] != 0) {
    return "interrupted, interruptedBy, exitCode: " + result["interrupted"].dump() + ", " +
           result["interruptedBy"].dump() + ", " + result["exitCode"].dump();
  }
  return "";
}

std::string HooksUnpaired(const Run& run) {
  const std::string log = run.Text(Where::DriverLog);
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  return count("hook enter") == count("hook leave") ? "" : "hooks unpaired";
}

const std::string kBrokenWhy =
    "driver.displays[0].modes[0].refresh: expected [numerator, denominator]";

}  // namespace

// Fidelity: every shipped scenario whose machine the Windows host can be runs
// on Wine as on dmsim. Left out, and why:
const std::vector<LeftOut> kFidelityLeftOut = {
    {"gpu-hitch.json", "gpu.slowSubmits: the GPU and its frame times are Wine's own"},
    {"host-stall.json", "windows.stalls: the host's scheduler runs the program's thread"},
    {"stutter-mix.json", "gpu.slowSubmits and windows.stalls, as above"},
    {"windows7.json",
     "the Windows version and its loader are Wine's; the loader cases cover both load paths"},
};

// The MsGPUTime column (the last) of a frame log in the program's directory:
// its median, -1 when it has no figure.
double MedianGpuMs(const Run& run, const std::string& name) {
  std::ifstream in(run.cwd / name);
  std::vector<double> times;
  std::string line;
  std::getline(in, line);  // the header
  for (; std::getline(in, line);) {
    const std::string last = line.substr(line.rfind(',') + 1);
    if (last != "NA") times.push_back(std::atof(last.c_str()));
  }
  if (times.empty()) return -1;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A frame log with GPU time: the usual columns and MsGPUTime last.
Check GpuFrameLog(std::string name) {
  return Custom("frame log " + name, [name](const Run& run) {
    std::ifstream in(run.cwd / name);
    std::string header;
    std::getline(in, header);
    const std::string want =
        "Frame,Surface,TimeInSeconds,MsBetweenPresents,MsInPresentAPI,MsUntilDisplayed,"
        "MsBetweenDisplayChange,Dropped,VblanksElapsed,MissedVblanks,PresentStatus,WaitResult,"
        "MsGPUTime";
    return header == want ? "" : "header: " + header;
  });
}

// The idle run's GPU times are above 0, and the loaded run's above them.
// Real time sets the figures: nothing more is asserted.
std::string LoadedAboveIdle(const Run& run) {
  const double idle = MedianGpuMs(run, "idle.csv");
  const double loaded = MedianGpuMs(run, "loaded.csv");
  if (!(idle > 0)) return "idle GPU time not above 0: " + std::to_string(idle);
  if (!(loaded > idle)) {
    return "loaded GPU time " + std::to_string(loaded) + " ms not above idle " +
           std::to_string(idle) + " ms";
  }
  return "";
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {.test = "no_driver",
       .why = "no driver anywhere: the initialisation fails at its site",
       .driver = DriverAt::None,
       .args = {"x", "2"},
       .exit = 10,
       .out = "",
       .err = kSite68},
      Planted("planted_win7", ""),
      Planted("planted_win10", "win10"),
      // Windows 7 (a new prefix): neither build 9200 nor 14308 confirms, so
      // every library goes by its full system-directory path with flags 0,
      // and the driver is never searched for by bare name anywhere.
      System32("system32_win7", "Windows 7: every library by its full path", "", kByPath,
               R"(load_dll looking for L"nvapi64.dll")"),
      // Windows 10: 9200 confirms but 14308 does not, so the loader reads the
      // build from the registry and loads by bare name with
      // LOAD_LIBRARY_SEARCH_SYSTEM32, which Wine shows as a search of the
      // system directory alone.
      System32("system32_win10", "Windows 10: by bare name in the system directory", "win10",
               kByName, Lookup(kByPath, "nvapi64.dll")),
      {.test = "no_display",
       .why = "the driver knows no display: the run ends before the mode query",
       .json = "no-display.json",
       .args = {"x", "2"},
       .exit = 2,
       .out = kNoDisplay,
       .err = "",
       .checks = {Lacks(Where::DriverLog, "DirectModeGetDisplayModes")}},
      {.test = "acquire_refused",
       .why = "the acquire refused: exit 3 before any surface",
       .json = "acquire-refused.json",
       .args = {"x", "2"},
       .exit = 3,
       .out = kDiscovery + "AcquireDirectModeDisplay = 0xffffffff\n",
       .err = "",
       .checks = {Lacks(Where::DriverLog, "CreateSurface")}},
      {.test = "hdcp_off",
       .why = "HDCP off: the acquire and the mode switch answer -208, the run goes on to its "
              "verdict",
       .json = "scenarios/hdcp-disabled.json",
       .args = {"x", "2"},
       .likeDmsim = true,
       .exit = 0,
       .checks = {InOrder(Where::Stdout,
                          {"AcquireDirectModeDisplay = 0xffffff30 (HDCP disabled, continuing)",
                           "SetDisplayMode: HDCP disabled, ok", "VERDICT: "}),
                  Has(Where::DriverLog,
                      "CreateSurface display=0x80061001 mode=2160x1200 "
                      "72000/1000 format=22 dsc=1,17,4,128 -> 0")}},
      // The device, queue, list, fence and event on the adapter the driver
      // handed out; the driver's two surfaces reach the program through the
      // bridge (Wine's Direct3D 12 cannot share resources), the pattern is
      // drawn on them and presented to the verdict. Frames 0 to 2 (both
      // surfaces, then the first again) are checked pixel by pixel; the
      // bridge is restored when the display is released.
      {.test = "full_run",
       .why = "a whole run to its verdict, frames read back",
       .captureFrames = "0,1,2",
       .args = {"x", "2"},
       .likeDmsim = true,
       .exit = 0,
       .checks = {Has(Where::Stdout, "VERDICT: "), Frames(2160, 1200, "bgrx", "", {0, 1, 2}),
                  InOrder(
                      Where::DriverLog,
                      {"Initialize -> 0", "GetIDXGIAdapter hr=0x00000000",
                       "AcquireDirectModeDisplay vendor=9993 device=yes display=0x80061001 -> 0",
                       "bridge: OpenSharedHandle patched on the device",
                       "CreateSurface display=0x80061001 mode=2160x1200 72000/1000 format=22 "
                       "dsc=1,17,4,128 -> 0 texture=0x00000000 share=0x80004001 id=1",
                       "CreateSurface display=0x80061001 mode=2160x1200 72000/1000 format=22 "
                       "dsc=1,17,4,128 -> 0 texture=0x00000000 share=0x80004001 id=2",
                       "Present12 display=0x80061001 surface=1 flags=1 -> 0 vblank=",
                       "Present12 display=0x80061001 surface=2 flags=1 -> 0 vblank=",
                       "capture: frame 2 written", "bridge: OpenSharedHandle restored",
                       "ReleaseDirectModeDisplay vendor=9993 display=0x80061001 -> 0"}),
                  Custom("driver log", HooksUnpaired)}},
      // --frame-code on Wine's Direct3D 12: the strip's two clears of many
      // rectangles each, read back from frames of both surfaces; each holds
      // its own frame's number, block for block (pixels, not timing).
      {.test = "frame_code",
       .why = "the frame number's strip drawn by Wine's Direct3D 12, read back",
       .captureFrames = "0,1,2,5",
       .args = {"x", "2", "--frame-code"},
       .likeDmsim = true,
       .exit = 0,
       .checks = {Has(Where::Stdout, "VERDICT: "), FrameCodes(2160, 1200, "bgrx", {0, 1, 2, 5})}},
      // A Wine service process of the prefix faults during a whole run
      // (fixtures/faulting_service.c): the run still matches dmsim's, as the
      // fault is not the program's; the services' log shows that it happened.
      {.test = "service_fault",
       .why = "a service of the prefix faults: the run is still dmsim's",
       .faultingService = true,
       .args = {"x", "1"},
       .likeDmsim = true,
       .exit = 0,
       .checks = {Has(Where::ServicesLog,
                      "Unhandled page fault on read access to 0000000000000008")}},
      // The test image through the upload buffer and CopyTextureRegion, on a
      // BGRX surface 2160 pixels wide (rows padded to the copy's pitch) and on
      // an RGBA surface, where the program swaps blue and red: both surfaces,
      // byte for byte.
      {.test = "image_bgrx",
       .why = "the image on a BGRX surface, rows padded",
       .files = {{.name = "img.raw", .width = 2160, .height = 1200}},
       .captureFrames = "0,1",
       .args = {"x", "2", "--image", "img.raw"},
       .likeDmsim = true,
       .exit = 0,
       .checks = {Has(Where::Stdout, "VERDICT: "), Frames(2160, 1200, "bgrx", "img.raw", {0, 1})}},
      {.test = "image_rgba",
       .why = "the image on an RGBA surface, blue and red swapped",
       .json = "rgba.json",
       .files = {{.name = "img.raw", .width = 1280, .height = 720}},
       .captureFrames = "0,1",
       .args = {"x", "2", "--image", "img.raw"},
       .likeDmsim = true,
       .exit = 0,
       .checks = {InOrder(Where::Stdout,
                          {"rtv format: 28", "image swizzled BGRX -> RGBA for surface format",
                           "VERDICT: "}),
                  Frames(1280, 720, "rgba", "img.raw", {0, 1})}},
      // A PNG through Wine's own imaging component (ole32 and windowscodecs
      // loaded from its system directory): RGBA with alpha on the BGRX
      // surface, 16-bit RGB converted to 8 bits on the RGBA surface; the
      // frames read back equal dmsim's captures of the same run.
      {.test = "png_bgrx",
       .why = "a PNG decoded by Wine's imaging component on a BGRX surface",
       .files = {{.name = "chart.png", .width = 2160, .height = 1200, .png = "rgba8"}},
       .captureFrames = "0,1",
       .args = {"x", "2", "--image", "chart.png"},
       .likeDmsim = true,
       .captureLikeDmsim = true,
       .exit = 0,
       .checks = {Has(Where::Stdout,
                      "static image chart.png (PNG 2160x1200) loaded into 2 surfaces"),
                  FramesLikeDmsim(2160, 1200, "bgrx", {0, 1})}},
      {.test = "png_rgba",
       .why = "a 16-bit PNG decoded by Wine's imaging component on an RGBA surface",
       .json = "rgba.json",
       .files = {{.name = "chart.png", .width = 1280, .height = 720, .png = "rgb16"}},
       .captureFrames = "0,1",
       .args = {"x", "2", "--image", "chart.png"},
       .likeDmsim = true,
       .captureLikeDmsim = true,
       .exit = 0,
       .checks = {InOrder(Where::Stdout,
                          {"image swizzled BGRX -> RGBA for surface format",
                           "static image chart.png (PNG 1280x720) loaded into 2 surfaces"}),
                  FramesLikeDmsim(1280, 720, "rgba", {0, 1})}},
      {.test = "png_cut",
       .why = "a PNG cut in half: Wine's decoder refuses it as dmsim's does, exit 10",
       .files = {{.name = "cut.png", .width = 2160, .height = 1200, .png = "rgba8", .cut = true}},
       .args = {"x", "2", "--image", "cut.png"},
       .likeDmsim = true,
       .exit = 10},
      // A sweep of two modes of the picture's size: the PNG decoded once,
      // before the first case, and both cases showing those pixels.
      {.test = "png_sweep",
       .why = "a PNG decoded once for a sweep of two cases, both showing it",
       .files = {{.name = "chart.png", .width = 2160, .height = 1200, .png = "rgba8"}},
       .args = {"x", "1", "--modes", "0,2", "--image", "chart.png"},
       .likeDmsim = true,
       .exit = 0,
       .checks = {LineCount(Where::Stdout,
                            "static image chart.png (PNG 2160x1200) loaded into 2 surfaces", 2)}},
      {.test = "power_off",
       .why = "--power-off: the display is powered off after the loop, then released",
       .args = {"x", "2", "--power-off"},
       .likeDmsim = true,
       .exit = 0,
       .checks = {Has(Where::Stdout, "VERDICT: "),
                  InOrder(Where::DriverLog,
                          {"DisplayControl display=0x80061001 command=0 -> 0", "Present12 ",
                           "DisplayControl display=0x80061001 command=1 -> 0",
                           "ReleaseDirectModeDisplay vendor=9993 display=0x80061001 -> 0"})}},
      {.test = "immediate_pacing",
       .why = "immediate pacing: the waitable is signalled as each frame is presented, no vblank",
       .json = "immediate.json",
       .args = {"x", "2", "--timing"},
       .likeDmsim = true,
       .exit = 0,
       .checks = {Has(Where::DriverLog, "Present12 display=0x80061001 surface=1 flags=1 -> 0"),
                  Lacks(Where::DriverLog, "vblank=")}},
      // Each failed present's wait times out after 1 s; 4 s leave room for
      // all three whatever the start costs.
      {.test = "present_errors",
       .why = "a flaky link: presents 5 to 7 fail, the run goes on to its verdict",
       .json = "scenarios/present-errors.json",
       .args = {"x", "4"},
       .likeDmsim = true,
       .exit = 0,
       .checks = {Has(Where::Stdout, "presentErrors 3, waitTimeouts 3")}},
      // Failures after the surfaces are open: the FATAL line or the refusal,
      // the exit code, and what was released (the driver's calls to the end;
      // after a FATAL line, the program's Direct3D 12 objects, in order), as
      // on the simulated machine.
      // An --image file that cannot be shown ends the run right after the
      // mode choice: the FATAL line and exit 10, and the GPU never looked up
      // nor the display acquired.
      {.test = "image_preflight",
       .why = "an image of the wrong size: FATAL, exit 10, nothing acquired",
       .files = {{.name = "small.raw", .zeros = 100}},
       .args = {"x", "2", "--image", "small.raw"},
       .likeDmsim = true,
       .exit = kNonZero,
       .checks = {Lacks(Where::DriverLog, "GetPhysicalGpuFromDisplayId display="),
                  Lacks(Where::DriverLog, "AcquireDirectModeDisplay vendor=")}},
      {.test = "image_preflight",
       .why = "an image that cannot be opened: FATAL, exit 10, nothing acquired",
       .args = {"x", "2", "--image", "missing.raw"},
       .likeDmsim = true,
       .exit = kNonZero,
       .checks = {Lacks(Where::DriverLog, "GetPhysicalGpuFromDisplayId display="),
                  Lacks(Where::DriverLog, "AcquireDirectModeDisplay vendor=")}},
      // Standard error to a pipe, as the runner reads it: the same bytes as
      // dmsim's, the format warning's dash as UTF-8 and the unknown option's
      // warning line. (Text to a console goes through WriteConsoleW instead;
      // the runner has no console to show that.)
      {.test = "console_output_piped",
       .why = "a pipe gets the program's UTF-8 bytes unchanged",
       .json = "typed-format.json",
       .args = {"x", "1", "--timeing"},
       .likeDmsim = true,
       .exit = 0,
       .err = "dmcheck: warning: --timeing is not an option of dmcheck and is ignored; did you "
              "mean --timing?\n"
              "WARNING: surface format 87 has no typed mapping \xE2\x80\x94 RTV will be invalid "
              "if it is typeless\n"},
      {.test = "failures_after_surfaces",
       .why = "the mode refused: exit 3, the display released",
       .json = "set-mode-refused.json",
       .vkd3dTrace = true,
       .args = {"x", "2"},
       .likeDmsim = true,
       .exit = kNonZero,
       .checks = {ReleaseOrder()}},
      // The link on both hosts: on dsc-link.json the test driver refuses the
      // same modes and DSC settings at the same call with the same status as
      // dmsim, and runs the ones that fit; its log names the link and the
      // settings it got.
      {.test = "dsc_link",
       .why = "the fastest mode without compression: refused for bandwidth (exit 3)",
       .json = "scenarios/dsc-link.json",
       .args = {"x", "1", "--mode", "0", "--dsc", "off"},
       .likeDmsim = true,
       .exit = 3},
      {.test = "dsc_link",
       .why = "the fastest mode at the default setting: too few slices for its rate (exit 3)",
       .json = "scenarios/dsc-link.json",
       .args = {"x", "1", "--mode", "0", "--dsc", "1.1:4:8"},
       .likeDmsim = true,
       .exit = 3},
      {.test = "dsc_link",
       .why = "the middle mode with 2 slices: over the slice rate (exit 3)",
       .json = "scenarios/dsc-link.json",
       .args = {"x", "1", "--mode", "1", "--dsc", "1.2:2:8"},
       .likeDmsim = true,
       .exit = 3},
      {.test = "dsc_link",
       .why = "the slowest mode runs uncompressed",
       .json = "scenarios/dsc-link.json",
       .args = {"x", "1", "--mode", "2", "--dsc", "off"},
       .likeDmsim = true,
       .exit = 0},
      {.test = "dsc_link",
       .why = "the fastest mode with DSC 1.2, 8 slices, 10 bpp fits and runs",
       .json = "scenarios/dsc-link.json",
       .args = {"x", "1", "--mode", "0", "--dsc", "1.2:8:10"},
       .likeDmsim = true,
       .exit = 0,
       .checks = {Has(Where::DriverLog,
                      "config: display 0x80061001 link: 8640000 kbit/s (2 lanes, "
                      "ssc on), 8 bits a component"),
                  Has(Where::DriverLog,
                      "SetDisplayMode display=0x80061001 mode=2880x1600 144/1 "
                      "format=22 dsc=1,18,8,160 -> 0")}},
      // A sweep on the link on both hosts: two modes by two settings, the
      // refusal released and the sweep gone on, each case acquiring and
      // releasing the display before the next.
      {.test = "sweep",
       .why = "a whole sweep: the refused case released, the next cases run, the summary",
       .json = "scenarios/dsc-link.json",
       .args = {"x", "1", "--modes", "0,2", "--dsc", "off,1.2:8:10"},
       .likeDmsim = true,
       .exit = 0,
       .checks = {InOrder(Where::DriverLog,
                          {"AcquireDirectModeDisplay vendor=9993", "SetDisplayMode ",
                           "ReleaseDirectModeDisplay vendor=9993 display=0x80061001 -> 0",
                           "AcquireDirectModeDisplay vendor=9993",
                           "ReleaseDirectModeDisplay vendor=9993 display=0x80061001 -> 0",
                           "AcquireDirectModeDisplay vendor=9993",
                           "ReleaseDirectModeDisplay vendor=9993 display=0x80061001 -> 0",
                           "AcquireDirectModeDisplay vendor=9993",
                           "ReleaseDirectModeDisplay vendor=9993 display=0x80061001 -> 0"}),
                  Has(Where::Stdout,
                      "case[1]: mode[0] 2880x1600 @ 144.000 Hz, DSC off: REFUSED "
                      "(SetDisplayMode = 0xffffffff)")}},
      // The frame log (--csv) on Windows: opened before anything else, so a
      // path that cannot be opened is FATAL with exit 10 and the driver is
      // never loaded; written in binary mode with LF line ends, as on the
      // simulated machine.
      {.test = "frame_log",
       .why = "a frame log that cannot be opened: FATAL before the driver is loaded",
       .args = {"x", "1", "--timing", "--csv", R"(C:\no-such-dir\run.csv)"},
       .exit = 10,
       .out = "",
       .err = R"(FATAL: cannot write C:\no-such-dir\run.csv)",
       .checks = {Custom("driver log",
                         [](const Run& run) {
                           const std::string log = run.Text(Where::DriverLog);
                           return log.empty() ? "" : "the driver was loaded: " + log.substr(0, 200);
                         })}},
      {.test = "frame_log",
       .why = "the frame log: its header and a row per frame, LF line ends",
       .args = {"x", "1", "--timing", "--csv", "run.csv"},
       .exit = 0,
       .err = "",
       .checks = {FrameLog("run.csv")}},
      // A driver that flips a frame one vblank late once a second (frames 44,
      // 134, ...) on a 90 Hz mode: the driver's log shows each late frame
      // flipping two vblanks after the frame before it, which real time cannot
      // change; the report's lines and the frame log are there, with figures
      // that real time does change (not checked).
      {.test = "timing_late_flip",
       .why = "late flips measured with --timing and --csv",
       .json = "scenarios/late-flip.json",
       .args = {"x", "4", "--timing", "--csv", "run.csv"},
       .likeDmsim = true,
       .exit = 0,
       .checks = {InOrder(Where::Stdout,
                          {"PRESENT RESULT: ", "TIMING refresh: mode 90.000 Hz, measured ",
                           "TIMING vblanks: ", "PACING: ", "VERDICT: "}),
                  FrameLog("run.csv"), Custom("late flips", LateFlips)}},
      // The driver refuses every call and says why in one line of its log
      // (and on standard error, so that a wrong set-up cannot pass unseen).
      {.test = "broken_config",
       .why = "a driver set up wrongly refuses every call",
       .json = "broken.json",
       .args = {"x", "2"},
       .exit = 10,
       .out = "",
       .checks = {Has(Where::Stderr, "testdriver: nvapi64.json: " + kBrokenWhy),
                  Has(Where::Stderr, "FATAL NvAPI_Initialize() = 0xffffffff (line 68)"),
                  Has(Where::DriverLog,
                      "config: nvapi64.json refused, every call fails: " + kBrokenWhy),
                  LineCount(Where::DriverLog, "^config:", 1),
                  Has(Where::DriverLog, "Initialize -> -1"),
                  Custom("calls not refused", CallsAccepted)}},
      // The first mode query of the run (the count) goes through and the
      // second (the records) fails. The keys the test driver does not model
      // are named in its log, and only those.
      {.test = "scheduled_status",
       .why = "a forced status with a schedule",
       .json = "scheduled-status.json",
       .args = {"x", "2"},
       .exit = 10,
       .out = "EnableDirectMode(0x2709) = 0x0\n"
              "EnumerateDirectModeDisplays count = 1 (status 0x0)\n"
              "using displayId 0x80061001\n",
       .checks = {Has(Where::Stderr, ") = 0xfffffffb (line 92)"),
                  InOrder(Where::DriverLog,
                          {"config: nvapi64.json, 1 display(s)", "config: ignored gpu.submitCostUs",
                           "config: ignored windows.stalls", "Initialize -> 0"}),
                  Lacks(Where::DriverLog, "config: ignored driver.lateFlips"),
                  Custom("mode queries", ModeQueries)}},
      // The chosen record goes back to the driver as it came, DSC fields
      // included; the run at 59.94 Hz goes to its verdict.
      {.test = "record_layout",
       .why = "--no-force-dsc: the record back to the driver as it came",
       .json = "record-layout.json",
       .args = {"x", "2", "--no-force-dsc", "--mode", "0"},
       .likeDmsim = true,
       .exit = 0,
       .outMasked = "EnableDirectMode(0x2709) = 0x0\n"
                    "EnumerateDirectModeDisplays count = 1 (status 0x0)\n"
                    "using displayId 0x80061055\n"
                    "mode[0]: 1920x1080 @ 59.940 Hz format=22 dscMode=1 dscVer=18 slices=2 "
                    "bppx16=192\n"
                    "mode[1]: 3840x2160 @ 120.000 Hz format=87 dscMode=0 dscVer=0 slices=0 "
                    "bppx16=0\n"
                    "using mode[0]: 1920x1080 @ 59.940 Hz\n"
                    "AcquireDirectModeDisplay = 0x0\n"
                    "surface: 1920x1080 format=90\n"
                    "rtv format: 87\n"
                    "SetDisplayMode = 0x0\n"
                    "DisplayControl(POWER_ON) = 0x0\n"
                    "GetPresentWaitableObject = 0x0\n"
                    "PRESENT RESULT: # frames in #s = # fps avg, presentErrors 0, "
                    "waitTimeouts 0\n"
                    "display released\n"
                    "VERDICT: #\n",
       .err = "",
       .checks = {Has(Where::DriverLog,
                      "CreateSurface display=0x80061055 mode=1920x1080 "
                      "60000/1001 format=22 dsc=1,18,2,192 -> 0")}},
      // An entry the driver lacks: that operation reports -3 and the run goes
      // on, to an enumeration that lists no display, as direct mode was never
      // enabled (the driver model's rule, as on the simulated machine).
      {.test = "missing_entry",
       .why = "an entry the driver lacks; a driver with one hook gets no hook calls",
       .json = "missing-entry.json",
       .args = {"x", "2"},
       .exit = 2,
       .out = "EnableDirectMode(0x2709) = 0xfffffffd\n"
              "EnumerateDirectModeDisplays count = 0 (status 0x0)\n"
              "RESULT: no DM display\n",
       .err = "",
       .checks = {Lacks(Where::DriverLog, "hook enter"), Lacks(Where::DriverLog, "hook leave"),
                  Lacks(Where::DriverLog, "EnableDirectMode vendor"),
                  LineCount(Where::DriverLog, "QueryInterface 0x1AC2B1E7", 1)}},
      // Every pixel of the test pattern and of the image copy read back and
      // checked; the readbacks stay in cwd/out for wine.conformance_compare.
      {.test = "conformance",
       .why = "the program's graphics code on Wine's Direct3D 12",
       .program = Program::Conformance,
       .driver = DriverAt::None,
       .cwdDirs = {"out"},
       .args = {"out"},
       .exit = 0,
       .checks = {Has(Where::Stdout, "conformance: all pixels as expected"),
                  Custom("no readback", Readbacks)},
       .labels = "conformance",
       .fixtureSetup = "wine_conformance_out"},
      // The driver's case table (tests/driver_cases) through the test driver:
      // the model on its Windows host gives the statuses and the state each
      // row wants.
      {.test = "driver_cases",
       .why = "the driver's case table on the Windows host",
       .program = Program::DriverCases,
       .driver = DriverAt::App,
       .exit = 0,
       .checks = {Has(Where::Stdout, " 0 failed")}},
      // A real console event during the measurement, raised by a program that
      // shares the console (fixtures/console_event.c): the handler Windows
      // runs on a thread of its own ends the endless run cleanly, with the
      // JSON file whole. Ctrl-C only: Wine 8.0 refuses to raise Ctrl-Break
      // (GenerateConsoleCtrlEvent fails with error 6, the key press raises
      // nothing) and has no close event to raise (GenerateConsoleCtrlEvent
      // refuses it, and closing the console's window ends its processes
      // without calling their handlers).
      {.test = "console_ctrl_c",
       .why = "a real Ctrl-C ends an endless run with its result and JSON file",
       .consoleEvent = "ctrl-c",
       .args = {"x", "inf", "--json", "result.json"},
       .exit = 0,
       .err = "",
       .checks = {InOrder(Where::Stdout, {"GetPresentWaitableObject = 0x0", "  t=",
                                          "PRESENT RESULT: ", "display released", "VERDICT: "}),
                  Custom("result.json", InterruptedByCtrlC)}},
      // GPU time on Direct3D 12 under Wine (vkd3d on lavapipe): timestamps
      // measure the idle pattern, then a run with copies added; the second
      // row compares the two frame logs.
      {.test = "gpu_time",
       .why = "GPU time of the idle pattern",
       .args = {"x", "2", "--gpu-time", "--timing", "--csv", "idle.csv"},
       .exit = 0,
       .checks = {Has(Where::Stdout, "TIMING gpu ms: p50 "),
                  Lacks(Where::Stdout, "TIMING gpu ms: n/a"),
                  Lacks(Where::Stderr, "WARNING: GPU time"), GpuFrameLog("idle.csv")}},
      {.test = "gpu_time",
       .why = "GPU time with 4 ms of copies a frame, above the idle one",
       .args = {"x", "2", "--gpu-load-ms", "4", "--timing", "--csv", "loaded.csv"},
       .exit = 0,
       .checks = {Has(Where::Stdout, "GPU load: "), Has(Where::Stdout, "TIMING gpu ms: p50 "),
                  GpuFrameLog("loaded.csv"), Custom("loaded above idle", LoadedAboveIdle)}},
      // The same lines, exit code and driver calls, with the pacing report;
      // seven whole runs of 4 s, each on Wine and on dmsim.
      {.test = "fidelity",
       .why = "every shipped scenario the Windows host can be, as on dmsim",
       .eachScenario = true,
       .args = {"x", "4", "--timing"},
       .likeDmsim = true,
       .timeout = 600},
  };
  return rows;
}

}  // namespace wine
