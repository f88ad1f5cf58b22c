// The GPU driver's model: displays and their modes, the DSC rule, forced
// statuses and their schedules, the acquire / surface / mode / present state
// machine, pacing and late flips, and the records read and written by byte
// offset. It is one object built from the scenario's driver section and a host
// that owns everything outside the driver: the clock, the GPU objects, the
// waitable, the trace. The simulator is one host (sim_host.cpp); the Windows
// test driver is another (tools/testdriver/win_host.cpp), so this header and its sources use plain
// C++ only: no simulator, Windows or JSON header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "drivermodel/operations.h"
#include "scenario/scenario.h"

namespace sim::driver {

inline constexpr std::int32_t kStatusOk = 0;
inline constexpr std::int32_t kStatusRefused = -1;
inline constexpr std::int32_t kStatusHdcpDisabled = -208;

// Device, queue, command list, shared handle and waitable are the host's; the
// model only keeps and compares them.
using HostObject = void*;

// A trace event: a name and up to four fields, built on the stack so that a
// present costs no allocation; the host writes it as it writes its own events.
struct TraceField {
  enum class Kind { Signed, Unsigned, Hex32, Text, Bool, Null };
  const char* key = nullptr;
  Kind kind = Kind::Null;
  std::int64_t number = 0;           // Signed, Bool (0 or 1)
  std::uint64_t unsignedNumber = 0;  // Unsigned, Hex32
  const char* text = nullptr;        // Text

  static TraceField Signed(const char* k, std::int64_t v) {
    return {k, Kind::Signed, v, 0, nullptr};
  }
  static TraceField Unsigned(const char* k, std::uint64_t v) {
    return {k, Kind::Unsigned, 0, v, nullptr};
  }
  static TraceField Hex32(const char* k, std::uint32_t v) {
    return {k, Kind::Hex32, 0, v, nullptr};
  }
  static TraceField Text(const char* k, const char* v) { return {k, Kind::Text, 0, 0, v}; }
  static TraceField Bool(const char* k, bool v) { return {k, Kind::Bool, v ? 1 : 0, 0, nullptr}; }
  static TraceField Null(const char* k) { return {k, Kind::Null, 0, 0, nullptr}; }
};

struct TraceEvent {
  static constexpr std::size_t kMaxFields = 12;  // the link event's
  const char* name = nullptr;
  std::array<TraceField, kMaxFields> fields{};
  std::size_t fieldCount = 0;
  std::optional<std::int64_t> atNs;  // when it happened, if not now (a flip)

  template <std::size_t N>
  static TraceEvent Of(const char* eventName, const TraceField (&eventFields)[N],
                       std::optional<std::int64_t> at = std::nullopt) {
    static_assert(N <= kMaxFields, "an event of more fields needs a larger array");
    TraceEvent e;
    e.name = eventName;
    for (std::size_t i = 0; i < N; ++i) e.fields[i] = eventFields[i];
    e.fieldCount = N;
    e.atNs = at;
    return e;
  }
};

enum class Answer { No, Yes, Unknown };

// What the model asks of its host. Each operation is called only from within a
// driver entry (or WriteDueFlips / ReportHeld), on the caller's thread.
class DriverHost {
 public:
  // tracing: the host's flag for whether events are recorded at all; it must
  // outlive the host. A flag rather than a call, as every entry reads it.
  explicit DriverHost(const bool& tracing) : tracing_(tracing) {}
  virtual ~DriverHost() = default;
  DriverHost(const DriverHost&) = delete;
  DriverHost& operator=(const DriverHost&) = delete;

  // The model builds no event while this is false.
  bool Tracing() const { return tracing_; }

  // At the top of every entry point that returns a status: a host with a
  // console delivers a pending Ctrl-C here, as a real call would meet it.
  virtual void BeforeCall() = 0;
  // After Present12 call number presentCall (from 1) has returned its status to
  // the model: a scripted Ctrl-C after that present happens here.
  virtual void AfterPresent(std::uint64_t presentCall) = 0;

  // The time now in ns, on the clock the waitable's signal times use. It must
  // not move the clock.
  virtual std::int64_t NowNs() = 0;

  // Whether the pointer is a device / queue / command list the host made. A
  // host that cannot tell answers true: the model then trusts the caller.
  virtual bool IsDevice(HostObject device) = 0;
  virtual bool IsQueue(HostObject queue) = 0;
  virtual bool IsCommandList(HostObject list) = 0;

  // A new reference to the adapter of the one GPU, for the caller to release;
  // null when none can be made.
  virtual HostObject MakeAdapter() = 0;
  // A 2-D texture of width x height in the DXGI format number, shared, made on
  // the device that acquired the display; its shared handle, or null.
  virtual HostObject MakeSurface(HostObject device, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t format) = 0;
  // Whether the surface behind the shared handle is in the COMMON state. No
  // also when the host no longer has it; Unknown when it cannot see resource
  // states, and the model then skips that refusal.
  virtual Answer SurfaceIsCommon(HostObject shared) = 0;

  // The display's present-waitable: an auto-reset event, not signalled; null
  // when none can be made.
  virtual HostObject MakePresentWaitable() = 0;
  // Signals it now, or at tNs (now when tNs has passed), in addition to any
  // signal already pending.
  virtual void SignalWaitable(HostObject waitable) = 0;
  virtual void SignalWaitableAt(HostObject waitable, std::int64_t tNs) = 0;

  // When the work queued on the queue so far ends (a time already passed when
  // it is idle): a flip waits for the work queued before its present.
  virtual std::int64_t QueueWorkEndsNs(HostObject queue) = 0;

  // Present of frame (from 0) from the shared surface on the queue, about to be
  // scheduled: a host that captures frames takes this one, if it is asked for,
  // once the work queued before the present has drawn it.
  virtual void CaptureFrame(std::uint64_t frame, HostObject queue, HostObject shared) = 0;

  // What a display scans out, for a host that captures it at its vblanks; a
  // host that does not ignores them. The mode of display (its index) was set
  // now, at originNs: vblank 0, the next ones at the scan-out rate.
  virtual void ScanoutModeSet(std::size_t /*display*/, std::int64_t /*originNs*/,
                              Rate /*scanout*/) {}
  // The surface behind shared is shown from vblank on (vblank pacing).
  virtual void ScanoutFlip(std::size_t /*display*/, std::uint64_t /*vblank*/,
                           HostObject /*shared*/) {}
  // The display was released: frames still waiting never show.
  virtual void ScanoutReleased(std::size_t /*display*/) {}

  // Records the event, which the model builds only while Tracing().
  virtual void Trace(const TraceEvent& event) = 0;

  // The display that the surface behind shared was made for has been
  // released, and the surface with it: a host that holds a reference to it
  // drops it here.
  virtual void SurfaceReleased(HostObject shared) = 0;

  // The ID of the first surface the driver hands out; the next ones follow it.
  virtual std::uint32_t FirstSurfaceId() const = 0;

 private:
  const bool& tracing_;
};

// The model. Operations take the caller's arguments with the records as bytes
// and the host's objects as HostObject, and return the driver's status.
class DriverModel {
 public:
  DriverModel(const DriverScenario& scenario, DriverHost& host);

  std::int32_t Initialize();
  std::int32_t EnableDirectMode(std::uint32_t vendor, std::uint32_t flags);
  std::int32_t EnumerateDirectModeDisplays(std::uint32_t vendor, void* count, void* records,
                                           std::uint32_t kind);
  std::int32_t DirectModeGetDisplayModes(const void* display, void* count, void* records,
                                         std::uint32_t flags);
  std::int32_t GetPhysicalGpuFromDisplayId(std::uint32_t displayId, void** gpu);
  std::int32_t GetIDXGIAdapter(void* gpu, HostObject* adapter);
  std::int32_t AcquireDirectModeDisplay(std::uint32_t vendor, HostObject device,
                                        const void* display);
  std::int32_t CreateSurface(const void* display, const void* mode, std::uint32_t* surfaceId,
                             HostObject* shared);
  std::int32_t SetDisplayMode(const void* display, const void* mode);
  std::int32_t DisplayControl(const void* display, std::uint32_t command);
  std::int32_t GetPresentWaitableObject(const void* display, HostObject* waitable);
  std::int32_t Present12(const void* display, std::uint32_t surfaceId, std::uint32_t flags,
                         HostObject queue, HostObject list);
  std::int32_t ReleaseDirectModeDisplay(std::uint32_t vendor, const void* display);

  // The hooks: the enter hook hands out a fresh non-zero context.
  std::uint64_t EnterHook(std::uint32_t functionId);
  void LeaveHook(std::uint32_t functionId, std::uint64_t context, std::int32_t status);

  // What the query-interface export answers for a function ID, given the
  // scenario's missing IDs and hooks.
  struct Lookup {
    enum class Kind { None, Operation, EnterHook, LeaveHook };
    Kind kind = Kind::None;
    Op op = Op::Initialize;
  };
  Lookup Query(std::uint32_t functionId);

  // Writes the flip events whose time the host's clock has reached, earliest
  // first across the displays.
  void WriteDueFlips();
  // A held event for each display still acquired.
  void ReportHeld();

  struct Surface {
    std::uint32_t id = 0;
    std::size_t display = 0;  // index into the displays
    HostObject shared = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  const std::vector<Surface>& Surfaces() const { return surfaces_; }

  // What a display's state is, for tests; false for an unknown display ID.
  struct DisplayStatus {
    bool acquired = false;
    bool modeSet = false;
    bool poweredOn = false;
    std::optional<std::uint64_t> lastFlipVblank;  // since the mode was set
  };
  bool StatusOf(std::uint32_t displayId, DisplayStatus* out) const;

 private:
  // A frame on its way to the screen, kept only while tracing so that its
  // flip is written when the clock reaches it.
  struct PendingFlip {
    std::uint64_t frame = 0;
    std::uint32_t surfaceId = 0;
    std::optional<std::uint64_t> vblank;  // none with immediate pacing
    std::int64_t shownNs = 0;
  };

  struct Display {
    DisplaySpec spec;
    bool acquired = false;
    std::uint32_t acquiredVendor = 0;
    HostObject device = nullptr;  // the acquiring device; not referenced
    bool modeSet = false;
    ModeSpec mode;                    // the mode set, DSC fields as given
    std::int64_t vblankOriginNs = 0;  // time the mode was set
    Rate scanout;                     // the rate vblanks fall at in that mode
    // The last frame that flipped since the mode was set: its vblank (with
    // vblank pacing) and when it is shown.
    std::optional<std::uint64_t> lastFlipVblank;
    std::int64_t lastFlipNs = 0;
    std::vector<PendingFlip> flips;  // earliest first
    bool poweredOn = false;
    HostObject waitable = nullptr;  // made on first request
  };

  // Forced statuses, the initialise rule and the driver event around act.
  template <class Act>
  std::int32_t Run(Op op, Act&& act);
  template <class Act>
  std::int32_t Entry(Op op, Act&& act);
  void TraceStatus(Op op, std::int32_t status);

  // The behaviour of each operation without forced statuses (display_model.cpp).
  std::int32_t ActInitialize();
  std::int32_t ActEnableDirectMode(std::uint32_t vendor);
  std::int32_t ActEnumerate(std::uint32_t vendor, void* count, void* records, std::uint32_t kind);
  std::int32_t ActGetModes(const void* display, void* count, void* records, std::uint32_t flags);
  std::int32_t ActGetGpu(std::uint32_t displayId, void** gpu);
  std::int32_t ActGetAdapter(void* gpu, HostObject* adapter);
  std::int32_t ActAcquire(std::uint32_t vendor, HostObject device, const void* display);
  std::int32_t ActCreateSurface(const void* display, const void* mode, std::uint32_t* surfaceId,
                                HostObject* shared);
  std::int32_t ActSetDisplayMode(const void* display, const void* mode);
  std::int32_t ActDisplayControl(const void* display, std::uint32_t command);
  std::int32_t ActGetWaitable(const void* display, HostObject* waitable);
  std::int32_t ActPresent(const void* display, std::uint32_t surfaceId, HostObject queue,
                          HostObject list, std::uint64_t frame);
  std::int32_t ActRelease(std::uint32_t vendor, const void* display);

  bool VendorEnabled(std::uint32_t vendor) const;
  Display* FindDisplayById(std::uint32_t displayId);
  Display* FindDisplay(const void* record);
  std::size_t IndexOf(const Display& d) const;
  // The checks CreateSurface (op) and SetDisplayMode share; SetDisplayMode
  // also trains the link.
  bool ModeAcceptable(const Display& d, Op op, const void* record, ModeSpec* out) const;
  void TraceLink(Op op, const ModeSpec& m, const drivermodel::LinkCheck& check) const;
  void ScheduleFlip(Display& d, HostObject queue, std::uint32_t surfaceId, HostObject shared,
                    std::uint64_t frame);

  DriverScenario scenario_;
  DriverHost& host_;
  std::array<std::optional<ForcedStatus>, kOpCount> forced_;
  std::array<std::uint64_t, kOpCount> calls_{};
  bool initialized_ = false;
  std::vector<std::uint32_t> enabledVendors_;
  std::vector<Display> displays_;
  std::vector<Surface> surfaces_;
  std::uint32_t nextSurfaceId_;
  std::uint64_t presentCalls_ = 0;  // frame numbers, from 0
  std::uint64_t hookContexts_ = 0;
  unsigned char gpuToken_ = 0;  // its address is the one physical GPU's opaque handle
};

// The address a host's export answers for what the model's Query found:
// entries are the host's entry points in the order of Op (DMSIM_DRIVER_ENTRY).
inline void* ExportedAddress(const DriverModel::Lookup& found, void* const (&entries)[kOpCount],
                             void* enterHook, void* leaveHook) {
  switch (found.kind) {
    case DriverModel::Lookup::Kind::Operation:
      return entries[OpIndex(found.op)];
    case DriverModel::Lookup::Kind::EnterHook:
      return enterHook;
    case DriverModel::Lookup::Kind::LeaveHook:
      return leaveHook;
    case DriverModel::Lookup::Kind::None:
      break;
  }
  return nullptr;
}

}  // namespace sim::driver
