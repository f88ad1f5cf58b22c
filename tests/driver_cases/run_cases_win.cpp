// The driver's case table (driver_cases.h) run on Windows (or Wine) through
// the test driver, nvapi64.dll beside this program: each row writes its
// nvapi64.json, loads the library afresh, calls the entries its export hands
// out with a real Direct3D 12 device and queue, and reads the display's state
// at the end from the library's testdriver_DisplayState. Rows that need the
// simulator are left out, each named with its reason. One line per failing
// row; the exit code is non-zero when any row failed.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "drivermodel/driver_records.h"
#include "scenario/scenario.h"
#include "tests/driver_cases/driver_cases.h"
#include "tests/driver_cases/entry_types.h"
#include "tools/testdriver/module_path.h"
#include "tools/testdriver/shared_bridge.h"

namespace {

using driver_cases::Act;
using driver_cases::Case;
using driver_cases::Is;
using driver_cases::Step;
using sim::driver::Op;

using QueryFn = void* (*)(std::uint32_t);
using StateFn = std::int32_t (*)(std::uint32_t, std::uint64_t*);
using namespace driver_entries;

// Runs each row of the case table that is not marked simulator-only against a freshly loaded
// library. main writes the row's scenario JSON beside the program and loads the library. A Row
// then makes each step's call through the entry addresses the query export returns, checks every
// status, and reads the display's end state through the state export. One device, direct queue and
// closed command list, made once by Gpu::Create, serve every row. After each row main frees the
// library, waits for it to unload, and checks that the device's OpenSharedHandle slot holds the
// value it had before the first load.
struct Gpu {
  ID3D12Device* device = nullptr;
  ID3D12CommandQueue* queue = nullptr;
  ID3D12CommandAllocator* allocator = nullptr;
  ID3D12GraphicsCommandList* list = nullptr;

  // The default adapter's device, a direct queue and a closed command list.
  bool Create() {
    D3D12_COMMAND_QUEUE_DESC qd = {};
    qd.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    // The && chain stops at the first failed call, so true means all five calls succeeded; on
    // failure, objects already made are kept and main exits.
    return SUCCEEDED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device),
                                       reinterpret_cast<void**>(&device))) &&
           SUCCEEDED(device->CreateCommandQueue(&qd, __uuidof(ID3D12CommandQueue),
                                                reinterpret_cast<void**>(&queue))) &&
           SUCCEEDED(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                    __uuidof(ID3D12CommandAllocator),
                                                    reinterpret_cast<void**>(&allocator))) &&
           SUCCEEDED(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator,
                                               nullptr, __uuidof(ID3D12GraphicsCommandList),
                                               reinterpret_cast<void**>(&list))) &&
           SUCCEEDED(list->Close());
  }
};

// Path of a file beside this program.
std::wstring Beside(const wchar_t* fileName) { return testdriver::BesideModule(nullptr, fileName); }

// The row's driver section as the scenario JSON spells it.
std::string ScenarioJson(const driver_cases::Setup& setup) {
  std::string driver;
  // Puts ", " between members only, so an empty setup yields {"driver": {}} and each flag adds
  // exactly one member.
  auto add = [&](const std::string& member) {
    driver += driver.empty() ? "" : ", ";
    driver += member;
  };
  // Forced(Op::EnableDirectMode, -3, 2, 2) becomes "statuses": {NAME: {"status": -3, "first": 2,
  // "count": 2}}, with NAME taken from OpName; a count of 0 is left out, which the Setup comment
  // calls without end.
  if (setup.forcing) {
    std::string schedule = "{\"status\": " + std::to_string(setup.status) +
                           ", \"first\": " + std::to_string(setup.first);
    if (setup.count != 0) schedule += ", \"count\": " + std::to_string(setup.count);
    schedule += "}";
    // The initialise entry's schedule has its own key, while every other operation is keyed by
    // name inside statuses.
    if (setup.op == Op::Initialize) {
      add("\"initializeStatus\": " + schedule);
    } else {
      add("\"statuses\": {\"" + std::string(sim::driver::OpName(setup.op)) + "\": " + schedule +
          "}");
    }
  }
  if (setup.dscRefused) add("\"dsc\": \"refused\"");
  if (setup.link) {
    // The slice rate is written even when it is 0, which the Setup comment gives as no limit;
    // Linked() rows therefore send sliceRateKHz 0.
    add("\"displays\": [{\"link\": {\"rate\": \"RBR\", \"lanes\": 4, \"ssc\": true}, "
        "\"dscCaps\": {\"sliceRateKHz\": " +
        std::to_string(setup.sliceRateKHz) + "}}]");
  }
  if (setup.immediatePacing) add("\"refreshPacing\": \"immediate\"");
  // The late flip applies to the first present only (first 1, count 1), matching the Setup
  // comment.
  if (setup.lateFlipVblanks != 0) {
    add("\"lateFlips\": [{\"first\": 1, \"count\": 1, \"vblanks\": " +
        std::to_string(setup.lateFlipVblanks) + "}]");
  }
  return "{\"driver\": {" + driver + "}}\n";
}

bool WriteFile(const std::wstring& path, const std::string& text) {
  std::FILE* f = _wfopen(path.c_str(), L"wb");
  if (f == nullptr) return false;
  // fclose runs even after a short write, so the file is always closed; both must succeed for
  // true.
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// The runtime's OpenSharedHandle as the device's method table has it now.
void* OpenSharedHandleOf(ID3D12Device* device) {
  // Reads the entry at kOpenSharedHandleSlot of the device's method table as it is now, so main
  // can compare it before and after a row.
  return (*reinterpret_cast<void***>(device))[testdriver::kOpenSharedHandleSlot];
}

// Whether the library at path is no longer loaded, waiting up to 5 s for it.
bool Unloaded(const std::wstring& path) {
  // 500 tries of 10 ms each give the 5 s limit.
  for (int i = 0; i < 500; ++i) {
    if (GetModuleHandleW(path.c_str()) == nullptr) return true;
    Sleep(10);
  }
  return false;
}

// One row against a freshly loaded library; the first problem found, or "".
class Row {
 public:
  Row(const Case& c, Gpu& gpu) : case_(c), gpu_(gpu) {
    // Every entry gets this same record, zero except for the default scenario's first display ID
    // at kDisplayIdOffset.
    displayId_ = sim::DefaultScenario().driver.displays.at(0).displayId;
    sim::driver::StoreU32(display_.data(), sim::driver::kDisplayIdOffset, displayId_);
  }

  // Steps run until the first End or all kMaxSteps, and the first mismatch stops the row with a
  // 1-based step number.
  std::string Run(HMODULE library) {
    query_ = reinterpret_cast<QueryFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "nvapi_QueryInterface")));
    const auto state = reinterpret_cast<StateFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "testdriver_DisplayState")));
    if (query_ == nullptr || state == nullptr) return "the library lacks its exports";
    for (std::size_t i = 0; i < case_.steps.size() && case_.steps[i].act != Act::End; ++i) {
      std::int32_t status = 0;
      const std::string problem = Call(case_.steps[i], &status);
      if (!problem.empty()) return "step " + std::to_string(i + 1) + ": " + problem;
      if (status != case_.steps[i].status) {
        return "step " + std::to_string(i + 1) + ": status " + std::to_string(status) + ", want " +
               std::to_string(case_.steps[i].status);
      }
    }
    // The six words are read by CheckEnd as acquired, mode set, powered on, surface count, whether
    // a frame flipped, and that flip's vblank.
    std::uint64_t end[6] = {};
    if (state(displayId_, end) != 0) return "the library does not know the display";
    return CheckEnd(end);
  }

 private:
  template <class Fn>
  Fn Entry(Op op) {
    // Casts whatever the query export returns for the op's function ID to the caller's chosen
    // type, so Fn must match that entry's real signature.
    return reinterpret_cast<Fn>(query_(sim::driver::OpFunctionId(op)));
  }

  std::uint32_t VendorOf(const Step& step) const {
    // A value of 0 means the table's own vendor, so only rows naming kOtherVendor send something
    // else.
    return step.value != 0 ? step.value : driver_cases::kVendor;
  }

  std::array<unsigned char, sim::driver::kModeRecordSize> RecordFor(
      const driver_cases::Mode& mode) const {
    using namespace sim::driver;
    // The mode index picks from the default display's list; at() throws for an index past its end.
    const sim::ModeSpec offered = sim::DefaultScenario().driver.displays.at(0).modes.at(mode.index);
    std::array<unsigned char, kModeRecordSize> r{};
    // oldVersion writes a different version word, so the driver sees a record of another layout.
    StoreU32(r.data(), kModeVersionOffset, mode.oldVersion ? 0x00010030u : kModeRecordVersion);
    // otherWidth widens the offered width by 8, e.g. 2160 becomes 2168.
    StoreU32(r.data(), kModeWidthOffset, offered.width + (mode.otherWidth ? 8 : 0));
    StoreU32(r.data(), kModeHeightOffset, offered.height);
    StoreU32(r.data(), kModeRefreshNumeratorOffset, offered.refreshNumerator);
    StoreU32(r.data(), kModeRefreshDenominatorOffset, offered.refreshDenominator);
    StoreU32(r.data(), kModeFormatOffset, offered.format);
    // Signed DSC fields are stored as their two's-complement bits, so a dscMode of -1 is sent as
    // 0xFFFFFFFF.
    StoreU32(r.data(), kModeDscModeOffset, static_cast<std::uint32_t>(mode.dscMode));
    StoreU32(r.data(), kModeDscVerOffset, static_cast<std::uint32_t>(mode.dscVer));
    StoreU32(r.data(), kModeSlicesOffset, static_cast<std::uint32_t>(mode.slices));
    StoreU32(r.data(), kModeBppx16Offset, mode.bppx16);
    return r;
  }

  // Makes the step's call; a problem other than its status, or "".
  std::string Call(const Step& step, std::int32_t* status) {
    void* display = display_.data();
    switch (step.act) {
      case Act::Initialize:
        *status = Entry<InitializeFn>(Op::Initialize)();
        return "";
      case Act::Enable:
        *status = Entry<EnableFn>(Op::EnableDirectMode)(VendorOf(step), 0);
        return "";
      case Act::Acquire:
        *status =
            Entry<AcquireFn>(Op::AcquireDirectModeDisplay)(VendorOf(step), gpu_.device, display);
        return "";
      case Act::CreateSurface: {
        auto mode = RecordFor(step.mode);
        std::uint32_t surfaceId = 0;
        HANDLE shared = nullptr;
        *status =
            Entry<CreateSurfaceFn>(Op::CreateSurface)(display, mode.data(), &surfaceId, &shared);
        // Only a successful create updates the remembered ID, so after a refused create a later
        // Present still uses the earlier surface.
        if (*status == 0) lastSurfaceId_ = surfaceId;
        return "";
      }
      case Act::SetMode: {
        auto mode = RecordFor(step.mode);
        *status = Entry<SetModeFn>(Op::SetDisplayMode)(display, mode.data());
        return "";
      }
      case Act::Control:
        *status = Entry<ControlFn>(Op::DisplayControl)(display, step.value);
        return "";
      case Act::GetWaitable: {
        HANDLE waitable = nullptr;
        *status = Entry<WaitableFn>(Op::GetPresentWaitableObject)(display, &waitable);
        return "";
      }
      case Act::Present:
        *status = Entry<PresentFn>(Op::Present12)(
            display, step.value != 0 ? step.value : lastSurfaceId_, 0, gpu_.queue, gpu_.list);
        return "";
      case Act::PresentNoList:
        *status = Entry<PresentFn>(Op::Present12)(display, lastSurfaceId_, 0, gpu_.queue, nullptr);
        return "";
      case Act::Release:
        *status = Entry<ReleaseFn>(Op::ReleaseDirectModeDisplay)(VendorOf(step), display);
        return "";
      // No Windows call exists for LeaveNotCommon; the one row using it is marked simulatorOnly,
      // so main skips it before it runs.
      case Act::LeaveNotCommon:
      case Act::End:
        break;
    }
    return "no call for this step on this host";
  }

  std::string CheckEnd(const std::uint64_t end[6]) const {
    const driver_cases::State& want = case_.end;
    const struct {
      Is expected;
      std::uint64_t actual;
      const char* what;
    } flags[] = {{want.acquired, end[0], "acquired"},
                 {want.modeSet, end[1], "mode set"},
                 {want.poweredOn, end[2], "powered on"}};
    for (const auto& f : flags) {
      // A flag counts as yes when its word is non-zero; Unchecked skips the comparison altogether.
      if (f.expected != Is::Unchecked && (f.actual != 0) != (f.expected == Is::Yes)) {
        return std::string(f.what) + " is " + (f.actual != 0 ? "yes" : "no");
      }
    }
    // A negative expected count means unchecked, so only counts of 0 or more are compared with
    // end[3].
    if (want.surfaces >= 0 && end[3] != static_cast<std::uint64_t>(want.surfaces)) {
      return "surfaces " + std::to_string(end[3]) + ", want " + std::to_string(want.surfaces);
    }
    // -2 requires that no frame flipped at all, as in the immediate-pacing row.
    if (want.flipVblank == -2 && end[4] != 0) return "a frame flipped at a vblank";
    // An expected vblank needs both a flip to have happened and end[5] to equal it exactly.
    if (want.flipVblank >= 0 &&
        (end[4] == 0 || end[5] != static_cast<std::uint64_t>(want.flipVblank))) {
      return "last flip vblank not " + std::to_string(want.flipVblank);
    }
    return "";
  }

  const Case& case_;
  Gpu& gpu_;
  QueryFn query_ = nullptr;
  std::uint32_t displayId_ = 0;
  std::array<unsigned char, sim::driver::kDisplayRecordSize> display_{};
  // Stays 0 until the first successful CreateSurface of the row.
  std::uint32_t lastSurfaceId_ = 0;
};

}  // namespace

int main() {
  Gpu gpu;
  if (!gpu.Create()) {
    std::printf("FAIL: no Direct3D 12 device, queue and command list\n");
    return 1;
  }
  const std::wstring library = Beside(L"nvapi64.dll");
  // Taken before any load, so each row's check compares against the runtime's own function.
  void* const runtimeOpen = OpenSharedHandleOf(gpu.device);
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  for (const Case& c : driver_cases::kCases) {
    if (c.simulatorOnly != nullptr) {
      std::printf("skip %s: %s\n", c.name, c.simulatorOnly);
      ++skipped;
      continue;
    }
    std::string problem;
    // The JSON is written before loading, so each fresh load reads this row's setup.
    if (!WriteFile(Beside(L"nvapi64.json"), ScenarioJson(c.setup))) {
      problem = "cannot write nvapi64.json";
    } else if (HMODULE module = LoadLibraryW(library.c_str()); module == nullptr) {
      problem = "cannot load nvapi64.dll";
    } else {
      // A fresh load is a fresh driver: the library's state goes once it is
      // unloaded, which its timer thread delays until its last signal.
      problem = Row(c, gpu).Run(module);
      FreeLibrary(module);
      // A problem found later does not replace an earlier one, so each row reports its first
      // problem.
      if (!Unloaded(library) && problem.empty()) problem = "nvapi64.dll stayed loaded";
      // Where the runtime cannot share, the driver bridged its surfaces
      // through the device's method table: unloaded, it must have put the
      // runtime's function back.
      if (OpenSharedHandleOf(gpu.device) != runtimeOpen && problem.empty()) {
        problem = "the device's OpenSharedHandle was left patched";
      }
    }
    if (problem.empty()) {
      ++passed;
    } else {
      // A failure line pairs the problem with the row's why text; a passing row prints nothing.
      std::printf("FAIL %s: %s (%s)\n", c.name, problem.c_str(), c.why);
      ++failed;
    }
  }
  std::printf("cases: %d passed, %d failed, %d skipped\n", passed, failed, skipped);
  // Skipped rows do not count as failures, so only failed rows make the exit code 1.
  return failed == 0 ? 0 : 1;
}
