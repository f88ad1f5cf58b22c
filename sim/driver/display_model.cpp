// The display model: displays, vendors, modes, surfaces, scan-out and the
// present-waitable, with the refusals of a real driver.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "sim/capture.h"
#include "sim/clock.h"
#include "sim/d3d12/sim_gpu.h"
#include "sim/driver/driver_records.h"
#include "sim/driver/driver_state.h"
#include "sim/driver/pacing.h"
#include "sim/kernel.h"
#include "sim/machine.h"
#include "sim/trace.h"

namespace sim::driver::model {
namespace {

constexpr std::uint32_t kEnumerateAll = 0;
constexpr std::uint32_t kEnumerateEnabled = 1;
constexpr std::uint32_t kGetModesSupported = 0;
constexpr std::uint32_t kPowerOn = 0;
constexpr std::uint32_t kPowerOff = 1;
constexpr std::uint32_t kResourceStateCommon = 0;

// The one physical GPU; its address is the opaque handle callers get.
const unsigned char kGpuToken = 0;

void* GpuHandle() { return const_cast<unsigned char*>(&kGpuToken); }

// Linear search over a short list; EnableDirectMode checks this before appending, so each vendor
// appears at most once.
bool VendorEnabled(const DriverState& s, std::uint32_t vendor) {
  return std::find(s.enabledVendors.begin(), s.enabledVendors.end(), vendor) !=
         s.enabledVendors.end();
}

// Returns the first display with that id, or nullptr. The pointer points into s.displays and stays
// usable only while that vector is not resized.
DisplayState* FindDisplayById(DriverState& s, std::uint32_t displayId) {
  for (DisplayState& d : s.displays) {
    if (d.spec.displayId == displayId) return &d;
  }
  return nullptr;
}

// Only the id at kDisplayIdOffset is read from the caller's record. A null record and an id that
// matches no display both give nullptr, which every entry point turns into a refusal.
DisplayState* FindDisplay(DriverState& s, const void* record) {
  if (record == nullptr) return nullptr;
  return FindDisplayById(s, LoadU32(record, kDisplayIdOffset));
}

// Pointer difference, so d must be an element of s.displays itself, not a copy. This index is what
// SurfaceState::display stores to tie a surface to its display.
std::size_t IndexOf(const DriverState& s, const DisplayState& d) {
  return static_cast<std::size_t>(&d - s.displays.data());
}

// Copies the fields by offset without looking at the version word, which ModeAcceptable and
// DirectModeGetDisplayModes check themselves. The three DSC words are reinterpreted as signed, so
// a stored 0xFFFFFFFF reads as -1.
ModeSpec ReadMode(const void* record) {
  ModeSpec m;
  m.width = LoadU32(record, kModeWidthOffset);
  m.height = LoadU32(record, kModeHeightOffset);
  m.refreshNumerator = LoadU32(record, kModeRefreshNumeratorOffset);
  m.refreshDenominator = LoadU32(record, kModeRefreshDenominatorOffset);
  m.format = LoadU32(record, kModeFormatOffset);
  m.dscMode = static_cast<std::int32_t>(LoadU32(record, kModeDscModeOffset));
  m.dscVer = static_cast<std::int32_t>(LoadU32(record, kModeDscVerOffset));
  m.slices = static_cast<std::int32_t>(LoadU32(record, kModeSlicesOffset));
  m.bppx16 = LoadU32(record, kModeBppx16Offset);
  return m;
}

// Everything but the version word, which the caller owns, and the opaque words
// at 24 and 28, which go back as received.
void WriteMode(void* record, const ModeSpec& m) {
  StoreU32(record, kModeWidthOffset, m.width);
  StoreU32(record, kModeHeightOffset, m.height);
  StoreU32(record, kModeRefreshNumeratorOffset, m.refreshNumerator);
  StoreU32(record, kModeRefreshDenominatorOffset, m.refreshDenominator);
  StoreU32(record, kModeFormatOffset, m.format);
  StoreU32(record, kModeDscModeOffset, static_cast<std::uint32_t>(m.dscMode));
  StoreU32(record, kModeDscVerOffset, static_cast<std::uint32_t>(m.dscVer));
  StoreU32(record, kModeSlicesOffset, static_cast<std::uint32_t>(m.slices));
  StoreU32(record, kModeBppx16Offset, m.bppx16);
}

// Only width, height, refresh and format are compared. DSC fields and bppx16 are left out, so a
// caller may request an offered timing with DSC settings of its own, which DscAcceptable then
// judges.
bool SameTiming(const ModeSpec& a, const ModeSpec& b) {
  return a.width == b.width && a.height == b.height && a.refreshNumerator == b.refreshNumerator &&
         a.refreshDenominator == b.refreshDenominator && a.format == b.format;
}

// A dscMode of 0 passes whatever the other DSC words hold, and 1 is the only other accepted value.
// With DSC on, the scenario must not refuse it and dscVer must be 17 or 18. Slices must divide the
// width: 3840 with 4 slices passes, while 3840 with 7 leaves 4 over and fails. bppx16 must be
// within 96..384 inclusive, so 95 and 385 fail.
bool DscAcceptable(const DriverState& s, const ModeSpec& m) {
  if (m.dscMode == 0) return true;
  if (m.dscMode != 1) return false;
  if (s.scenario.dsc == DriverScenario::Dsc::Refused) return false;
  // Testing slices < 1 first also keeps the modulo from dividing by zero.
  if (m.slices < 1 || m.width % static_cast<std::uint32_t>(m.slices) != 0) return false;
  if (m.dscVer != 17 && m.dscVer != 18) return false;
  return m.bppx16 >= 96 && m.bppx16 <= 384;
}

// The checks CreateSurface and SetDisplayMode share: a record of the current
// version, one of the display's modes, and DSC settings the display takes.
bool ModeAcceptable(const DriverState& s, const DisplayState& d, const void* record,
                    ModeSpec* out) {
  // A null record, or one whose version word differs, fails before any other field is read.
  if (record == nullptr) return false;
  if (LoadU32(record, kModeVersionOffset) != kModeRecordVersion) return false;
  const ModeSpec m = ReadMode(record);
  const bool known = std::any_of(d.spec.modes.begin(), d.spec.modes.end(),
                                 [&](const ModeSpec& offered) { return SameTiming(offered, m); });
  // On refusal *out is left untouched, so callers must not read it then.
  if (!known || !DscAcceptable(s, m)) return false;
  *out = m;
  return true;
}

// Capture needs both a capture directory and the frame in captureFrames. An empty directory
// disables capture even when frames are listed.
bool CaptureListed(std::uint64_t frame) {
  const MachineOptions& options = CurrentMachine().options();
  if (options.captureDir.empty()) return false;
  return std::find(options.captureFrames.begin(), options.captureFrames.end(), frame) !=
         options.captureFrames.end();
}

// Writes the surface behind shared as frame's PNG. Runs in queue order, once
// the work submitted before the present has drawn it.
void CaptureShown(std::uint64_t frame, HANDLE shared) {
  // Directory "out" and frame 7 give "out/frame-7.png".
  const std::string path =
      CurrentMachine().options().captureDir + "/frame-" + std::to_string(frame) + ".png";
  // The frame is recorded as reached before the write is tried, so it counts even if writing then
  // fails.
  CurrentMachine().record.CaptureReached(frame);
  std::string error;
  gpu::SurfaceView view;
  // The shared surface can be gone by the time the queued work completes. That case is reported
  // through the same failure path as a failed directory or PNG write.
  if (!gpu::LookUpSurface(shared, &view)) {
    error = "the surface no longer exists";
  } else if (PrepareCaptureDir(CurrentMachine().options().captureDir, &error) &&
             CapturePng(path, view, &error)) {
    return;
  }
  // Asked for on dmsim's command line, so its failure is dmsim's to report.
  CurrentMachine().record.OutputFailure(path + ": cannot write the capture: " + error);
}

// The frame reaches the screen at the first vblank strictly after both the
// present and the work queued before it, later when a late flip names it, and
// never on or before the previous frame's vblank. The present-waitable is
// signalled then.
void ScheduleFlip(const DriverState& s, DisplayState& d, ID3D12CommandQueue* queue,
                  std::uint32_t surfaceId, std::uint64_t frame) {
  // The later of the clock and the moment the queue's already-submitted work ends. For example, a
  // clock of 10 ms with the queue idle at 12 ms gives 12 ms.
  const std::int64_t readyNs = std::max(CurrentMachine().clock.PeekNs(), gpu::QueueIdleAtNs(queue));
  PendingFlip flip;
  flip.frame = frame;
  flip.surfaceId = surfaceId;
  if (s.scenario.refreshPacing == DriverScenario::Pacing::Immediate) {
    // Immediate pacing has no vblank index. The frame is shown when ready but never before the
    // previous frame's shown time, and the waitable is set at once rather than at the shown time.
    flip.shownNs = std::max(readyNs, d.lastFlipNs);
    if (d.waitable != nullptr) CurrentMachine().kernel.SetEvent(d.waitable);
  } else {
    const Rate rate = d.scanout;
    // SumOfAmounts is given frame + 1 and adds the scenario's late flips to the first vblank index
    // after readyNs, so a late flip pushes the frame to later vblanks.
    std::uint64_t n =
        FirstVblankIndexAfter(d.vblankOriginNs, readyNs, rate.numerator, rate.denominator) +
        SumOfAmounts(s.scenario.lateFlips, frame + 1);
    // Two frames never share a vblank. If the previous frame took vblank 5 and this one computes 4
    // or 5, it moves to 6.
    if (d.lastFlipVblank && n <= *d.lastFlipVblank) n = *d.lastFlipVblank + 1;
    // Stored before the shown time is derived, so the next present on this display is clamped
    // against this index.
    d.lastFlipVblank = n;
    flip.vblank = n;
    flip.shownNs = VblankTimeNs(d.vblankOriginNs, n, rate.numerator, rate.denominator);
    // The waitable is scheduled for the vblank's time rather than set now, so a waiter wakes when
    // the frame is shown.
    if (d.waitable != nullptr) CurrentMachine().kernel.ScheduleEvent(d.waitable, flip.shownNs);
  }
  // Updated in both pacing modes; immediate pacing reads it as its floor on the next present.
  d.lastFlipNs = flip.shownNs;
  // Flips are appended in present order and kept only while tracing, purely for WriteDueFlips;
  // without tracing nothing accumulates.
  if (CurrentMachine().trace.Enabled()) d.flips.push_back(flip);
}

// The scan-out rate of the display's own mode that matches m (the record
// carries only the rate the display reports).
Rate ScanoutOf(const DisplayState& d, const ModeSpec& m) {
  // Comparing against offered modes lets the display's own mode decide the rate. SetDisplayMode
  // only calls this after ModeAcceptable has found a match, so there the fallback below is not
  // reached.
  for (const ModeSpec& offered : d.spec.modes) {
    if (SameTiming(offered, m)) return ScanoutRate(offered);
  }
  return ScanoutRate(m);
}

}  // namespace

// Only records that initialisation happened; there is no failure case.
std::int32_t Initialize(DriverState& s) {
  s.initialized = true;
  return kStatusOk;
}

// Only vendors listed in the scenario can be enabled, and flags are ignored. Enabling a vendor
// again succeeds and still leaves a single entry.
std::int32_t EnableDirectMode(DriverState& s, std::uint32_t vendor, std::uint32_t /*flags*/) {
  const std::vector<std::uint32_t>& vendors = s.scenario.vendors;
  if (std::find(vendors.begin(), vendors.end(), vendor) == vendors.end()) return kStatusRefused;
  if (!VendorEnabled(s, vendor)) s.enabledVendors.push_back(vendor);
  return kStatusOk;
}

std::int32_t EnumerateDirectModeDisplays(DriverState& s, std::uint32_t vendor, void* count,
                                         void* records, std::uint32_t kind) {
  // Two-call protocol. With records null, only the count of listed displays is written. Otherwise
  // *count is read as the capacity on entry and holds the number of records written on return.
  if (count == nullptr) return kStatusRefused;
  if (kind != kEnumerateAll && kind != kEnumerateEnabled) return kStatusRefused;
  const bool enabledVendor = VendorEnabled(s, vendor);
  // An unenabled vendor lists nothing: the call succeeds with a count of 0 rather than being
  // refused.
  auto listed = [&](const DisplayState& d) {
    return enabledVendor && (kind == kEnumerateAll || d.spec.enabled);
  };
  if (records == nullptr) {
    const auto n = std::count_if(s.displays.begin(), s.displays.end(), listed);
    StoreU32(count, 0, static_cast<std::uint32_t>(n));
    return kStatusOk;
  }
  // With a capacity of 2 and three listed displays, the first two in s.displays order are written
  // and 2 is reported, with no sign that more exist.
  const std::uint32_t capacity = LoadU32(count, 0);
  std::uint32_t written = 0;
  for (const DisplayState& d : s.displays) {
    if (written == capacity) break;
    if (!listed(d)) continue;
    unsigned char* record = static_cast<unsigned char*>(records) + written * kDisplayRecordSize;
    // Each record is zeroed and then only its id is filled, so nothing else the caller left in it
    // survives.
    std::memset(record, 0, kDisplayRecordSize);
    StoreU32(record, kDisplayIdOffset, d.spec.displayId);
    ++written;
  }
  StoreU32(count, 0, written);
  return kStatusOk;
}

std::int32_t DirectModeGetDisplayModes(DriverState& s, const void* display, void* count,
                                       void* records, std::uint32_t flags) {
  DisplayState* d = FindDisplay(s, display);
  // Only the supported-modes query is accepted; any other flags value is refused.
  if (d == nullptr || count == nullptr || flags != kGetModesSupported) return kStatusRefused;
  const std::vector<ModeSpec>& modes = d->spec.modes;
  if (records == nullptr) {
    StoreU32(count, 0, static_cast<std::uint32_t>(modes.size()));
    return kStatusOk;
  }
  const std::uint32_t capacity = LoadU32(count, 0);
  // Writes min(capacity, number of modes) records, in the order of the display's spec.
  const std::size_t n = std::min<std::size_t>(capacity, modes.size());
  auto* bytes = static_cast<unsigned char*>(records);
  // Every version word in range is checked before any record is written, so one bad version
  // refuses the call and leaves the whole array as it was.
  for (std::size_t i = 0; i < n; ++i) {
    if (LoadU32(bytes + i * kModeRecordSize, kModeVersionOffset) != kModeRecordVersion) {
      return kStatusRefused;
    }
  }
  for (std::size_t i = 0; i < n; ++i) WriteMode(bytes + i * kModeRecordSize, modes[i]);
  std::uint32_t reported = static_cast<std::uint32_t>(n);
  // With a capacity of 4, two modes and extra 3, both modes are written and 7 is reported. The sum
  // is formed in 64 bits and capped, so a capacity of 0xFFFFFFFF plus extra reports 0xFFFFFFFF
  // instead of wrapping.
  if (const std::uint32_t extra = d->spec.fillReportsExtraModes; extra != 0) {
    // The misbehaving driver claims more than the array holds, writing none of it.
    const std::uint64_t claimed = std::uint64_t{capacity} + extra;
    reported = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(claimed, std::numeric_limits<std::uint32_t>::max()));
  }
  StoreU32(count, 0, reported);
  return kStatusOk;
}

std::int32_t GetPhysicalGpuFromDisplayId(DriverState& s, std::uint32_t displayId, void** gpu) {
  // Every known display maps to the same handle because there is one GPU. An unknown id refuses
  // without writing *gpu.
  if (gpu == nullptr || FindDisplayById(s, displayId) == nullptr) return kStatusRefused;
  *gpu = GpuHandle();
  return kStatusOk;
}

std::int32_t GetIDXGIAdapter(DriverState& /*s*/, void* gpuHandle, IDXGIAdapter** adapter) {
  // Only the handle from GpuHandle is accepted, compared by address. *adapter is written only on
  // success.
  if (adapter == nullptr || gpuHandle != GpuHandle()) return kStatusRefused;
  IDXGIAdapter* made = gpu::CreateAdapter();
  if (made == nullptr) return kStatusRefused;
  *adapter = made;
  return kStatusOk;
}

std::int32_t AcquireDirectModeDisplay(DriverState& s, std::uint32_t vendor, ID3D12Device* device,
                                      const void* display) {
  DisplayState* d = FindDisplay(s, display);
  // A display already acquired is refused whichever vendor holds it, as is one whose spec is not
  // enabled.
  if (d == nullptr || !d->spec.enabled || d->acquired) return kStatusRefused;
  if (!VendorEnabled(s, vendor)) return kStatusRefused;
  if (device == nullptr || !gpu::IsDevice(device)) return kStatusRefused;
  // The device is stored without a reference, which is why CreateSurface checks it again.
  // acquiredVendor is what ReleaseDirectModeDisplay must be given.
  d->acquired = true;
  d->acquiredVendor = vendor;
  d->device = device;
  return kStatusOk;
}

std::int32_t CreateSurface(DriverState& s, const void* display, const void* mode,
                           std::uint32_t* surfaceId, HANDLE* shared) {
  DisplayState* d = FindDisplay(s, display);
  // A surface needs only an acquired display, not a mode already set.
  if (d == nullptr || !d->acquired) return kStatusRefused;
  if (surfaceId == nullptr || shared == nullptr) return kStatusRefused;
  ModeSpec m;
  if (!ModeAcceptable(s, *d, mode, &m)) return kStatusRefused;
  // The acquiring device may have gone since.
  if (!gpu::IsDevice(d->device)) return kStatusRefused;
  // The size comes from the requested mode, while the format comes from the display's
  // surfaceFormat rather than the mode's format word.
  HANDLE handle = gpu::CreateSharedSurface(d->device, m.width, m.height, d->spec.surfaceFormat);
  if (handle == nullptr) return kStatusRefused;
  SurfaceState surface;
  // Ids count up from nextSurfaceId and are not reused, even after a release erases the surfaces
  // that held them.
  surface.id = s.nextSurfaceId++;
  surface.display = IndexOf(s, *d);
  surface.shared = handle;
  surface.width = m.width;
  surface.height = m.height;
  s.surfaces.push_back(surface);
  *surfaceId = surface.id;
  *shared = handle;
  return kStatusOk;
}

std::int32_t SetDisplayMode(DriverState& s, const void* display, const void* mode) {
  // Setting a mode restarts vblank counting. The origin moves to now, the last vblank is forgotten
  // and lastFlipNs moves to the origin, so the next frame is paced from the new mode. Flips
  // already waiting in d.flips stay.
  DisplayState* d = FindDisplay(s, display);
  if (d == nullptr || !d->acquired) return kStatusRefused;
  ModeSpec m;
  if (!ModeAcceptable(s, *d, mode, &m)) return kStatusRefused;
  d->mode = m;
  d->modeSet = true;
  d->vblankOriginNs = CurrentMachine().clock.PeekNs();
  d->scanout = ScanoutOf(*d, m);
  d->lastFlipVblank.reset();
  d->lastFlipNs = d->vblankOriginNs;
  return kStatusOk;
}

std::int32_t DisplayControl(DriverState& s, const void* display, std::uint32_t command) {
  DisplayState* d = FindDisplay(s, display);
  if (d == nullptr || !d->acquired) return kStatusRefused;
  // Any other command is refused without changing the power state; repeating the current command
  // succeeds.
  if (command != kPowerOn && command != kPowerOff) return kStatusRefused;
  d->poweredOn = command == kPowerOn;
  return kStatusOk;
}

std::int32_t GetPresentWaitableObject(DriverState& s, const void* display, HANDLE* waitable) {
  DisplayState* d = FindDisplay(s, display);
  if (d == nullptr || !d->acquired || waitable == nullptr) return kStatusRefused;
  // One event per display, made on the first request and handed out on every later call.
  // ReleaseDirectModeDisplay does not clear it.
  if (d->waitable == nullptr) {
    d->waitable = CurrentMachine().kernel.CreateEvent(false, false, "present waitable");
    // On failure nothing is stored, so a later call tries to create the event again.
    if (d->waitable == nullptr) return kStatusRefused;
    CurrentMachine().kernel.MarkPresentWaitable(d->waitable);
  }
  *waitable = d->waitable;
  return kStatusOk;
}

std::int32_t Present12(DriverState& s, const void* display, std::uint32_t surfaceId,
                       std::uint32_t /*flags*/, ID3D12CommandQueue* queue,
                       ID3D12GraphicsCommandList* list, std::uint64_t frame) {
  DisplayState* d = FindDisplay(s, display);
  // A present needs both acquisition and a mode set. A null command list is allowed; a non-null
  // one must be a live list.
  if (d == nullptr || !d->acquired || !d->modeSet) return kStatusRefused;
  if (queue == nullptr || !gpu::IsQueue(queue)) return kStatusRefused;
  if (list != nullptr && !gpu::IsCommandList(list)) return kStatusRefused;
  const std::size_t displayIndex = IndexOf(s, *d);
  // The surface must belong to this display: an id made for another display is refused even though
  // it exists.
  const auto surface =
      std::find_if(s.surfaces.begin(), s.surfaces.end(), [&](const SurfaceState& candidate) {
        return candidate.id == surfaceId && candidate.display == displayIndex;
      });
  if (surface == s.surfaces.end()) return kStatusRefused;
  // A surface of another size cannot be scanned out in the mode that is set.
  if (surface->width != d->mode.width || surface->height != d->mode.height) {
    return kStatusRefused;
  }
  gpu::SurfaceView view;
  if (!gpu::LookUpSurface(surface->shared, &view)) return kStatusRefused;
  if (view.state != kResourceStateCommon) return kStatusRefused;
  // The flip, and so what the display shows, waits for the work already
  // submitted to the queue.
  if (CaptureListed(frame)) gpu::AfterQueuedWork(queue, &CaptureShown, frame, surface->shared);
  ScheduleFlip(s, *d, queue, surfaceId, frame);
  return kStatusOk;
}

std::int32_t ReleaseDirectModeDisplay(DriverState& s, std::uint32_t vendor, const void* display) {
  DisplayState* d = FindDisplay(s, display);
  // Only the vendor that acquired the display can release it. Any other release is refused and
  // changes nothing.
  if (d == nullptr || !d->acquired || d->acquiredVendor != vendor) return kStatusRefused;
  const std::size_t displayIndex = IndexOf(s, *d);
  // Frames still waiting for their vblank never reach the screen.
  WriteDueFlips(s);
  d->flips.clear();
  // The display's surfaces go with it.
  std::erase_if(s.surfaces,
                [&](const SurfaceState& surface) { return surface.display == displayIndex; });
  // The mode, origin and last-flip fields stay as they were. Present12 requires modeSet, and
  // SetDisplayMode resets them all before they are used again.
  d->acquired = false;
  d->acquiredVendor = 0;
  d->device = nullptr;
  d->modeSet = false;
  d->poweredOn = false;
  return kStatusOk;
}

}  // namespace sim::driver::model

namespace sim::driver::model {

void WriteDueFlips(DriverState& s) {
  // Flips are kept only while tracing, so there is nothing to write otherwise.
  if (!CurrentMachine().trace.Enabled()) return;
  const std::int64_t now = CurrentMachine().clock.PeekNs();
  // Earliest first across the displays, so that the trace stays in time order.
  for (;;) {
    DisplayState* next = nullptr;
    for (DisplayState& d : s.displays) {
      if (d.flips.empty() || d.flips.front().shownNs > now) continue;
      if (next == nullptr || d.flips.front().shownNs < next->flips.front().shownNs) next = &d;
    }
    if (next == nullptr) return;
    const PendingFlip flip = next->flips.front();
    next->flips.erase(next->flips.begin());
    nlohmann::json vblank = nullptr;
    // A flip under immediate pacing has no vblank and is written with a JSON null there.
    if (flip.vblank) vblank = *flip.vblank;
    // Stamped at the flip's shown time rather than the current time, which keeps the trace in time
    // order.
    CurrentMachine().trace.EmitAt(
        "flip", {{"frame", flip.frame}, {"surfaceId", flip.surfaceId}, {"vblank", vblank}},
        flip.shownNs);
  }
}

}  // namespace sim::driver::model
