// The driver's cases: each a short sequence of operations on a fresh driver of
// the default machine (one display, 2160x1200 at 90, 120 and 72 Hz, vendor
// 9993), the status each must return, and the display's state at the end.
// Plain data, free of any test framework and of the simulator, so that every
// host's runner runs the same table: the simulator's in-process unit test, and
// a Windows program through the test driver under Wine. A case whose check
// needs what only the simulator can see or arrange names why in simulatorOnly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "drivermodel/operations.h"

namespace driver_cases {

using sim::driver::Op;

inline constexpr std::uint32_t kVendor = 9993;
inline constexpr std::uint32_t kOtherVendor = 1234;
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kRefused = -1;
inline constexpr std::int32_t kHdcpDisabled = -208;

// What a step does, on the one display.
enum class Act : std::uint8_t {
  End,  // no more steps
  Initialize,
  Enable,          // EnableDirectMode(vendor)
  Acquire,         // AcquireDirectModeDisplay(vendor, the runner's device)
  CreateSurface,   // with the step's mode
  SetMode,         // SetDisplayMode with the step's mode
  Control,         // DisplayControl(value)
  GetWaitable,     // GetPresentWaitableObject
  Present,         // Present12 of surface value (0: the last one made) on the runner's queue
  PresentNoList,   // the same with a null command list
  Release,         // ReleaseDirectModeDisplay(vendor)
  LeaveNotCommon,  // moves the last surface made out of the COMMON state on the GPU
};

// The mode record a step sends: mode index of the display's list, with the
// DSC fields as given.
struct Mode {
  std::uint32_t index = 0;
  std::int32_t dscMode = 0;
  std::int32_t dscVer = 0;
  std::int32_t slices = 0;
  std::uint32_t bppx16 = 0;
  bool oldVersion = false;  // a version word other than the current record's
  bool otherWidth = false;  // a width none of the display's modes has
};

struct Step {
  Act act = Act::End;
  std::int32_t status = kOk;  // what it must return
  std::uint32_t value = 0;    // vendor (0: kVendor), command, or surface ID (0: the last made)
  Mode mode{};
};

// Step helpers, so that each row reads as the calls it makes.
constexpr Step Do(Act act, std::int32_t status = kOk, std::uint32_t value = 0) {
  return {act, status, value, {}};
}
constexpr Step WithMode(Act act, Mode mode, std::int32_t status = kOk) {
  return {act, status, 0, mode};
}
inline constexpr Mode kDsc11{0, 1, 17, 4, 128, false, false};  // DSC 1.1, 4 slices, 8 bpp

// The scenario's driver section, as far as the cases change it.
struct Setup {
  bool forcing = false;  // a forced status on op, calls first .. first+count-1 (0: without end)
  Op op = Op::Initialize;
  std::int32_t status = 0;
  std::uint32_t first = 1;
  std::uint32_t count = 0;
  bool dscRefused = false;
  bool immediatePacing = false;
  std::uint32_t lateFlipVblanks = 0;  // on the first present
  // The display's link: RBR x 4 with spread spectrum, 5 184 000 kbit/s; and
  // the most one DSC slice decodes, in kHz (0: no limit).
  bool link = false;
  std::uint32_t sliceRateKHz = 0;
};

constexpr Setup Forced(Op op, std::int32_t status, std::uint32_t first = 1,
                       std::uint32_t count = 0) {
  Setup s;
  s.forcing = true;
  s.op = op;
  s.status = status;
  s.first = first;
  s.count = count;
  return s;
}

constexpr Setup DscRefused() {
  Setup s;
  s.dscRefused = true;
  return s;
}

constexpr Setup ImmediatePacing() {
  Setup s;
  s.immediatePacing = true;
  return s;
}

constexpr Setup LateFlips(std::uint32_t vblanks) {
  Setup s;
  s.lateFlipVblanks = vblanks;
  return s;
}

constexpr Setup Linked(std::uint32_t sliceRateKHz = 0) {
  Setup s;
  s.link = true;
  s.sliceRateKHz = sliceRateKHz;
  return s;
}

enum class Is : std::uint8_t { Unchecked, Yes, No };

// The display at the end.
struct State {
  Is acquired = Is::Unchecked;
  Is modeSet = Is::Unchecked;
  Is poweredOn = Is::Unchecked;
  int surfaces = -1;  // surfaces the driver holds; -1 unchecked
  // The vblank the last frame flips at since the mode was set: -1 unchecked,
  // -2 none (immediate pacing, or no frame yet).
  std::int64_t flipVblank = -1;
};

inline constexpr std::size_t kMaxSteps = 9;

struct Case {
  const char* name;  // letters and digits only: runners name their tests with it
  const char* why;
  Setup setup;
  std::array<Step, kMaxSteps> steps;
  State end;
  const char* simulatorOnly = nullptr;  // why only the simulator can run it, or null
};

// The steps every display case starts with.
#define DRIVER_CASES_READY Do(Act::Initialize), Do(Act::Enable), Do(Act::Acquire)

inline constexpr Case kCases[] = {
    {"FullPathSucceeds",
     "the run's own sequence: every operation acts and the display ends acquired, in its mode, "
     "powered, with one surface",
     {},
     {DRIVER_CASES_READY, Do(Act::CreateSurface), Do(Act::SetMode), Do(Act::Control, kOk, 0),
      Do(Act::GetWaitable), Do(Act::Present)},
     {Is::Yes, Is::Yes, Is::Yes, 1, -1}},
    {"NothingBeforeInitialize",
     "every operation is refused until the initialise entry has succeeded",
     {},
     {Do(Act::Enable, kRefused), Do(Act::Initialize), Do(Act::Enable)},
     {Is::No, Is::No, Is::No, 0, -1}},
    {"UnknownVendorIsRefused",
     "direct mode is enabled only for the vendors the driver supports, and a display only for "
     "an enabled vendor",
     {},
     {Do(Act::Initialize), Do(Act::Enable, kRefused, kOtherVendor),
      Do(Act::Acquire, kRefused, kOtherVendor)},
     {Is::No, Is::Unchecked, Is::Unchecked, 0, -1}},
    {"AcquireTwiceIsRefused",
     "a display has one owner",
     {},
     {DRIVER_CASES_READY, Do(Act::Acquire, kRefused)},
     {Is::Yes, Is::No, Is::Unchecked, 0, -1}},
    {"SurfaceBeforeAcquireIsRefused",
     "surfaces are made on the device that acquired the display",
     {},
     {Do(Act::Initialize), Do(Act::Enable), Do(Act::CreateSurface, kRefused),
      Do(Act::SetMode, kRefused)},
     {Is::No, Is::No, Is::Unchecked, 0, -1}},
    {"PresentBeforeSetModeIsRefused",
     "nothing is scanned out before a mode is set",
     {},
     {DRIVER_CASES_READY, Do(Act::CreateSurface), Do(Act::Present, kRefused), Do(Act::SetMode),
      Do(Act::Present)},
     {Is::Yes, Is::Yes, Is::Unchecked, 1, -1}},
    {"PresentOfUnknownSurfaceIsRefused",
     "only surface IDs the driver handed out are presented",
     {},
     {DRIVER_CASES_READY, Do(Act::CreateSurface), Do(Act::SetMode), Do(Act::Present, kRefused, 7)},
     {Is::Yes, Is::Yes, Is::Unchecked, 1, -1}},
    {"PresentWithoutCommandListIsTaken",
     "the command list is optional: the frame is the surface as the queue's work leaves it",
     {},
     {DRIVER_CASES_READY, Do(Act::CreateSurface), Do(Act::SetMode), Do(Act::PresentNoList)},
     {Is::Yes, Is::Yes, Is::Unchecked, 1, -1}},
    {"OldModeRecordVersionIsRefused",
     "a record of another version has another layout: the driver reads none of it",
     {},
     {DRIVER_CASES_READY, WithMode(Act::CreateSurface, {0, 0, 0, 0, 0, true, false}, kRefused),
      WithMode(Act::SetMode, {0, 0, 0, 0, 0, true, false}, kRefused)},
     {Is::Yes, Is::No, Is::Unchecked, 0, -1}},
    {"ModeNotOfferedIsRefused",
     "only the display's own modes can be set or have surfaces",
     {},
     {DRIVER_CASES_READY, WithMode(Act::CreateSurface, {0, 0, 0, 0, 0, false, true}, kRefused),
      WithMode(Act::SetMode, {0, 0, 0, 0, 0, false, true}, kRefused)},
     {Is::Yes, Is::No, Is::Unchecked, 0, -1}},
    {"DscWithinLimitsIsTaken",
     "DSC 1.1 with slices dividing the width and 8 bpp is what the program forces",
     {},
     {DRIVER_CASES_READY, WithMode(Act::CreateSurface, kDsc11), WithMode(Act::SetMode, kDsc11)},
     {Is::Yes, Is::Yes, Is::Unchecked, 1, -1}},
    {"DscAtItsLimitsIsTaken",
     "DSC 1.2 with one slice and 24 bpp, the largest rate, is still within the link's limits",
     {},
     {DRIVER_CASES_READY, WithMode(Act::SetMode, {0, 1, 18, 1, 384, false, false}),
      WithMode(Act::SetMode, {0, 1, 17, 2160, 96, false, false})},
     {Is::Yes, Is::Yes, Is::Unchecked, 0, -1}},
    {"DscOutsideItsLimitsIsRefused",
     "a DSC version other than 1.1 or 1.2, no slices, slices that do not divide the width, or a "
     "bit rate outside 6 to 24 bpp",
     {},
     {DRIVER_CASES_READY, WithMode(Act::SetMode, {0, 1, 16, 4, 128, false, false}, kRefused),
      WithMode(Act::SetMode, {0, 1, 17, 0, 128, false, false}, kRefused),
      WithMode(Act::SetMode, {0, 1, 17, 7, 128, false, false}, kRefused),
      WithMode(Act::SetMode, {0, 1, 17, 4, 95, false, false}, kRefused),
      WithMode(Act::SetMode, {0, 1, 17, 4, 385, false, false}, kRefused),
      WithMode(Act::CreateSurface, {0, 1, 17, 4, 385, false, false}, kRefused)},
     {Is::Yes, Is::No, Is::Unchecked, 0, -1}},
    {"DscModeOtherThanOffOrOnIsRefused",
     "dscMode is 0 or 1; any other value, with otherwise valid settings, is refused",
     {},
     {DRIVER_CASES_READY, WithMode(Act::SetMode, {0, 2, 17, 4, 128, false, false}, kRefused),
      WithMode(Act::SetMode, {0, -1, 17, 4, 128, false, false}, kRefused),
      WithMode(Act::CreateSurface, {0, 2, 17, 4, 128, false, false}, kRefused)},
     {Is::Yes, Is::No, Is::Unchecked, 0, -1}},
    {"DscRefusedDisplayTakesOnlyDscOff",
     "a display that refuses DSC still takes its modes without it",
     DscRefused(),
     {DRIVER_CASES_READY, WithMode(Act::SetMode, kDsc11, kRefused), Do(Act::SetMode)},
     {Is::Yes, Is::Yes, Is::Unchecked, 0, -1}},
    {"LinkRefusesAModeItCannotCarry",
     "SetDisplayMode trains the link (RBR x 4, SSC, 5 184 000 kbit/s): 2160x1200 at 90 Hz "
     "uncompressed needs 6 096 384 and is refused, 72 Hz needs 4 877 108 and fits, 120 Hz with "
     "DSC 8 bpp fits; CreateSurface does not look at the link",
     Linked(),
     {DRIVER_CASES_READY, Do(Act::CreateSurface), Do(Act::SetMode, kRefused),
      WithMode(Act::SetMode, {2, 0, 0, 0, 0, false, false}),
      WithMode(Act::SetMode, {1, 1, 17, 4, 128, false, false})},
     {Is::Yes, Is::Yes, Is::Unchecked, 1, -1}},
    {"SliceRateNeedsEnoughSlices",
     "each slice decodes at most 100 000 kHz: 120 Hz (338 688 kHz) in 2 slices is refused by "
     "CreateSurface and SetDisplayMode alike, in 4 slices it is taken",
     Linked(100000),
     {DRIVER_CASES_READY, WithMode(Act::CreateSurface, {1, 1, 18, 2, 128, false, false}, kRefused),
      WithMode(Act::SetMode, {1, 1, 18, 2, 128, false, false}, kRefused),
      WithMode(Act::SetMode, {1, 1, 18, 4, 128, false, false})},
     {Is::Yes, Is::Yes, Is::Unchecked, 0, -1}},
    {"BadControlCommandIsRefused",
     "DisplayControl knows power on (0) and off (1) only",
     {},
     {DRIVER_CASES_READY, Do(Act::Control, kOk, 0), Do(Act::Control, kRefused, 2),
      Do(Act::Control, kOk, 1)},
     {Is::Yes, Is::No, Is::No, 0, -1}},
    {"ReleaseDropsTheDisplaysState",
     "release by another vendor is refused; release frees the display, its mode and its "
     "surfaces, so a present after it is refused",
     {},
     {DRIVER_CASES_READY, Do(Act::CreateSurface), Do(Act::SetMode),
      Do(Act::Release, kRefused, kOtherVendor), Do(Act::Release), Do(Act::Present, kRefused),
      Do(Act::Release, kRefused)},
     {Is::No, Is::No, Is::No, 0, -1}},
    {"ForcedFailureDoesNotAct",
     "a forced status other than 0 or -208 is returned instead of acting: the display stays "
     "free, and the next call, past the schedule, acquires it",
     Forced(Op::AcquireDirectModeDisplay, -5, 1, 1),
     {Do(Act::Initialize), Do(Act::Enable), Do(Act::Acquire, -5), Do(Act::Acquire)},
     {Is::Yes, Is::No, Is::Unchecked, 0, -1}},
    {"ForcedScheduleCountsEveryCall",
     "a schedule counts calls from 1, forced or not: calls 2 and 3 fail, 1 and 4 act",
     Forced(Op::EnableDirectMode, -3, 2, 2),
     {Do(Act::Initialize), Do(Act::Enable), Do(Act::Enable, -3), Do(Act::Enable, -3),
      Do(Act::Enable)},
     {}},
    {"ForcedHdcpStatusAfterActing",
     "a forced -208 replaces the status of an operation that acted: the display is acquired",
     Forced(Op::AcquireDirectModeDisplay, kHdcpDisabled),
     {Do(Act::Initialize), Do(Act::Enable), Do(Act::Acquire, kHdcpDisabled),
      Do(Act::CreateSurface)},
     {Is::Yes, Is::No, Is::Unchecked, 1, -1}},
    {"ForcedHdcpStatusKeepsARefusal",
     "a forced -208 replaces only a success: a second acquire is still refused",
     Forced(Op::AcquireDirectModeDisplay, kHdcpDisabled),
     {Do(Act::Initialize), Do(Act::Enable), Do(Act::Acquire, kHdcpDisabled),
      Do(Act::Acquire, kRefused)},
     {Is::Yes, Is::Unchecked, Is::Unchecked, 0, -1}},
    {"ForcedSuccessKeepsARefusal",
     "a forced 0 does not turn a refused mode into a surface",
     Forced(Op::CreateSurface, kOk),
     {DRIVER_CASES_READY, WithMode(Act::CreateSurface, {0, 2, 17, 4, 128, false, false}, kRefused),
      Do(Act::CreateSurface)},
     {Is::Yes, Is::No, Is::Unchecked, 1, -1}},
    {"ForcedStatusKeepsTheInitializeRule",
     "a forced -208 does not lift the refusal of an operation before the initialise entry",
     Forced(Op::EnableDirectMode, kHdcpDisabled),
     {Do(Act::Enable, kRefused), Do(Act::Initialize), Do(Act::Enable, kHdcpDisabled)},
     {}},
    {"PresentOfSurfaceNotInCommonStateIsRefused",
     "the display scans out a surface only in the COMMON state, as the caller's barrier leaves it",
     {},
     {DRIVER_CASES_READY, Do(Act::CreateSurface), Do(Act::SetMode), Do(Act::LeaveNotCommon),
      Do(Act::Present, kRefused)},
     {Is::Yes, Is::Yes, Is::Unchecked, 1, -2},
     "a resource's state is seen only by the simulator's host; the Windows host answers unknown"},
    {"FrameFlipsAtTheNextVblank",
     "with vblank pacing a frame presented just after the mode is set flips at vblank 1",
     {},
     {DRIVER_CASES_READY, Do(Act::CreateSurface), Do(Act::SetMode), Do(Act::Present)},
     {Is::Yes, Is::Yes, Is::Unchecked, 1, 1},
     "the vblank a frame flips at depends on when it is presented: on Windows, real time"},
    {"LateFlipIsShownVblanksLater",
     "a late flip of 2 vblanks on the first present shows it at vblank 3, and the next frame "
     "after it",
     LateFlips(2),
     {DRIVER_CASES_READY, Do(Act::CreateSurface), Do(Act::SetMode), Do(Act::Present),
      Do(Act::Present)},
     {Is::Yes, Is::Yes, Is::Unchecked, 1, 4},
     "the vblank a frame flips at depends on when it is presented: on Windows, real time"},
    {"ImmediatePacingHasNoVblank",
     "with immediate pacing a frame is shown as soon as it is ready, at no vblank",
     ImmediatePacing(),
     {DRIVER_CASES_READY, Do(Act::CreateSurface), Do(Act::SetMode), Do(Act::Present)},
     {Is::Yes, Is::Yes, Is::Unchecked, 1, -2}},
};

}  // namespace driver_cases
