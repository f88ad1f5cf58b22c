// The simulated console's close: its handlers run on a thread of their own
// while the program goes on, and the process ends when they return or 5 s
// after the close, in the machine's time, unless the program exits first.
// The program's thread here is the test's: it raises the close and moves the
// clock as the program's waits would.
#include <gtest/gtest.h>

#include <string>

#include "../support/machine_fixture.h"
#include "sim/console.h"

namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;

BOOL WINAPI Declines(DWORD) { return FALSE; }
BOOL WINAPI HoldsTenSeconds(DWORD) {
  Sleep(10'000);
  return TRUE;
}
// Two waits: the second begins where the first ended, in the machine's time.
BOOL WINAPI HoldsTwiceTwoSeconds(DWORD) {
  Sleep(2'000);
  Sleep(2'000);
  return TRUE;
}

struct CloseCase {
  const char* name;
  PHANDLER_ROUTINE handler;  // null: none installed
  std::int64_t advanceNs;    // how far the program's thread moves the clock after the close
  const char* err;           // what the ended process leaves on standard error
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseEndsTheProcess : public ::testing::TestWithParam<CloseCase> {};

void CloseAndWait(PHANDLER_ROUTINE handler, std::int64_t advanceNs) {
  fixture::Install();
  sim::Machine& m = fixture::Machine();
  if (handler != nullptr) m.console.SetCtrlHandler(handler, TRUE);
  const std::int64_t closed = m.clock.PeekNs();
  m.console.RaiseInterrupt(CTRL_CLOSE_EVENT);
  m.clock.AdvanceTo(closed + advanceNs);
}

TEST_P(CloseEndsTheProcess, With130) {
  const CloseCase& c = GetParam();
  EXPECT_EXIT(CloseAndWait(c.handler, c.advanceNs), ::testing::ExitedWithCode(130), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseEndsTheProcess,
    ::testing::Values(
        // Nothing holds the close: it ends the process at once, as an
        // unhandled Ctrl-C does, with nothing printed.
        CloseCase{"no_handler", nullptr, 0, "^$"}, CloseCase{"declined", &Declines, 0, "^$"},
        // Windows' limit: a handler still waiting 5 s after the close.
        CloseCase{"held_past_the_limit", &HoldsTenSeconds, 6 * kSecondNs,
                  "^dmsim: the program had not exited 5\\.0 s after the console was closed: "
                  "ended\n$"},
        // Handlers that return end the process then, before the limit.
        CloseCase{"returns_after_its_waits", &HoldsTwiceTwoSeconds, 6 * kSecondNs,
                  "^dmsim: the program had not exited 4\\.0 s after the console was closed: "
                  "ended\n$"}),
    [](const ::testing::TestParamInfo<CloseCase>& p) { return std::string(p.param.name); });

// A held close leaves the program's thread running in the machine's time, and
// the program's exit lets the handler go: the process is not ended, and the
// handler moved no time.
TEST(CloseHeld, ProgramGoesOnAndItsExitLetsTheHandlerGo) {
  fixture::Install();
  sim::Machine& m = fixture::Machine();
  m.console.SetCtrlHandler(&HoldsTenSeconds, TRUE);
  const std::int64_t closed = m.clock.PeekNs();
  m.console.RaiseInterrupt(CTRL_CLOSE_EVENT);
  EXPECT_EQ(m.clock.PeekNs(), closed);
  m.clock.AdvanceTo(closed + 4 * kSecondNs);
  EXPECT_EQ(m.clock.PeekNs(), closed + 4 * kSecondNs);
  m.console.ProgramExited();
  EXPECT_EQ(m.clock.PeekNs(), closed + 4 * kSecondNs);
  // The alarm went with the handler: moving past the limit ends nothing.
  m.clock.AdvanceTo(closed + 6 * kSecondNs);
  EXPECT_EQ(m.clock.PeekNs(), closed + 6 * kSecondNs);
}

// The program's own Sleep moves its clock as a wait that times out does.
TEST(ProgramSleep, MovesTheClock) {
  fixture::Install();
  sim::Machine& m = fixture::Machine();
  const std::int64_t before = m.clock.PeekNs();
  Sleep(250);
  EXPECT_EQ(m.clock.PeekNs(), before + kSecondNs / 4);
}

}  // namespace
