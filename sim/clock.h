// The simulated machine's clock: the host's monotonic clock in real time, or
// a virtual clock that moves only when the simulation moves it.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>

namespace sim {

enum class TimeMode { Real, Virtual };

class Clock {
 public:
  // Virtual time starts at 1 s.
  explicit Clock(TimeMode mode) : mode_(mode) {}

  TimeMode Mode() const { return mode_; }

  // The simulator's own read: moves nothing.
  std::int64_t PeekNs() const;

  // The program's read: returns the current time; in virtual time it then
  // moves the clock on by 1 us, as two reads of a real clock are never equal.
  std::int64_t ProgramReadNs();

  // Moves time forward to t: virtual time jumps (never backwards), real time
  // sleeps until the host clock reaches t.
  void AdvanceTo(std::int64_t tNs);

  // Rings once when the program's thread moves the clock to t or past it: a
  // move past t stops at t first (in virtual time), and a read at or after t
  // rings before it returns. One alarm at a time; ring may set the next.
  void SetAlarm(std::int64_t tNs, std::function<void()> ring);
  void ClearAlarm();

  // A second alarm, for dmsim's captures at the display's vblanks: it rings
  // with the clock at t exactly in virtual time, a program's read that steps
  // past t included, so that what it looks at is the machine as at t. Rung
  // before the other alarm when both are due at once. One at a time.
  void SetVblankAlarm(std::int64_t tNs, std::function<void()> ring);

 private:
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
  void MoveTo(std::int64_t tNs);
  void RingAlarm();
  void RingVblankAlarm();

  TimeMode mode_;
  std::int64_t virtualNs_ = 1'000'000'000;
  std::int64_t alarmNs_ = kNever;
  std::function<void()> ring_;
  std::int64_t vblankAlarmNs_ = kNever;
  std::function<void()> vblankRing_;
};

}  // namespace sim
