// nvapi64.dll for testing dmcheck on Windows or Wine without a direct-mode
// display: the driver model (drivermodel/) on a Windows host (win_host.cpp),
// configured by the scenario JSON's driver section (nvapi64.json beside the
// DLL). This file is the export, the entry points of exact signature, the lock
// around them and their lines in nvapi64.log beside the DLL.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "drivermodel/driver_model.h"
#include "drivermodel/driver_records.h"
#include "tools/testdriver/driver_config.h"
#include "tools/testdriver/module_path.h"
#include "tools/testdriver/shared_bridge.h"
#include "tools/testdriver/win_host.h"

namespace {

using sim::driver::DriverModel;
using sim::driver::HostObject;
using sim::driver::kModeBppx16Offset;
using sim::driver::kModeDscModeOffset;
using sim::driver::kModeDscVerOffset;
using sim::driver::kModeFormatOffset;
using sim::driver::kModeHeightOffset;
using sim::driver::kModeRefreshDenominatorOffset;
using sim::driver::kModeRefreshNumeratorOffset;
using sim::driver::kModeSlicesOffset;
using sim::driver::kModeWidthOffset;
using sim::driver::LoadU32;
using sim::driver::Op;

constexpr std::int32_t kRefused = sim::driver::kStatusRefused;

struct Driver {
  CRITICAL_SECTION lock;
  HMODULE module = nullptr;
  bool configLoaded = false;
  testdriver::Config config;
  std::FILE* log = nullptr;
  std::unique_ptr<testdriver::WinHost> host;
  std::unique_ptr<DriverModel> model;
};

Driver* g_driver = nullptr;

// Path of a file beside the DLL.
std::wstring BesideDll(const wchar_t* fileName) {
  return testdriver::BesideModule(g_driver->module, fileName);
}

testdriver::WinHost& Host() { return *g_driver->host; }
DriverModel& Model() { return *g_driver->model; }

// Whether the configuration was refused: then every call is.
bool Refusing() { return !g_driver->config.error.empty(); }

// Reads nvapi64.json once and builds the model; a missing file means the
// default driver.
void LoadConfig() {
  if (g_driver->configLoaded) return;
  g_driver->configLoaded = true;
  g_driver->log = _wfopen(BesideDll(L"nvapi64.log").c_str(), L"a");
  const testdriver::CaptureList capture =
      testdriver::ParseCaptureList(std::getenv("NVAPI64_CAPTURE_FRAMES"));
  g_driver->host = std::make_unique<testdriver::WinHost>(g_driver->log, capture.frames,
                                                         BesideDll(L"nvapi64-frame-"));
  if (!capture.error.empty()) {
    // Said where a test looks, so that frames it asked for are not missed
    // in silence.
    Host().Log("capture: %s", capture.error.c_str());
    std::fprintf(stderr, "testdriver: %s\n", capture.error.c_str());
  }

  std::optional<std::string> text;
  if (std::FILE* f = _wfopen(BesideDll(L"nvapi64.json").c_str(), L"rb")) {
    text.emplace();
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    std::fclose(f);
  }
  g_driver->config = testdriver::LoadConfig(text);
  for (const std::string& line : testdriver::ConfigLogLines(g_driver->config)) {
    Host().Log("%s", line.c_str());
  }
  sim::DriverScenario scenario = g_driver->config.driver;
  if (Refusing()) {
    // A test that sets the driver up wrongly must not pass by accident: the
    // initialise entry fails on every call, and so every other call is refused.
    std::fprintf(stderr, "testdriver: nvapi64.json: %s\n", g_driver->config.error.c_str());
    scenario.initializeStatus = sim::ForcedStatus{kRefused, {}};
  }
  g_driver->model = std::make_unique<DriverModel>(scenario, Host());
}

struct Lock {
  Lock() { EnterCriticalSection(&g_driver->lock); }
  ~Lock() { LeaveCriticalSection(&g_driver->lock); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

// The lock and the model for one entry: the configuration is read on the
// first call, whichever it is.
struct Call {
  Lock lock;
  Call() {
    LoadConfig();
    Host().ResetCallRecord();
  }
};

std::uint32_t DisplayIdOf(const void* display) {
  return display != nullptr ? LoadU32(display, sim::driver::kDisplayIdOffset) : 0;
}

std::string DescribeMode(const void* m) {
  if (m == nullptr) return "(null)";
  char out[160];
  std::snprintf(out, sizeof out, "%ux%u %u/%u format=%u dsc=%u,%u,%u,%u",
                LoadU32(m, kModeWidthOffset), LoadU32(m, kModeHeightOffset),
                LoadU32(m, kModeRefreshNumeratorOffset), LoadU32(m, kModeRefreshDenominatorOffset),
                LoadU32(m, kModeFormatOffset), LoadU32(m, kModeDscModeOffset),
                LoadU32(m, kModeDscVerOffset), LoadU32(m, kModeSlicesOffset),
                LoadU32(m, kModeBppx16Offset));
  return out;
}

// ---- entry points -------------------------------------------------------
// With exactly the arguments of the driver's contract: numbers unsigned
// 32-bit, pointers and handles 64-bit, a signed 32-bit status.

std::int32_t Initialize() {
  Call call;
  const std::int32_t s = Model().Initialize();
  Host().Log("Initialize -> %d", s);
  return s;
}

std::int32_t EnterHook(std::uint32_t id, std::uint64_t* context) {
  Call call;
  if (Refusing()) {
    Host().Log("hook enter id=0x%08X -> %d", id, kRefused);
    return kRefused;
  }
  const std::uint64_t before = context ? *context : 0;
  const std::uint64_t fresh = Model().EnterHook(id);
  if (context) *context = fresh;
  Host().Log("hook enter id=0x%08X context=%llu -> %llu", id,
             static_cast<unsigned long long>(before), static_cast<unsigned long long>(fresh));
  return sim::driver::kStatusOk;
}

std::int32_t LeaveHook(std::uint32_t id, std::uint64_t context, std::int32_t status) {
  Call call;
  if (Refusing()) {
    Host().Log("hook leave id=0x%08X -> %d", id, kRefused);
    return kRefused;
  }
  Model().LeaveHook(id, context, status);
  Host().Log("hook leave id=0x%08X context=%llu status=%d", id,
             static_cast<unsigned long long>(context), status);
  return sim::driver::kStatusOk;
}

std::int32_t EnableDirectMode(std::uint32_t vendor, std::uint32_t flags) {
  Call call;
  const std::int32_t s = Model().EnableDirectMode(vendor, flags);
  Host().Log("EnableDirectMode vendor=%u flags=%u -> %d", vendor, flags, s);
  return s;
}

std::int32_t EnumerateDirectModeDisplays(std::uint32_t vendor, std::uint32_t* count, void* records,
                                         std::uint32_t kind) {
  Call call;
  const std::uint32_t in = count ? *count : 0;
  const std::int32_t s = Model().EnumerateDirectModeDisplays(vendor, count, records, kind);
  Host().Log("EnumerateDirectModeDisplays vendor=%u count=%u->%u records=%s kind=%u -> %d", vendor,
             in, count ? *count : 0, records ? "yes" : "null", kind, s);
  return s;
}

std::int32_t DirectModeGetDisplayModes(void* display, std::uint32_t* count, void* records,
                                       std::uint32_t flags) {
  Call call;
  const std::uint32_t in = count ? *count : 0;
  const std::int32_t s = Model().DirectModeGetDisplayModes(display, count, records, flags);
  Host().Log("DirectModeGetDisplayModes display=0x%08X count=%u->%u records=%s flags=%u -> %d",
             DisplayIdOf(display), in, count ? *count : 0, records ? "yes" : "null", flags, s);
  return s;
}

std::int32_t GetPhysicalGpuFromDisplayId(std::uint32_t displayId, void** gpu) {
  Call call;
  const std::int32_t s = Model().GetPhysicalGpuFromDisplayId(displayId, gpu);
  Host().Log("GetPhysicalGpuFromDisplayId display=0x%08X -> %d", displayId, s);
  return s;
}

std::int32_t GetIDXGIAdapter(void* gpu, IDXGIAdapter** adapter) {
  Call call;
  HostObject made = nullptr;
  const std::int32_t s = Model().GetIDXGIAdapter(gpu, adapter != nullptr ? &made : nullptr);
  if (made != nullptr) *adapter = static_cast<IDXGIAdapter*>(made);
  const testdriver::WinHost::CallRecord& seen = Host().LastCall();
  Host().Log("GetIDXGIAdapter hr=0x%08lX adapter=\"%s\" -> %d",
             static_cast<unsigned long>(seen.adapterHr), seen.adapterName.c_str(), s);
  return s;
}

std::int32_t AcquireDirectModeDisplay(std::uint32_t vendor, ID3D12Device* device, void* display) {
  Call call;
  const std::int32_t s = Model().AcquireDirectModeDisplay(vendor, device, display);
  Host().Log("AcquireDirectModeDisplay vendor=%u device=%s display=0x%08X -> %d", vendor,
             device ? "yes" : "null", DisplayIdOf(display), s);
  return s;
}

std::int32_t CreateSurface(void* display, void* mode, std::uint32_t* surfaceId, HANDLE* handle) {
  Call call;
  const std::int32_t s = Model().CreateSurface(display, mode, surfaceId, handle);
  const testdriver::WinHost::CallRecord& seen = Host().LastCall();
  const bool made = s == sim::driver::kStatusOk || s == sim::driver::kStatusHdcpDisabled;
  Host().Log("CreateSurface display=0x%08X mode=%s -> %d texture=0x%08lX share=0x%08lX id=%u",
             DisplayIdOf(display), DescribeMode(mode).c_str(), s,
             static_cast<unsigned long>(seen.createHr), static_cast<unsigned long>(seen.shareHr),
             made && surfaceId ? *surfaceId : 0);
  return s;
}

std::int32_t SetDisplayMode(void* display, void* mode) {
  Call call;
  const std::int32_t s = Model().SetDisplayMode(display, mode);
  Host().Log("SetDisplayMode display=0x%08X mode=%s -> %d", DisplayIdOf(display),
             DescribeMode(mode).c_str(), s);
  return s;
}

std::int32_t DisplayControl(void* display, std::uint32_t command) {
  Call call;
  const std::int32_t s = Model().DisplayControl(display, command);
  Host().Log("DisplayControl display=0x%08X command=%u -> %d", DisplayIdOf(display), command, s);
  return s;
}

std::int32_t GetPresentWaitableObject(void* display, HANDLE* out) {
  Call call;
  const std::int32_t s = Model().GetPresentWaitableObject(display, out);
  Host().Log("GetPresentWaitableObject display=0x%08X -> %d", DisplayIdOf(display), s);
  return s;
}

std::int32_t Present12(void* display, std::uint32_t surfaceId, std::uint32_t flags,
                       ID3D12CommandQueue* queue, ID3D12GraphicsCommandList* list) {
  Call call;
  const std::int32_t s = Model().Present12(display, surfaceId, flags, queue, list);
  // The vblank the frame flips at (vblank pacing), counted from the mode's
  // set: a test reads the driver's pacing from it, late flips included.
  char flip[40] = "";
  DriverModel::DisplayStatus status;
  if ((s == sim::driver::kStatusOk || s == sim::driver::kStatusHdcpDisabled) &&
      Model().StatusOf(DisplayIdOf(display), &status) && status.lastFlipVblank) {
    std::snprintf(flip, sizeof flip, " vblank=%llu",
                  static_cast<unsigned long long>(*status.lastFlipVblank));
  }
  Host().Log("Present12 display=0x%08X surface=%u flags=%u -> %d%s", DisplayIdOf(display),
             surfaceId, flags, s, flip);
  return s;
}

std::int32_t ReleaseDirectModeDisplay(std::uint32_t vendor, void* display) {
  Call call;
  const std::int32_t s = Model().ReleaseDirectModeDisplay(vendor, display);
  Host().Log("ReleaseDirectModeDisplay vendor=%u display=0x%08X -> %d", vendor,
             DisplayIdOf(display), s);
  return s;
}

// The name the log gives a function ID: the operation table's, the hooks'.
const char* NameOf(std::uint32_t id) {
  Op op = Op::Initialize;
  if (sim::driver::OpForFunctionId(id, &op)) return sim::driver::OpName(op);
  if (id == sim::driver::kEnterHookId) return "enter hook";
  if (id == sim::driver::kLeaveHookId) return "leave hook";
  return "unknown";
}

}  // namespace

extern "C" void* nvapi_QueryInterface(std::uint32_t id) {
  Call call;
  static void* const kEntries[sim::driver::kOpCount] = {
      DMSIM_DRIVER_OPERATIONS(DMSIM_DRIVER_ENTRY)};
  void* const found =
      sim::driver::ExportedAddress(Model().Query(id), kEntries, reinterpret_cast<void*>(&EnterHook),
                                   reinterpret_cast<void*>(&LeaveHook));
  Host().Log("QueryInterface 0x%08X %s -> %s", id, NameOf(id), found ? "found" : "null");
  return found;
}

// For the case runner (tests/driver_cases/run_cases_win.cpp): the state of
// display displayId as the model holds it, in out: acquired, mode set,
// powered on, the surfaces held, whether a frame has flipped at a vblank and
// that vblank. 0 when the display is known, -1 when not.
extern "C" std::int32_t testdriver_DisplayState(std::uint32_t displayId, std::uint64_t out[6]) {
  Call call;
  DriverModel::DisplayStatus status;
  if (out == nullptr || !Model().StatusOf(displayId, &status)) return kRefused;
  out[0] = status.acquired;
  out[1] = status.modeSet;
  out[2] = status.poweredOn;
  out[3] = Model().Surfaces().size();
  out[4] = status.lastFlipVblank.has_value();
  out[5] = status.lastFlipVblank.value_or(0);
  return sim::driver::kStatusOk;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    // A program that frees the library (after a failed initialise) gets a
    // fresh driver on the next load; the old one is not freed, as a thread
    // may still be inside it.
    g_driver = new Driver;
    g_driver->module = instance;
    InitializeCriticalSection(&g_driver->lock);
    testdriver::SetBridgeLock(&g_driver->lock);
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // FreeLibrary, not process exit (when the runtime may be gone already):
    // the textures are dropped, and the next load appends to the same log.
    if (g_driver->host) g_driver->host->ReleaseAll();
    g_driver->model.reset();
    g_driver->host.reset();
    if (g_driver->log != nullptr) std::fclose(g_driver->log);
    g_driver->log = nullptr;
  }
  return TRUE;
}
