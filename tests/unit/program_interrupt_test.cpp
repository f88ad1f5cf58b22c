// Ctrl-C, Ctrl-Break and close are caught only for the span of the present loop: whichever way the
// loop ends (its duration, Ctrl-C, the present-error limit, a FATAL return
// inside it), the handler is gone afterwards, so that Ctrl-C ends the process
// again as it does before the loop.
#include <gtest/gtest.h>

#include <string>

#include "../support/machine_fixture.h"
#include "sim/console.h"

namespace {

struct LoopEnd {
  const char* name;
  const char* scenario;
  const char* duration;
  int exitCode;
  std::size_t presents;
};

void PrintTo(const LoopEnd& c, std::ostream* os) { *os << c.name; }

class CtrlCCatchSpan : public ::testing::TestWithParam<LoopEnd> {};

TEST_P(CtrlCCatchSpan, HandlerIsGoneAfterTheLoop) {
  const LoopEnd& c = GetParam();
  fixture::InstallForProgram(c.scenario);
  const int code = fixture::RunProgram({"dmcheck", "--no-force-dsc", c.duration});
  EXPECT_EQ(code, c.exitCode);
  std::size_t presents = 0;
  for (const nlohmann::json& e : fixture::Events("driver")) presents += e["op"] == "Present12";
  EXPECT_EQ(presents, c.presents);
  EXPECT_EQ(fixture::Machine().console.HandlerCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CtrlCCatchSpan,
    ::testing::Values(
        LoopEnd{"duration", "{}", "1", 0, 72},
        LoopEnd{"ctrl_c", R"({"windows": {"interrupts": [{"first": 3, "count": 1}]}})", "1", 0, 3},
        LoopEnd{"ctrl_break",
                R"({"windows": {"interrupts": [{"first": 3, "count": 1, "event": "ctrl-break"}]}})",
                "1", 0, 3},
        LoopEnd{"close",
                R"({"windows": {"interrupts": [{"first": 3, "count": 1, "event": "close"}]}})", "1",
                0, 3},
        LoopEnd{"present_error_limit", R"({"driver": {"statuses": {"Present12": -1}}})", "60", 0,
                11},
        LoopEnd{
            "fatal_allocator_reset",
            R"({"gpu": {"failures": [{"method": "ID3D12CommandAllocator::Reset", "first": 2}]}})",
            "1", 10, 1},
        LoopEnd{"fatal_signal",
                R"({"gpu": {"failures": [{"method": "ID3D12CommandQueue::Signal", "first": 3}]}})",
                "1", 10, 2}),
    [](const ::testing::TestParamInfo<LoopEnd>& p) { return std::string(p.param.name); });

}  // namespace
