// The Wine runner's text handling, without Wine: what a run on Wine and one on
// dmsim are reduced to before they are compared. A fault here would make
// wine.* pass or fail for the wrong reason, so each rule has a row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "wine_case.h"

namespace wine {
namespace {

// One table row: why names the rule under test and is streamed as the failure message, in is the
// raw text, and want is what MaskRealTime must return for it.
struct MaskRow {
  const char* why;
  std::string in;
  std::string want;
};

// Each row goes through MaskRealTime on its own, so the rows that must stay unchanged (a refused
// case, a mode line's numbers) catch a rule that masks too much.
TEST(WineChecks, MaskRealTimeMasksOnlyWhatTimeChanges) {
  const MaskRow rows[] = {
      {"CRLF line ends become LF", "SetDisplayMode = 0x0\r\n", "SetDisplayMode = 0x0\n"},
      {"progress lines go", "a\r\n  t=  1.0s frames=72 avg=71.9 fps\r\nb\r\n", "a\nb\n"},
      {"the result line keeps its present errors and wait timeouts",
       "PRESENT RESULT: 143 frames in 2.0s = 71.50 fps avg, presentErrors 3, waitTimeouts 2\n",
       "PRESENT RESULT: # frames in #s = # fps avg, presentErrors 3, waitTimeouts 2\n"},
      {"the measured refresh", "TIMING refresh: mode 90.000 Hz, measured 89.71 Hz (x)\n",
       "TIMING refresh: mode 90.000 Hz, measured #\n"},
      {"every figure of the measured TIMING lines",
       "TIMING vblanks: 180 elapsed, 3 missed (1.7%)\n",
       "TIMING vblanks: # elapsed, # missed (#%)\n"},
      {"the PACING word and reason", "PACING: UNEVEN (3 frames late)\n", "PACING: # (#)\n"},
      {"the VERDICT word", "VERDICT: PASS\n", "VERDICT: #\n"},
      {"a sweep's counts that verdicts decide",
       "SWEEP: 4 cases: 3 PASS, 0 MARGINAL, 0 FAIL, 0 PACING, 1 REFUSED, 0 FATAL, 0 NOT RUN\n",
       "SWEEP: 4 cases: # PASS, # MARGINAL, # FAIL, # PACING, 1 REFUSED, 0 FATAL, 0 NOT RUN\n"},
      {"a case's outcome and rate, and its PACING word and missed vblanks",
       "case[2]: mode[0] 2880x1600 @ 144.000 Hz, DSC 1.2:8:10: PACING-JUDDER, 143.10 fps, PACING "
       "JUDDER, 3 missed\ncase[3]: mode[2] 2880x1600 @ 60.000 Hz, DSC off: MARGINAL, 53.95 fps\n",
       "case[2]: mode[0] 2880x1600 @ 144.000 Hz, DSC 1.2:8:10: #, # fps, PACING #, # missed\n"
       "case[3]: mode[2] 2880x1600 @ 60.000 Hz, DSC off: #, # fps\n"},
      {"a refused case stays",
       "case[1]: mode[0] 2880x1600 @ 144.000 Hz, DSC off: REFUSED (SetDisplayMode = 0xffffffff)\n",
       "case[1]: mode[0] 2880x1600 @ 144.000 Hz, DSC off: REFUSED (SetDisplayMode = 0xffffffff)\n"},
      {"other lines keep their numbers", "mode[0]: 2160x1200 @ 90.000 Hz format=22\n",
       "mode[0]: 2160x1200 @ 90.000 Hz format=22\n"},
  };
  for (const MaskRow& row : rows) EXPECT_EQ(MaskRealTime(row.in), row.want) << row.why;
}

// The Wine log and dmsim's trace describe the same run here, so both reductions must give the same
// want string.
TEST(WineChecks, DriverCallsFromTheLogAndTheTraceAgree) {
  // Lookups, hooks, the set-up, the bridge and captures are not calls; the
  // status is the last "-> N" of the line; repeats fold.
  const std::string log =
      "config: no nvapi64.json, default driver\r\n"
      "QueryInterface 0x0150E828 Initialize -> found\r\n"
      "Initialize -> 0\r\n"
      "hook enter id=0x1AC2B1E7 context=0 -> 1\r\n"
      "bridge: OpenSharedHandle patched on the device\r\n"
      "CreateSurface display=0x80061001 mode=2160x1200 -> 0 texture=0x0 share=0x80004001 id=1\r\n"
      "Present12 display=0x80061001 surface=1 flags=1 -> 0 vblank=1\r\n"
      "Present12 display=0x80061001 surface=2 flags=1 -> 0 vblank=2\r\n"
      "Present12 display=0x80061001 surface=1 flags=1 -> -5 vblank=3\r\n";
  // Traced: the hook line matches the call pattern but is dropped by its prefix, and the
  // QueryInterface line's "-> found" is not a number. The two adjacent "Present12 0" lines fold
  // into one, while "Present12 -5" differs and stays.
  const std::string want = "Initialize 0\nCreateSurface 0\nPresent12 0\nPresent12 -5\n";
  EXPECT_EQ(WineDriverCalls(log), want);

  // mkdtemp fills in the XXXXXX in place, so the name must be a writable array; on failure it
  // returns null and the ASSERT ends the test.
  char dir[] = "/tmp/dmcheck-wine-checks-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const fs::path trace = fs::path(dir) / "trace.jsonl";
  // The temporary stream is closed at the end of this statement, before SimDriverCalls reads the
  // file. The LoadLibraryExW event is skipped because its call is not "driver". "NvAPI_D3D_" is
  // cut from the ops, and "Initialize", which has no prefix, stays as it is. The statuses dump as
  // 0 and -5, matching the log's numbers.
  std::ofstream(trace) << R"({"seq":1,"call":"driver","op":"Initialize","status":0})"
                          "\n"
                       << R"({"seq":2,"call":"LoadLibraryExW","name":"nvapi64.dll"})"
                          "\n"
                       << R"({"seq":3,"call":"driver","op":"NvAPI_D3D_CreateSurface","status":0})"
                          "\n"
                       << R"({"seq":4,"call":"driver","op":"NvAPI_D3D_Present12","status":0})"
                          "\n"
                       << R"({"seq":5,"call":"driver","op":"NvAPI_D3D_Present12","status":0})"
                          "\n"
                       << R"({"seq":6,"call":"driver","op":"NvAPI_D3D_Present12","status":-5})"
                          "\n";
  EXPECT_EQ(SimDriverCalls(trace), want);
  // EXPECT_EQ does not stop the test, so the directory is removed even after a mismatch.
  fs::remove_all(dir);
}

TEST(WineChecks, SplitStderrTakesWineLinesOutOfProgramLines) {
  // A log line from another thread can land inside a program line that the C
  // run-time writes in pieces.
  wine::Run run;
  // Traced: on the first line the marker "0024:trace:" starts after "FATAL: cannot ", so that
  // prefix goes to the program and the rest to the log. The next line has no marker and joins the
  // program's text whole; CRs are kept because SplitStderr does not strip them.
  run.err =
      "FATAL: cannot 0024:trace:loaddll:x Loaded L\"a.dll\"\n"
      "open img.raw\r\n"
      "vkd3d:trace:d3d12_fence_Release 1 decreasing refcount to 0.\n"
      "plain line\r\n";
  SplitStderr(run);
  EXPECT_EQ(run.programErr, "FATAL: cannot open img.raw\r\nplain line\r\n");
  EXPECT_EQ(run.wineLog,
            "0024:trace:loaddll:x Loaded L\"a.dll\"\n"
            "vkd3d:trace:d3d12_fence_Release 1 decreasing refcount to 0.\n");
}

TEST(WineChecks, ReleasesAfterFatalSkipTheDeviceReleaseOfAnObjectGoing) {
  const std::string err =
      "vkd3d:trace:d3d12_resource_Release 10 decreasing refcount to 0.\n"  // before FATAL
      "FATAL: image size\r\n"
      "vkd3d:trace:d3d12_descriptor_heap_Release 20 decreasing refcount to 0.\n"
      "vkd3d:trace:d3d12_device_Release 30 decreasing refcount to 5.\n"  // the heap's own
      "vkd3d:trace:d3d12_fence_Release 40 decreasing refcount to 1.\n"
      "vkd3d:trace:d3d12_device_Release 30 decreasing refcount to 4.\n"
      "vkd3d:trace:d3d12_command_queue_Release 50 decreasing refcount to 0.\n"
      "vkd3d:trace:d3d12_device_Release 30 decreasing refcount to 3.\n"
      "vkd3d:trace:d3d12_device_Release 30 decreasing refcount to 0.\n";
  // Traced: the resource release comes before the FATAL line and is not scanned. The heap reaches
  // 0, so the device release after it is skipped. The fence only reaches 1, so the device release
  // after it is listed. The queue reaches 0, so the next device release is skipped, and the final
  // device release is listed.
  EXPECT_EQ(WineReleasesAfterFatal(err), "DescriptorHeap\nFence\nDevice\nCommandQueue\nDevice\n");
  // Without a FATAL line nothing is scanned, and the result is empty.
  EXPECT_EQ(WineReleasesAfterFatal("no fatal line\n"), "");
}

}  // namespace
}  // namespace wine
