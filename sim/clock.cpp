// The machine's clock. Virtual time is a plain counter that the simulation
// moves; real time is the host's monotonic clock.
#include "sim/clock.h"

#include <cerrno>
#include <ctime>
#include <utility>

namespace sim {
namespace {

constexpr std::int64_t kProgramReadStepNs = 1'000;

std::int64_t HostNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

std::int64_t Clock::PeekNs() const { return mode_ == TimeMode::Virtual ? virtualNs_ : HostNowNs(); }

std::int64_t Clock::ProgramReadNs() {
  while (vblankAlarmNs_ != kNever && vblankAlarmNs_ <= PeekNs()) RingVblankAlarm();
  if (alarmNs_ != kNever && alarmNs_ <= PeekNs()) RingAlarm();
  if (mode_ == TimeMode::Real) return HostNowNs();
  const std::int64_t now = virtualNs_;
  // The step is a move like any other for the vblank alarm.
  while (vblankAlarmNs_ != kNever && vblankAlarmNs_ <= now + kProgramReadStepNs) {
    MoveTo(vblankAlarmNs_);
    RingVblankAlarm();
  }
  virtualNs_ = now + kProgramReadStepNs;
  return now;
}

void Clock::AdvanceTo(std::int64_t tNs) {
  for (;;) {
    if (vblankAlarmNs_ != kNever && vblankAlarmNs_ <= tNs && vblankAlarmNs_ <= alarmNs_) {
      MoveTo(vblankAlarmNs_);
      RingVblankAlarm();
    } else if (alarmNs_ <= tNs) {
      MoveTo(alarmNs_);
      RingAlarm();
    } else {
      break;
    }
  }
  MoveTo(tNs);
}

void Clock::SetAlarm(std::int64_t tNs, std::function<void()> ring) {
  alarmNs_ = tNs;
  ring_ = std::move(ring);
}

void Clock::ClearAlarm() {
  alarmNs_ = kNever;
  ring_ = nullptr;
}

void Clock::SetVblankAlarm(std::int64_t tNs, std::function<void()> ring) {
  vblankAlarmNs_ = tNs;
  vblankRing_ = std::move(ring);
}

void Clock::RingVblankAlarm() {
  std::function<void()> ring = std::move(vblankRing_);
  vblankAlarmNs_ = kNever;
  vblankRing_ = nullptr;
  if (ring) ring();
}

void Clock::RingAlarm() {
  std::function<void()> ring = std::move(ring_);
  ClearAlarm();
  if (ring) ring();
}

void Clock::MoveTo(std::int64_t tNs) {
  if (mode_ == TimeMode::Virtual) {
    if (tNs > virtualNs_) virtualNs_ = tNs;
    return;
  }
  timespec until{};
  until.tv_sec = static_cast<time_t>(tNs / 1'000'000'000);
  until.tv_nsec = static_cast<long>(tNs % 1'000'000'000);
  if (tNs <= 0) return;
  // An absolute deadline: interruptions restart the same wait, not a longer one.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace sim
