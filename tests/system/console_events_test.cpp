// Whole runs on dmsim, one per way the console stops a run: each is a 2-second
// --json run at 72 Hz whose 50th present is followed by the row's events.
// A stop the program takes ends the loop as its duration would: the result
// line, the display released, a whole JSON file naming the event, exit 0. A
// second event, or a close the program does not outlive in time, ends the
// process with 130: nothing more printed but dmsim's own line after a close,
// no JSON file, the display still held.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/dmsim_process.h"
#include "../support/trace_file.h"

namespace {

namespace fs = std::filesystem;

const char kResultTail[] =
    "PRESENT RESULT: 50 frames in 0.7s = 72.00 fps avg, presentErrors 0, waitTimeouts 0\n"
    "display released\n"
    "VERDICT: PASS\n";
const char kLastLineBeforeTheLoop[] = "GetPresentWaitableObject = 0x0\n";

struct EventRun {
  const char* name;
  const char* scenario;
  int exitCode;
  const char* interruptedBy;  // in the JSON file; null: no JSON file is left
  const char* err;            // the whole standard error
};

void PrintTo(const EventRun& c, std::ostream* os) { *os << c.name; }

class ConsoleEvents : public ::testing::TestWithParam<EventRun> {};

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_P(ConsoleEvents, WholeRun) {
  const EventRun& c = GetParam();
  const fs::path dir = fs::temp_directory_path() /
                       ("dmcheck-console-" + std::string(c.name) + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path scenario = dir / "scenario.json";
  std::ofstream(scenario) << c.scenario;
  const fs::path json = dir / "result.json";
  const fs::path trace = dir / "trace.jsonl";
  dmsim::Options options;
  options.dir = dir;
  options.nullStdin = true;
  const dmsim::Result r = dmsim::Run({"--scenario", scenario.string(), "--trace", trace.string(),
                                      "--", "--no-force-dsc", "2", "--json", json.string()},
                                     options);
  ASSERT_EQ(r.failure, "");

  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.err, c.err);
  const bool taken = c.interruptedBy != nullptr;
  EXPECT_TRUE(EndsWith(r.out, taken ? kResultTail : kLastLineBeforeTheLoop)) << r.out;

  std::string notJson;
  bool released = false;
  bool heldDisplay = false;
  for (const nlohmann::json& e : systest::ReadTrace(trace, &notJson)) {
    released |= e["call"] == "driver" && e["op"] == "ReleaseDirectModeDisplay";
    heldDisplay |= e["call"] == "held" && e["kind"] == "display";
  }
  EXPECT_EQ(notJson, "");
  EXPECT_EQ(released, taken);
  EXPECT_EQ(heldDisplay, !taken);

  ASSERT_EQ(fs::exists(json), taken);
  if (taken) {
    std::ifstream in(json);
    const nlohmann::json result = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << "not whole JSON";
    EXPECT_EQ(result["exitCode"], 0);
    EXPECT_EQ(result["frames"], 50);
    EXPECT_EQ(result["verdict"], "PASS");
    EXPECT_EQ(result["interrupted"], true);
    EXPECT_EQ(result["interruptedBy"], c.interruptedBy);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleEvents,
    ::testing::Values(
        EventRun{"ctrl_c", R"({"windows": {"interrupts": [{"first": 50, "count": 1}]}})", 0,
                 "ctrl-c", ""},
        EventRun{
            "ctrl_break",
            R"({"windows": {"interrupts": [{"first": 50, "count": 1, "event": "ctrl-break"}]}})", 0,
            "ctrl-break", ""},
        // The handler holds the close while the program finishes: its own
        // exit code, not the one a returning handler would bring.
        EventRun{"close",
                 R"({"windows": {"interrupts": [{"first": 50, "count": 1, "event": "close"}]}})", 0,
                 "close", ""},
        // A second event, whichever, is declined and ends the process at once,
        // a held close's thread with it.
        EventRun{"ctrl_c_then_close",
                 R"({"windows": {"interrupts": [{"first": 50, "count": 1},
                                                {"first": 50, "count": 1, "event": "close"}]}})",
                 130, nullptr, ""},
        EventRun{"close_then_ctrl_c",
                 R"({"windows": {"interrupts": [{"first": 50, "count": 1, "event": "close"},
                                                {"first": 50, "count": 1}]}})",
                 130, nullptr, ""},
        // The thread loses the processor for 6 s in the wait after the close:
        // the handler's hold (4.5 s) ends first, and with it the process.
        EventRun{"close_not_outlived",
                 R"({"windows": {"interrupts": [{"first": 50, "count": 1, "event": "close"}],
                                 "stalls": [{"first": 50, "count": 1, "us": 6000000}]}})",
                 130, nullptr,
                 "dmsim: the program had not exited 4.5 s after the console was closed: ended\n"}),
    [](const ::testing::TestParamInfo<EventRun>& p) { return std::string(p.param.name); });

}  // namespace
