// The model's entries: each applies the scenario's forced statuses around the
// operation's own behaviour (display_model.cpp) and records the call; the
// export's lookup, the hooks and the flips written as the clock reaches them.
#include "drivermodel/driver_model.h"

#include <algorithm>
#include <utility>

namespace sim::driver {

DriverModel::DriverModel(const DriverScenario& scenario, DriverHost& host)
    : scenario_(scenario), host_(host), nextSurfaceId_(host.FirstSurfaceId()) {
  // Initialize's forced status has its own scenario field. Every other operation is looked up by
  // name in the statuses map, and one absent from it is never forced.
  forced_[OpIndex(Op::Initialize)] = scenario.initializeStatus;
  for (const OpInfo& row : kOperations) {
    if (row.op == Op::Initialize) continue;
    const auto found = scenario.statuses.find(row.name);
    if (found != scenario.statuses.end()) forced_[OpIndex(row.op)] = found->second;
  }
  // Each display starts unacquired, with no mode and no waitable, holding a copy of its spec.
  for (const DisplaySpec& spec : scenario.displays) {
    Display d;
    d.spec = spec;
    displays_.push_back(std::move(d));
  }
}

// A forced 0 or -208 replaces the status of an operation that acted and
// succeeded (a refusal stays a refusal); any other forced status is returned
// without acting. An operation before a successful initialise is refused, as
// the real library refuses it. Every call counts for the schedules.
template <class Act>
std::int32_t DriverModel::Run(Op op, Act&& act) {
  // BeforeCall comes first, so a pending interrupt is met even by a call that is forced or
  // refused.
  host_.BeforeCall();
  // Call numbers count from 1 and include forced, refused and pre-initialise calls; the window
  // tests this number. Example: a window covering only call 2 with status -5 means call 1 acts,
  // call 2 returns -5 without acting, and call 3 acts again.
  const std::uint64_t call = ++calls_[OpIndex(op)];
  const std::optional<ForcedStatus>& forced = forced_[OpIndex(op)];
  const bool forcing = forced.has_value() && forced->window.Covers(call);
  if (forcing && forced->status != kStatusOk && forced->status != kStatusHdcpDisabled) {
    return forced->status;
  }
  std::int32_t status = kStatusRefused;
  // Before initialise, every other act is skipped and -1 is returned. A forced 0 or -208 then does
  // not replace it, because the status is not OK.
  if (op == Op::Initialize || initialized_) status = std::forward<Act>(act)();
  // Example: a forced -208 on a successful acquire returns -208 with the display still acquired.
  return forcing && status == kStatusOk ? forced->status : status;
}

void DriverModel::TraceStatus(Op op, std::int32_t status) {
  if (!host_.Tracing()) return;
  host_.Trace(TraceEvent::Of(
      "driver", {TraceField::Text("op", OpName(op)), TraceField::Signed("status", status)}));
}

// An entry that returns its status with nothing more to record.
template <class Act>
std::int32_t DriverModel::Entry(Op op, Act&& act) {
  // The driver event is written after the act, whether the status was forced, refused or returned
  // by the act.
  const std::int32_t status = Run(op, std::forward<Act>(act));
  TraceStatus(op, status);
  return status;
}

std::int32_t DriverModel::Initialize() {
  return Entry(Op::Initialize, [&] { return ActInitialize(); });
}

std::int32_t DriverModel::EnableDirectMode(std::uint32_t vendor, std::uint32_t /*flags*/) {
  return Entry(Op::EnableDirectMode, [&] { return ActEnableDirectMode(vendor); });
}

std::int32_t DriverModel::EnumerateDirectModeDisplays(std::uint32_t vendor, void* count,
                                                      void* records, std::uint32_t kind) {
  return Entry(Op::EnumerateDirectModeDisplays,
               [&] { return ActEnumerate(vendor, count, records, kind); });
}

std::int32_t DriverModel::DirectModeGetDisplayModes(const void* display, void* count, void* records,
                                                    std::uint32_t flags) {
  return Entry(Op::DirectModeGetDisplayModes,
               [&] { return ActGetModes(display, count, records, flags); });
}

std::int32_t DriverModel::GetPhysicalGpuFromDisplayId(std::uint32_t displayId, void** gpu) {
  return Entry(Op::GetPhysicalGpuFromDisplayId, [&] { return ActGetGpu(displayId, gpu); });
}

std::int32_t DriverModel::GetIDXGIAdapter(void* gpu, HostObject* adapter) {
  return Entry(Op::GetIDXGIAdapter, [&] { return ActGetAdapter(gpu, adapter); });
}

std::int32_t DriverModel::AcquireDirectModeDisplay(std::uint32_t vendor, HostObject device,
                                                   const void* display) {
  return Entry(Op::AcquireDirectModeDisplay, [&] { return ActAcquire(vendor, device, display); });
}

std::int32_t DriverModel::CreateSurface(const void* display, const void* mode,
                                        std::uint32_t* surfaceId, HostObject* shared) {
  return Entry(Op::CreateSurface,
               [&] { return ActCreateSurface(display, mode, surfaceId, shared); });
}

std::int32_t DriverModel::SetDisplayMode(const void* display, const void* mode) {
  return Entry(Op::SetDisplayMode, [&] { return ActSetDisplayMode(display, mode); });
}

std::int32_t DriverModel::DisplayControl(const void* display, std::uint32_t command) {
  return Entry(Op::DisplayControl, [&] { return ActDisplayControl(display, command); });
}

std::int32_t DriverModel::GetPresentWaitableObject(const void* display, HostObject* waitable) {
  return Entry(Op::GetPresentWaitableObject, [&] { return ActGetWaitable(display, waitable); });
}

std::int32_t DriverModel::ReleaseDirectModeDisplay(std::uint32_t vendor, const void* display) {
  return Entry(Op::ReleaseDirectModeDisplay, [&] { return ActRelease(vendor, display); });
}

std::int32_t DriverModel::Present12(const void* display, std::uint32_t surfaceId,
                                    std::uint32_t /*flags*/, HostObject queue, HostObject list) {
  constexpr Op op = Op::Present12;
  // Every call is a frame, shown or not, so frame numbers match the caller's passes.
  const std::uint64_t frame = presentCalls_++;
  const std::int32_t status =
      Run(op, [&] { return ActPresent(display, surfaceId, queue, list, frame); });
  if (host_.Tracing()) {
    host_.Trace(TraceEvent::Of("present", {TraceField::Unsigned("frame", frame),
                                           TraceField::Unsigned("surfaceId", surfaceId),
                                           TraceField::Signed("status", status)}));
  }
  TraceStatus(op, status);
  host_.AfterPresent(frame + 1);
  return status;
}

std::uint64_t DriverModel::EnterHook(std::uint32_t functionId) {
  // Pre-increment makes the first context 1, and each enter gets the next one.
  const std::uint64_t context = ++hookContexts_;
  if (host_.Tracing()) {
    host_.Trace(TraceEvent::Of(
        "hook", {TraceField::Text("which", "enter"), TraceField::Hex32("id", functionId),
                 TraceField::Unsigned("context", context)}));
  }
  return context;
}

void DriverModel::LeaveHook(std::uint32_t functionId, std::uint64_t context, std::int32_t status) {
  if (!host_.Tracing()) return;
  host_.Trace(TraceEvent::Of(
      "hook", {TraceField::Text("which", "leave"), TraceField::Hex32("id", functionId),
               TraceField::Unsigned("context", context), TraceField::Signed("status", status)}));
}

DriverModel::Lookup DriverModel::Query(std::uint32_t functionId) {
  using Hooks = DriverScenario::Hooks;
  const std::vector<std::uint32_t>& missing = scenario_.missingFunctionIds;
  Lookup found;
  // A missing ID answers None, even for the hook IDs. A hook ID whose hook the scenario leaves out
  // also answers None and is never looked up as an operation.
  if (std::find(missing.begin(), missing.end(), functionId) == missing.end()) {
    const Hooks hooks = scenario_.hooks;
    if (functionId == kEnterHookId) {
      if (hooks == Hooks::Both || hooks == Hooks::Enter) found.kind = Lookup::Kind::EnterHook;
    } else if (functionId == kLeaveHookId) {
      if (hooks == Hooks::Both || hooks == Hooks::Leave) found.kind = Lookup::Kind::LeaveHook;
    } else if (OpForFunctionId(functionId, &found.op)) {
      found.kind = Lookup::Kind::Operation;
    }
  }
  if (host_.Tracing()) {
    host_.Trace(TraceEvent::Of("nvapi_QueryInterface",
                               {TraceField::Hex32("id", functionId),
                                TraceField::Bool("found", found.kind != Lookup::Kind::None)}));
  }
  return found;
}

void DriverModel::WriteDueFlips() {
  // Flips are queued only while tracing, so without it there is nothing to write.
  if (!host_.Tracing()) return;
  const std::int64_t now = host_.NowNs();
  // Earliest first across the displays, so that the trace stays in time order.
  for (;;) {
    Display* next = nullptr;
    for (Display& d : displays_) {
      if (d.flips.empty() || d.flips.front().shownNs > now) continue;
      if (next == nullptr || d.flips.front().shownNs < next->flips.front().shownNs) next = &d;
    }
    if (next == nullptr) return;
    const PendingFlip flip = next->flips.front();
    next->flips.erase(next->flips.begin());
    // The event carries the flip's shown time rather than now; the vblank is null for immediate
    // pacing.
    host_.Trace(TraceEvent::Of(
        "flip",
        {TraceField::Unsigned("frame", flip.frame),
         TraceField::Unsigned("surfaceId", flip.surfaceId),
         flip.vblank ? TraceField::Unsigned("vblank", *flip.vblank) : TraceField::Null("vblank")},
        flip.shownNs));
  }
}

void DriverModel::ReportHeld() {
  if (!host_.Tracing()) return;
  for (const Display& d : displays_) {
    // Displays released or never acquired are skipped; the event names the display by its ID.
    if (!d.acquired) continue;
    host_.Trace(TraceEvent::Of("held", {TraceField::Text("kind", "display"),
                                        TraceField::Hex32("what", d.spec.displayId)}));
  }
}

bool DriverModel::StatusOf(std::uint32_t displayId, DisplayStatus* out) const {
  // Stops at the first display with the ID. out is left untouched when none matches.
  for (const Display& d : displays_) {
    if (d.spec.displayId != displayId) continue;
    *out = {d.acquired, d.modeSet, d.poweredOn, d.lastFlipVblank};
    return true;
  }
  return false;
}

}  // namespace sim::driver
