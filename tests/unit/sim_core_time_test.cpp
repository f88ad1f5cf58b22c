// The clock and the waits on kernel events, in virtual and real time.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "../support/machine_fixture.h"
#include "sim/clock.h"
#include "sim/kernel.h"

namespace {

using fixture::Install;
// Times are in nanoseconds. A freshly installed virtual machine's clock reads kSecond, which is
// why most expectations are written as offsets from it.
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kMs = 1'000'000;

// Each program read through MonotonicNowNs returns the current time and then steps the clock by 1
// us (1000 ns). So two reads return 1 s and 1 s + 1000, and leave the clock at 1 s + 2000.
TEST(SimCoreClock, VirtualTimeMovesOnlyWhenTheProgramReadsOrTheSimulationJumps) {
  Install();
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), kSecond);
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), kSecond) << "the simulator's reads move nothing";
  EXPECT_EQ(MonotonicNowNs(), kSecond);
  EXPECT_EQ(MonotonicNowNs(), kSecond + 1000);
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), kSecond + 2000);
  fixture::Machine().clock.AdvanceTo(5 * kSecond);
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), 5 * kSecond);
  // A target earlier than the current time is ignored rather than rewinding the clock.
  fixture::Machine().clock.AdvanceTo(2 * kSecond);
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), 5 * kSecond) << "never backwards";
  // Install replaces the machine, so the clock state left over from the reads and jumps above does
  // not carry over.
  Install();
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), kSecond) << "a new machine starts at 1 s again";
}

TEST(SimCoreClock, VblankAlarmRingsWithTheClockAtItsTimeExactly) {
  // A standalone clock without Install, so only this test's alarms and reads touch it.
  sim::Clock clock(sim::TimeMode::Virtual);
  std::vector<std::int64_t> rungAt;
  // Each ring records the clock as seen from inside the callback, which shows where the clock
  // stood when the alarm fired.
  const auto ring = [&] { rungAt.push_back(clock.PeekNs()); };
  // Inside a program read's step of 1 us: the clock stops at the alarm.
  clock.SetVblankAlarm(kSecond + 400, ring);
  // The alarm at 1 s + 400 falls inside this read's 1000 ns step. It rings with the clock at 1 s +
  // 400, and the step then finishes at 1 s + 1000.
  EXPECT_EQ(clock.ProgramReadNs(), kSecond);
  EXPECT_EQ(clock.PeekNs(), kSecond + 1000);
  // Before the console's alarm when both are due at once; each rings once.
  clock.SetVblankAlarm(2 * kSecond, ring);
  // The console alarm's ring is recorded negated, so both kinds can share one vector and their
  // order can be checked.
  clock.SetAlarm(2 * kSecond, [&] { rungAt.push_back(-clock.PeekNs()); });
  clock.AdvanceTo(3 * kSecond);
  EXPECT_EQ(rungAt, (std::vector<std::int64_t>{kSecond + 400, 2 * kSecond, -2 * kSecond}));
  // A ring may set the next one: a jump past several rings each at its time.
  rungAt.clear();
  // The callback re-arms the vblank alarm 1 ms after its own ring until three rings are recorded.
  // A std::function is used so the lambda can name itself as the next callback.
  std::function<void()> next = [&] {
    ring();
    if (rungAt.size() < 3) clock.SetVblankAlarm(clock.PeekNs() + kMs, next);
  };
  clock.SetVblankAlarm(3 * kSecond + kMs, next);
  // One jump to 4 s fires the rings at 3 s + 1 ms, + 2 ms and + 3 ms. Each alarm set during a ring
  // is still honoured within the same jump, and the clock ends at the jump target.
  clock.AdvanceTo(4 * kSecond);
  EXPECT_EQ(rungAt, (std::vector<std::int64_t>{3 * kSecond + kMs, 3 * kSecond + 2 * kMs,
                                               3 * kSecond + 3 * kMs}));
  EXPECT_EQ(clock.PeekNs(), 4 * kSecond);
}

TEST(SimCoreClock, RealTimeFollowsTheHostAndSleeps) {
  // In real mode, AdvanceTo waits on the host clock, so only lower bounds can be asserted.
  Install("", sim::TimeMode::Real);
  EXPECT_EQ(fixture::Machine().clock.Mode(), sim::TimeMode::Real);
  const std::int64_t start = MonotonicNowNs();
  fixture::Machine().clock.AdvanceTo(start + 5 * kMs);
  EXPECT_GE(fixture::Machine().clock.PeekNs(), start + 5 * kMs);
}

TEST(SimCoreWait, ScheduledSignalMovesTheClockAndAutoResetConsumesIt) {
  Install();
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(fixture::Machine().kernel.IsEvent(event));
  // The signal is due 300 us after the start, well inside the 1000 ms time-out. The wait jumps the
  // clock to the signal, not to the time-out.
  fixture::Machine().kernel.ScheduleEvent(event, kSecond + 300'000);
  EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), kSecond + 300'000);
  // A zero time-out polls without moving the clock.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the signal was consumed";
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), kSecond + 300'000);
}

TEST(SimCoreWait, TimeOutComesFirst) {
  Install();
  HANDLE event = fixture::Machine().kernel.CreateEvent(false, false, "present waitable");
  fixture::Machine().kernel.ScheduleEvent(event, 3 * kSecond);
  // The wait starts at 1 s with a 1000 ms time-out, so it expires at 2 s, before the signal due at
  // 3 s.
  EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_TIMEOUT);
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), 2 * kSecond);
  // The second wait starts at 2 s and would time out at 3 s, exactly when the signal is due. The
  // signal wins that tie.
  EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0) << "due exactly at the time-out";
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), 3 * kSecond);
}

TEST(SimCoreWait, NeverSignalledWaitsOutItsTimeOut) {
  Install();
  HANDLE event = fixture::Machine().kernel.CreateEvent(false, false, "fence event");
  EXPECT_EQ(WaitForSingleObject(event, 250), WAIT_TIMEOUT);
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), kSecond + 250 * kMs);
  // With no signal scheduled, an INFINITE wait fails immediately and is logged as a validation.
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_FAILED);
  EXPECT_EQ(fixture::Machine().record.Validations().size(), 1u)
      << "an endless wait is reported, not hung";
}

TEST(SimCoreWait, ManualResetStaysSignalledAndPastSchedulesSignalAtOnce) {
  Install();
  // A manual-reset event stays set across waits. An auto-reset event created already set is
  // consumed by its first wait.
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  fixture::Machine().kernel.SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  HANDLE initially = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(initially, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(initially, 0), WAIT_TIMEOUT);
  fixture::Machine().clock.AdvanceTo(2 * kSecond);
  // The due time of 1 s lies behind the clock at 2 s. The event is set at once and the clock stays
  // at 2 s.
  fixture::Machine().kernel.ScheduleEvent(initially, kSecond);
  EXPECT_EQ(WaitForSingleObject(initially, 0), WAIT_OBJECT_0);
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), 2 * kSecond);
}

TEST(SimCoreWait, EveryScheduleSignalsInTurn) {
  Install();
  HANDLE event = fixture::Machine().kernel.CreateEvent(false, false, "fence event");
  // The schedules are registered out of order. Waits receive them in time order: 2 s, 3 s, 4 s.
  fixture::Machine().kernel.ScheduleEvent(event, 4 * kSecond);
  fixture::Machine().kernel.ScheduleEvent(event, 2 * kSecond);
  fixture::Machine().kernel.ScheduleEvent(event, 3 * kSecond);
  // An INFINITE wait is accepted here because a signal is pending.
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), 2 * kSecond);
  // A wait that consumed the first signal leaves the later ones due, as
  // events armed on a fence for two values are each set.
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), 3 * kSecond);
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), 4 * kSecond);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "nothing left";
}

TEST(SimCoreWait, SignalsDueTogetherSetAnAutoResetEventOnce) {
  Install();
  HANDLE event = fixture::Machine().kernel.CreateEvent(false, false, "fence event");
  fixture::Machine().kernel.ScheduleEvent(event, 2 * kSecond);
  fixture::Machine().kernel.ScheduleEvent(event, 3 * kSecond);
  // The first wait times out before either; both are then passed by a jump.
  EXPECT_EQ(WaitForSingleObject(event, 500), WAIT_TIMEOUT);
  fixture::Machine().clock.AdvanceTo(5 * kSecond);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "set twice, consumed once";
}

TEST(SimCoreWait, RealTimeWaitSleepsUntilTheSignal) {
  Install("", sim::TimeMode::Real);
  HANDLE event = fixture::Machine().kernel.CreateEvent(false, false, "present waitable");
  // The due time is taken from the real clock, so the wait actually sleeps about 10 ms.
  const std::int64_t due = fixture::Machine().clock.PeekNs() + 10 * kMs;
  fixture::Machine().kernel.ScheduleEvent(event, due);
  EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
  EXPECT_GE(fixture::Machine().clock.PeekNs(), due);
  const std::int64_t before = fixture::Machine().clock.PeekNs();
  // After the signal is consumed, the 5 ms wait must sleep out its full time-out on the host.
  EXPECT_EQ(WaitForSingleObject(event, 5), WAIT_TIMEOUT);
  EXPECT_GE(fixture::Machine().clock.PeekNs(), before + 5 * kMs);
}

TEST(SimCoreKernel, HandlesNameTheirObjectsUntilClosedAndAreAccountedAtExit) {
  Install();
  int surface = 0;
  // This wraps a caller-owned pointer in a handle, labelled for reports. Event handles carry no
  // such object, so HandleObject returns nullptr for them.
  HANDLE shared = fixture::Machine().kernel.CreateObjectHandle(&surface, "shared surface");
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "Local\\x");
  EXPECT_EQ(fixture::Machine().kernel.HandleObject(shared), &surface);
  EXPECT_EQ(fixture::Machine().kernel.HandleObject(event), nullptr);
  EXPECT_FALSE(fixture::Machine().kernel.IsEvent(shared));
  // Only event handles can be waited on. A wait on an object handle or on null fails, and the null
  // case sets ERROR_INVALID_HANDLE.
  EXPECT_EQ(WaitForSingleObject(shared, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(event));
  // A second close of the same handle fails, and the closed handle can no longer be waited on.
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  // Only the still-open shared handle is reported as held; the closed event is not.
  fixture::Machine().kernel.ReportHeld();
  const auto held = fixture::Events("held");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]["kind"], "handle");
  EXPECT_EQ(held[0]["what"], "shared surface");
  Install();
  EXPECT_EQ(fixture::Machine().kernel.HandleObject(shared), nullptr)
      << "a new machine has no handles";
}

}  // namespace
