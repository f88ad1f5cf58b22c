// The trace file and the machine API: line format, in-memory events, the
// program's arguments and the end-of-run accounting.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../support/machine_fixture.h"
#include "sim/clock.h"

namespace {

// Collects every line of the file without its newline; a file that cannot be opened gives an empty
// vector, so the size checks below fail rather than crash.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The process id in the name keeps test processes running at the same time from writing into one
// another's trace file.
std::string TempPath(const char* name) {
  return ::testing::TempDir() + "/" + name + "-" + std::to_string(::getpid());
}

TEST(SimCoreTrace, LinesLeadWithSeqTimeAndCallAndAreWrittenAtOnce) {
  const std::string path = TempPath("trace.jsonl");
  fixture::Install();
  fixture::Machine().trace.Start(path, true);
  fixture::Machine().trace.Emit("present", {{"frame", 0}, {"surfaceId", 7}, {"status", -208}});
  // Written before the trace stops: a run that dies keeps its trace.
  const auto early = ReadLines(path);
  ASSERT_EQ(early.size(), 1u);
  // The fields after call come out in key order (frame, status, surfaceId), not in the order given
  // to Emit; nlohmann::json objects keep their keys sorted.
  EXPECT_EQ(
      early[0],
      R"({"seq":0,"t_ns":1000000000,"call":"present","frame":0,"status":-208,"surfaceId":7})");
  // Reading the clock once between the two events is what puts the second event's t_ns 1000 ns
  // after the first (1000000000 to 1000001000).
  MonotonicNowNs();
  // The embedded quotes must come out escaped, so each trace line stays one valid JSON object.
  fixture::Machine().trace.Emit("validation", {{"message", "x \"quoted\""}});
  fixture::Machine().trace.Stop();
  const auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            R"({"seq":1,"t_ns":1000001000,"call":"validation","message":"x \"quoted\""})");
  // The in-memory events are still there after Stop, each holding the same seq and call as its
  // line in the file.
  ASSERT_EQ(fixture::Machine().trace.Events().size(), 2u);
  EXPECT_EQ(fixture::Machine().trace.Events()[1]["seq"], 1);
  EXPECT_EQ(fixture::Machine().trace.Events()[1]["call"], "validation");
  EXPECT_FALSE(fixture::Machine().trace.Enabled());
  // An Emit after Stop is dropped: the file keeps its two lines.
  fixture::Machine().trace.Emit("present", {{"frame", 1}});
  EXPECT_EQ(ReadLines(path).size(), 2u) << "nothing after the trace stopped";
  std::remove(path.c_str());
}

TEST(SimCoreTrace, NewTraceStartsAtSeqZeroAndHexIsUpperCase) {
  fixture::Install();
  // An empty path still records events in memory, as the Events checks below show.
  fixture::Machine().trace.Start("", true);
  fixture::Machine().trace.Emit("a", nullptr);
  // Starting again throws away the earlier event and restarts seq, so only "b" is kept and it has
  // seq 0.
  fixture::Machine().trace.Start("", true);
  fixture::Machine().trace.Emit("b", nlohmann::json::object());
  ASSERT_EQ(fixture::Machine().trace.Events().size(), 1u);
  EXPECT_EQ(fixture::Machine().trace.Events()[0]["seq"], 0);
  fixture::Machine().trace.Stop();
  // TraceHex always gives "0x" and eight upper-case hex digits, padding small values with zeroes
  // (1 gives 0x00000001).
  EXPECT_EQ(sim::TraceHex(0x5ed18dc4u), "0x5ED18DC4");
  EXPECT_EQ(sim::TraceHex(0x1u), "0x00000001");
  EXPECT_EQ(sim::TraceHex(0x887A0005u), "0x887A0005");
}

TEST(SimCoreTrace, NoTraceWhenNotAsked) {
  sim::MachineOptions options;
  options.time = sim::TimeMode::Virtual;
  // These options ask for no trace, so the new machine starts with tracing off.
  fixture::NewMachine(sim::DefaultScenario(), options);
  EXPECT_FALSE(fixture::Machine().trace.Enabled());
}

// The entry point is a plain function pointer and cannot capture, so what it saw is kept in these
// globals for the test to check after Run returns.
int g_seenArgc = 0;
std::vector<std::string> g_seenArgs;
bool g_terminated = false;

int RecordingEntry(int argc, char** argv) {
  g_seenArgc = argc;
  g_seenArgs.assign(argv, argv + argc);
  // As with a C main, argv[argc] must be a null pointer.
  g_terminated = argv[argc] == nullptr;
  // The block is never freed, so the accounting at the end of the run reports it as held.
  LocalAlloc(LPTR, 10);
  fixture::Machine().RecordValidation("something the debug layer names");
  // Run hands this value back as its own result.
  return 3;
}

TEST(SimCoreMachine, RunPassesArgumentsAndAccountsForWhatIsHeld) {
  fixture::Install();
  const int code = fixture::Machine().Run(&RecordingEntry, {"dmcheck", "--mode", "1"});
  EXPECT_EQ(code, 3);
  EXPECT_EQ(g_seenArgc, 3);
  EXPECT_EQ(g_seenArgs, (std::vector<std::string>{"dmcheck", "--mode", "1"}));
  EXPECT_TRUE(g_terminated);
  // One RecordValidation call both stores the message and writes a "validation" trace event.
  ASSERT_EQ(fixture::Machine().record.Validations().size(), 1u);
  const auto validations = fixture::Events("validation");
  ASSERT_EQ(validations.size(), 1u);
  EXPECT_EQ(validations[0]["message"], "something the debug layer names");
  const auto held = fixture::Events("held");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]["kind"], "localAlloc");
  EXPECT_FALSE(fixture::Machine().trace.Enabled()) << "the run ends the trace";
  // Installing again gives a new machine, whose record starts empty.
  fixture::Install();
  EXPECT_TRUE(fixture::Machine().record.Validations().empty())
      << "a new machine has no validation errors";
}

}  // namespace
