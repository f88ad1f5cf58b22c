// The operations' own behaviour: displays, vendors, modes, surfaces, scan-out
// and the present-waitable, with the refusals of a real driver. Forced
// statuses and tracing are driver_model.cpp's; whatever lies outside the
// driver is the host's.
#include <algorithm>
#include <cstring>
#include <limits>

#include "drivermodel/driver_model.h"
#include "drivermodel/driver_records.h"
#include "drivermodel/pacing.h"

namespace sim::driver {
namespace {

// The kinds and flags the operations accept. Any other value of kind, flags or command makes the
// operation that reads it refuse.
constexpr std::uint32_t kEnumerateAll = 0;
constexpr std::uint32_t kEnumerateEnabled = 1;
constexpr std::uint32_t kGetModesSupported = 0;
constexpr std::uint32_t kPowerOn = 0;
constexpr std::uint32_t kPowerOff = 1;

// Reads each field at its fixed byte offset. The DSC mode, version and slice count are
// reinterpreted as signed, so a stored 0xFFFFFFFF reads as -1. WriteMode casts them back, so a
// round trip keeps the bits.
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

// Modes match on size, refresh fraction and format only. DSC fields and totals are ignored, so a
// record asking for compression still finds the display's own mode. Fractions are compared as
// given, so 60/1 and 120/2 do not match.
bool SameTiming(const ModeSpec& a, const ModeSpec& b) {
  return a.width == b.width && a.height == b.height && a.refreshNumerator == b.refreshNumerator &&
         a.refreshDenominator == b.refreshDenominator && a.format == b.format;
}

// The scan-out rate of the display's own mode that matches m (the record
// carries only the rate the display reports).
Rate ScanoutOf(const DisplaySpec& spec, const ModeSpec& m) {
  // The first offered mode with the same timing wins. When none matches, the record's own rate is
  // used.
  for (const ModeSpec& offered : spec.modes) {
    if (SameTiming(offered, m)) return ScanoutRate(offered);
  }
  return ScanoutRate(m);
}

// A total as given, else its default; a default past 32 bits (which the
// scenario reader refuses) is the largest total.
std::uint32_t TotalOrDefault(std::optional<std::uint32_t> given, std::uint64_t fallback) {
  // Example: no total given and a default of 5,000,000,000 gives 4,294,967,295. A given total is
  // returned unchanged, even 0.
  if (given.has_value()) return *given;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(fallback, std::numeric_limits<std::uint32_t>::max()));
}

// The mode the link and the decoder see: the record's size and DSC fields
// with the totals and scan-out rate of the display's own mode.
drivermodel::ModeTiming TimingOf(const ModeSpec& m, const ModeSpec& offered) {
  // offered is the display's mode that SameTiming matched to m, so the two sizes agree. Missing
  // totals fall back to defaults computed from that size.
  drivermodel::ModeTiming t;
  t.width = m.width;
  t.height = m.height;
  t.htotal = TotalOrDefault(offered.htotal, drivermodel::DefaultHtotal(offered.width));
  t.vtotal = TotalOrDefault(offered.vtotal, drivermodel::DefaultVtotal(offered.height));
  const Rate rate = ScanoutRate(offered);
  t.rateNumerator = rate.numerator;
  t.rateDenominator = rate.denominator;
  t.dscMode = m.dscMode;
  t.dscVer = m.dscVer;
  t.slices = m.slices;
  t.bppx16 = m.bppx16;
  return t;
}

}  // namespace

// Linear search of the vendors ActEnableDirectMode added. Nothing removes one, not even a release.
bool DriverModel::VendorEnabled(std::uint32_t vendor) const {
  return std::find(enabledVendors_.begin(), enabledVendors_.end(), vendor) != enabledVendors_.end();
}

// Returns the first display with the ID, or null. The pointer stays valid because displays_ is
// filled only in the constructor.
DriverModel::Display* DriverModel::FindDisplayById(std::uint32_t displayId) {
  for (Display& d : displays_) {
    if (d.spec.displayId == displayId) return &d;
  }
  return nullptr;
}

// A display record is matched only by the ID word at its start, and its other bytes are not read.
// So any record carrying a known ID finds that display.
DriverModel::Display* DriverModel::FindDisplay(const void* record) {
  if (record == nullptr) return nullptr;
  return FindDisplayById(LoadU32(record, kDisplayIdOffset));
}

// Pointer difference from the start of displays_. d must be an element of that vector, as every
// Display the Find methods return is.
std::size_t DriverModel::IndexOf(const Display& d) const {
  return static_cast<std::size_t>(&d - displays_.data());
}

// A record of the current version, one of the display's modes, compression
// the display decodes and, when SetDisplayMode trains a display's link, a
// mode the link carries.
bool DriverModel::ModeAcceptable(const Display& d, Op op, const void* record, ModeSpec* out) const {
  // A null record or one of another version is refused before any field is read.
  if (record == nullptr) return false;
  if (LoadU32(record, kModeVersionOffset) != kModeRecordVersion) return false;
  const ModeSpec m = ReadMode(record);
  const auto offered = std::find_if(d.spec.modes.begin(), d.spec.modes.end(),
                                    [&](const ModeSpec& o) { return SameTiming(o, m); });
  if (offered == d.spec.modes.end()) return false;
  // The scenario's DSC refusal applies to every display alike.
  const bool refusesDsc = scenario_.dsc == DriverScenario::Dsc::Refused;
  const drivermodel::ModeTiming timing = TimingOf(m, *offered);
  drivermodel::LinkRefusal reason = drivermodel::LinkRefusal::None;
  // With a link spec, the link check also covers the compression rule, and its figures are traced.
  // Without one, only CompressionRefusal applies and no link event is written.
  if (d.spec.link.has_value()) {
    const drivermodel::LinkCheck check =
        drivermodel::CheckModeOnLink(*d.spec.link, d.spec.bitsPerComponent, d.spec.dscCaps,
                                     refusesDsc, timing, op == Op::SetDisplayMode);
    TraceLink(op, m, check);
    reason = check.reason;
  } else {
    reason = drivermodel::CompressionRefusal(d.spec.dscCaps, refusesDsc, timing);
  }
  // out is written only on acceptance; after a refusal the caller's ModeSpec is left as it was.
  if (reason != drivermodel::LinkRefusal::None) return false;
  *out = m;
  return true;
}

void DriverModel::TraceLink(Op op, const ModeSpec& m, const drivermodel::LinkCheck& check) const {
  // This event has twelve fields, the most TraceEvent holds. A refusal with no name is written as
  // a null reason.
  if (!host_.Tracing()) return;
  const drivermodel::LinkFigures& f = check.figures;
  const char* reason = drivermodel::RefusalName(check.reason);
  host_.Trace(TraceEvent::Of(
      "link",
      {TraceField::Text("op", OpName(op)), TraceField::Signed("dscMode", m.dscMode),
       TraceField::Signed("dscVer", m.dscVer), TraceField::Signed("slices", m.slices),
       TraceField::Unsigned("bppx16", m.bppx16),
       TraceField::Unsigned("pixelClockKHz", f.pixelClockKHz),
       TraceField::Unsigned("requiredKbps", f.requiredKbps),
       TraceField::Unsigned("availableKbps", f.availableKbps),
       TraceField::Unsigned("overheadPpm", f.overheadPpm), TraceField::Bool("fits", f.fits),
       TraceField::Bool("decodable", check.decodable),
       reason != nullptr ? TraceField::Text("reason", reason) : TraceField::Null("reason")}));
}

// The frame reaches the screen at the first vblank strictly after both the
// present and the work queued before it, later when a late flip names it, and
// never on or before the previous frame's vblank. The present-waitable is
// signalled then.
void DriverModel::ScheduleFlip(Display& d, HostObject queue, std::uint32_t surfaceId,
                               HostObject shared, std::uint64_t frame) {
  // A frame is ready once both the present has happened and the queue's earlier work has ended.
  // For an idle queue, the queue's end time is already past, so NowNs decides.
  const std::int64_t readyNs = std::max(host_.NowNs(), host_.QueueWorkEndsNs(queue));
  PendingFlip flip;
  flip.frame = frame;
  flip.surfaceId = surfaceId;
  // Immediate pacing shows the frame when it is ready but never before the previous one. It
  // signals the waitable at once, records no vblank and does not tell the host's scan-out.
  if (scenario_.refreshPacing == DriverScenario::Pacing::Immediate) {
    flip.shownNs = std::max(readyNs, d.lastFlipNs);
    if (d.waitable != nullptr) host_.SignalWaitable(d.waitable);
  } else {
    const Rate rate = d.scanout;
    // Late flips for call number frame + 1 (counting from 1) push the vblank later. Example: the
    // first vblank after readyNs is 5 and the late amount is 2, so n is 7. If the previous flip
    // took vblank 7, the next line makes n 8.
    std::uint64_t n =
        FirstVblankIndexAfter(d.vblankOriginNs, readyNs, rate.numerator, rate.denominator) +
        SumOfAmounts(scenario_.lateFlips, frame + 1);
    // This keeps vblanks strictly increasing per display, so two presents within one frame time
    // land on successive vblanks.
    if (d.lastFlipVblank && n <= *d.lastFlipVblank) n = *d.lastFlipVblank + 1;
    d.lastFlipVblank = n;
    flip.vblank = n;
    flip.shownNs = VblankTimeNs(d.vblankOriginNs, n, rate.numerator, rate.denominator);
    if (d.waitable != nullptr) host_.SignalWaitableAt(d.waitable, flip.shownNs);
    host_.ScanoutFlip(IndexOf(d), n, shared);
  }
  // Both branches make shownNs no earlier than the previous flip's, so each display's flips list
  // stays earliest first. WriteDueFlips relies on that order. The list is filled only while
  // tracing.
  d.lastFlipNs = flip.shownNs;
  if (host_.Tracing()) d.flips.push_back(flip);
}

std::int32_t DriverModel::ActInitialize() {
  // Repeated calls succeed. Nothing clears initialized_, so once set, the gate in Run stays open.
  initialized_ = true;
  return kStatusOk;
}

std::int32_t DriverModel::ActEnableDirectMode(std::uint32_t vendor) {
  const std::vector<std::uint32_t>& vendors = scenario_.vendors;
  // Only vendors the scenario lists can be enabled. Enabling one twice succeeds and keeps a single
  // entry.
  if (std::find(vendors.begin(), vendors.end(), vendor) == vendors.end()) return kStatusRefused;
  if (!VendorEnabled(vendor)) enabledVendors_.push_back(vendor);
  return kStatusOk;
}

std::int32_t DriverModel::ActEnumerate(std::uint32_t vendor, void* count, void* records,
                                       std::uint32_t kind) {
  if (count == nullptr) return kStatusRefused;
  if (kind != kEnumerateAll && kind != kEnumerateEnabled) return kStatusRefused;
  const bool enabledVendor = VendorEnabled(vendor);
  // A vendor that is not enabled lists nothing. The count is then 0 and the call still succeeds.
  auto listed = [&](const Display& d) {
    return enabledVendor && (kind == kEnumerateAll || d.spec.enabled);
  };
  if (records == nullptr) {
    const auto n = std::count_if(displays_.begin(), displays_.end(), listed);
    StoreU32(count, 0, static_cast<std::uint32_t>(n));
    return kStatusOk;
  }
  // On input, *count holds the array's capacity in records; on output, it holds how many were
  // written. Each record is zeroed and carries only the display ID. Example: capacity 1 with two
  // listed displays writes the first display and returns a count of 1.
  const std::uint32_t capacity = LoadU32(count, 0);
  std::uint32_t written = 0;
  for (const Display& d : displays_) {
    if (written == capacity) break;
    if (!listed(d)) continue;
    unsigned char* record = static_cast<unsigned char*>(records) + written * kDisplayRecordSize;
    std::memset(record, 0, kDisplayRecordSize);
    StoreU32(record, kDisplayIdOffset, d.spec.displayId);
    ++written;
  }
  StoreU32(count, 0, written);
  return kStatusOk;
}

std::int32_t DriverModel::ActGetModes(const void* display, void* count, void* records,
                                      std::uint32_t flags) {
  Display* d = FindDisplay(display);
  if (d == nullptr || count == nullptr || flags != kGetModesSupported) return kStatusRefused;
  const std::vector<ModeSpec>& modes = d->spec.modes;
  if (records == nullptr) {
    StoreU32(count, 0, static_cast<std::uint32_t>(modes.size()));
    return kStatusOk;
  }
  const std::uint32_t capacity = LoadU32(count, 0);
  // Only min(capacity, mode count) records are written. All of them must carry the current
  // version, which is checked before any is written, so a refusal leaves the array untouched.
  const std::size_t n = std::min<std::size_t>(capacity, modes.size());
  auto* bytes = static_cast<unsigned char*>(records);
  for (std::size_t i = 0; i < n; ++i) {
    if (LoadU32(bytes + i * kModeRecordSize, kModeVersionOffset) != kModeRecordVersion) {
      return kStatusRefused;
    }
  }
  for (std::size_t i = 0; i < n; ++i) WriteMode(bytes + i * kModeRecordSize, modes[i]);
  std::uint32_t reported = static_cast<std::uint32_t>(n);
  if (const std::uint32_t extra = d->spec.fillReportsExtraModes; extra != 0) {
    // The misbehaving driver claims more than the array holds, writing none of it.
    const std::uint64_t claimed = std::uint64_t{capacity} + extra;
    reported = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(claimed, std::numeric_limits<std::uint32_t>::max()));
  }
  StoreU32(count, 0, reported);
  return kStatusOk;
}

std::int32_t DriverModel::ActGetGpu(std::uint32_t displayId, void** gpu) {
  // Every known display yields the same handle, the address of gpuToken_.
  if (gpu == nullptr || FindDisplayById(displayId) == nullptr) return kStatusRefused;
  *gpu = &gpuToken_;
  return kStatusOk;
}

std::int32_t DriverModel::ActGetAdapter(void* gpu, HostObject* adapter) {
  // Only the handle ActGetGpu hands out is accepted. Each success asks the host for a new adapter
  // reference.
  if (adapter == nullptr || gpu != &gpuToken_) return kStatusRefused;
  HostObject made = host_.MakeAdapter();
  if (made == nullptr) return kStatusRefused;
  *adapter = made;
  return kStatusOk;
}

std::int32_t DriverModel::ActAcquire(std::uint32_t vendor, HostObject device, const void* display) {
  Display* d = FindDisplay(display);
  // A display is acquired once. A second acquire is refused until release, whatever the vendor.
  // enabled comes from the display's spec.
  if (d == nullptr || !d->spec.enabled || d->acquired) return kStatusRefused;
  if (!VendorEnabled(vendor)) return kStatusRefused;
  if (device == nullptr || !host_.IsDevice(device)) return kStatusRefused;
  d->acquired = true;
  d->acquiredVendor = vendor;
  d->device = device;
  return kStatusOk;
}

std::int32_t DriverModel::ActCreateSurface(const void* display, const void* mode,
                                           std::uint32_t* surfaceId, HostObject* shared) {
  Display* d = FindDisplay(display);
  if (d == nullptr || !d->acquired) return kStatusRefused;
  if (surfaceId == nullptr || shared == nullptr) return kStatusRefused;
  ModeSpec m;
  // ModeAcceptable is called with CreateSurface, so the link is checked without the training
  // SetDisplayMode asks for.
  if (!ModeAcceptable(*d, Op::CreateSurface, mode, &m)) return kStatusRefused;
  // The acquiring device may have gone since.
  if (!host_.IsDevice(d->device)) return kStatusRefused;
  // The size is the record's and the format is the display spec's. IDs run on from the host's
  // first and are not reused after a release.
  HostObject handle = host_.MakeSurface(d->device, m.width, m.height, d->spec.surfaceFormat);
  if (handle == nullptr) return kStatusRefused;
  Surface surface;
  surface.id = nextSurfaceId_++;
  surface.display = IndexOf(*d);
  surface.shared = handle;
  surface.width = m.width;
  surface.height = m.height;
  surfaces_.push_back(surface);
  *surfaceId = surface.id;
  *shared = handle;
  return kStatusOk;
}

std::int32_t DriverModel::ActSetDisplayMode(const void* display, const void* mode) {
  Display* d = FindDisplay(display);
  if (d == nullptr || !d->acquired) return kStatusRefused;
  ModeSpec m;
  if (!ModeAcceptable(*d, Op::SetDisplayMode, mode, &m)) return kStatusRefused;
  // Setting a mode restarts vblank numbering: vblank 0 is now and the last flip's vblank is
  // cleared. lastFlipNs moves to now, so an immediate frame cannot show before the mode. Existing
  // surfaces are not checked here; ActPresent refuses those of another size.
  d->mode = m;
  d->modeSet = true;
  d->vblankOriginNs = host_.NowNs();
  d->scanout = ScanoutOf(d->spec, m);
  d->lastFlipVblank.reset();
  d->lastFlipNs = d->vblankOriginNs;
  host_.ScanoutModeSet(IndexOf(*d), d->vblankOriginNs, d->scanout);
  return kStatusOk;
}

std::int32_t DriverModel::ActDisplayControl(const void* display, std::uint32_t command) {
  Display* d = FindDisplay(display);
  if (d == nullptr || !d->acquired) return kStatusRefused;
  if (command != kPowerOn && command != kPowerOff) return kStatusRefused;
  // Power needs no mode set. The state is only recorded, for StatusOf.
  d->poweredOn = command == kPowerOn;
  return kStatusOk;
}

std::int32_t DriverModel::ActGetWaitable(const void* display, HostObject* waitable) {
  Display* d = FindDisplay(display);
  if (d == nullptr || !d->acquired || waitable == nullptr) return kStatusRefused;
  // The waitable is made once and returned on every later call. If making it fails, the next call
  // tries again.
  if (d->waitable == nullptr) {
    d->waitable = host_.MakePresentWaitable();
    if (d->waitable == nullptr) return kStatusRefused;
  }
  *waitable = d->waitable;
  return kStatusOk;
}

std::int32_t DriverModel::ActPresent(const void* display, std::uint32_t surfaceId, HostObject queue,
                                     HostObject list, std::uint64_t frame) {
  Display* d = FindDisplay(display);
  // A null command list is accepted; a non-null one must be the host's.
  if (d == nullptr || !d->acquired || !d->modeSet) return kStatusRefused;
  if (queue == nullptr || !host_.IsQueue(queue)) return kStatusRefused;
  if (list != nullptr && !host_.IsCommandList(list)) return kStatusRefused;
  const std::size_t displayIndex = IndexOf(*d);
  // Surfaces are matched by ID and by the display they were made for, so an ID from another
  // display is refused.
  const auto surface =
      std::find_if(surfaces_.begin(), surfaces_.end(), [&](const Surface& candidate) {
        return candidate.id == surfaceId && candidate.display == displayIndex;
      });
  if (surface == surfaces_.end()) return kStatusRefused;
  // A surface of another size cannot be scanned out in the mode that is set.
  if (surface->width != d->mode.width || surface->height != d->mode.height) {
    return kStatusRefused;
  }
  // An Unknown answer is let through; only a definite No refuses.
  if (host_.SurfaceIsCommon(surface->shared) == Answer::No) return kStatusRefused;
  // The flip, and so what the display shows, waits for the work already
  // submitted to the queue.
  host_.CaptureFrame(frame, queue, surface->shared);
  ScheduleFlip(*d, queue, surfaceId, surface->shared, frame);
  return kStatusOk;
}

std::int32_t DriverModel::ActRelease(std::uint32_t vendor, const void* display) {
  Display* d = FindDisplay(display);
  if (d == nullptr || !d->acquired || d->acquiredVendor != vendor) return kStatusRefused;
  const std::size_t displayIndex = IndexOf(*d);
  // Frames still waiting for their vblank never reach the screen.
  WriteDueFlips();
  d->flips.clear();
  host_.ScanoutReleased(displayIndex);
  // The display's surfaces go with it.
  std::erase_if(surfaces_, [&](const Surface& surface) {
    if (surface.display != displayIndex) return false;
    host_.SurfaceReleased(surface.shared);
    return true;
  });
  // The waitable and the enabled vendors are kept, so a later acquire and GetWaitable return the
  // same waitable.
  d->acquired = false;
  d->acquiredVendor = 0;
  d->device = nullptr;
  d->modeSet = false;
  d->poweredOn = false;
  return kStatusOk;
}

}  // namespace sim::driver
