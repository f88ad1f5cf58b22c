// The driver's case table (tests/driver_cases) run in process against the
// simulated driver, through the entries its export hands out, as a program
// would call them; the display's state at the end is read from the model.
#include <ostream>
#include <string>

#include "drivermodel/driver_model.h"
#include "sim_driver_fixture.h"
#include "tests/driver_cases/driver_cases.h"

namespace driver_cases {
// Failures name the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
}  // namespace driver_cases

namespace dmtest {
namespace {

using driver_cases::Act;
using driver_cases::Case;
using driver_cases::Is;
using driver_cases::Step;

sim::Scenario ScenarioFor(const driver_cases::Setup& setup) {
  // Starts from the default scenario and applies only the options the row sets; a zero or false
  // option keeps the default.
  sim::Scenario scenario = sim::DefaultScenario();
  sim::DriverScenario& driver = scenario.driver;
  if (setup.forcing) {
    sim::ForcedStatus forced;
    forced.status = setup.status;
    forced.window.first = setup.first;
    // A count of 0 leaves the window's default count.
    if (setup.count != 0) forced.window.count = setup.count;
    driver.statuses[sim::driver::OpName(setup.op)] = forced;
  }
  if (setup.dscRefused) driver.dsc = sim::DriverScenario::Dsc::Refused;
  if (setup.link) {
    sim::DisplaySpec& display = driver.displays.at(0);
    // The link options apply to the first display only.
    display.link = drivermodel::LinkConfig{drivermodel::LinkRate::RBR, 4, true};
    display.dscCaps.sliceRateKHz = setup.sliceRateKHz;
  }
  if (setup.immediatePacing) driver.refreshPacing = sim::DriverScenario::Pacing::Immediate;
  if (setup.lateFlipVblanks != 0) {
    sim::ScheduledAmount late;
    // One late flip, delayed by the row's number of vblanks.
    late.window.count = 1;
    late.amount = setup.lateFlipVblanks;
    driver.lateFlips.push_back(late);
  }
  return scenario;
}

// Each row of the case table is one run: install its scenario, make its calls in order, then check
// the model's end state.
class DriverCases : public DriverTest, public ::testing::WithParamInterface<Case> {
 protected:
  ModeRecord RecordFor(const driver_cases::Mode& mode) const {
    // Built from the default scenario's first display, so the record names a mode the driver
    // offers, unless otherWidth adds 8 to its width.
    const sim::ModeSpec offered = sim::DefaultScenario().driver.displays.at(0).modes.at(mode.index);
    ModeRecord record(offered.width + (mode.otherWidth ? 8 : 0), offered.height,
                      offered.refreshNumerator, offered.refreshDenominator, offered.format);
    record.Dsc(mode.dscMode, mode.dscVer, mode.slices, mode.bppx16);
    if (mode.oldVersion) record.Version(0x00010030u);
    return record;
  }

  // A step value of 0 means the fixture's kVendor.
  static std::uint32_t VendorOf(const Step& step) { return step.value != 0 ? step.value : kVendor; }

  // The device, queue and list exist from the first step that needs them.
  void NeedGpu() {
    if (gpu_.device == nullptr) gpu_.Create();
  }

  // The last surface made leaves the COMMON state through a barrier run on the queue.
  void LeaveCommon() {
    // A failed ASSERT only returns from this helper, which is why the test loop checks
    // HasFatalFailure.
    ID3D12Resource* resource = nullptr;
    ASSERT_EQ(gpu_.device->OpenSharedHandle(lastShared_, IID_PPV_ARGS(&resource)), S_OK);
    gpu_.Transition(resource, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
    resource->Release();
  }

  // Dispatches one step to its driver entry and returns the entry's status, or 0 for steps that
  // are not driver calls.
  std::int32_t Call(const Step& step) {
    switch (step.act) {
      case Act::Initialize:
        return Entry<InitializeFn>(id::kInitialize)();
      case Act::Enable:
        return Entry<EnableFn>(id::kEnableDirectMode)(VendorOf(step), 0);
      case Act::Acquire:
        NeedGpu();
        return Entry<AcquireFn>(id::kAcquire)(VendorOf(step), gpu_.device, display_.get());
      case Act::CreateSurface: {
        ModeRecord mode = RecordFor(step.mode);
        std::uint32_t surfaceId = 0;
        HANDLE shared = nullptr;
        const std::int32_t status = Entry<CreateSurfaceFn>(id::kCreateSurface)(
            display_.get(), mode.get(), &surfaceId, &shared);
        // Only a successful create replaces the remembered surface, so after a refused create,
        // later Present or LeaveNotCommon steps use the earlier one.
        if (status == 0) {
          lastSurfaceId_ = surfaceId;
          lastShared_ = shared;
        }
        return status;
      }
      case Act::SetMode: {
        ModeRecord mode = RecordFor(step.mode);
        return Entry<SetModeFn>(id::kSetDisplayMode)(display_.get(), mode.get());
      }
      case Act::Control:
        return Entry<ControlFn>(id::kDisplayControl)(display_.get(), step.value);
      case Act::GetWaitable: {
        HANDLE waitable = nullptr;
        // The waitable handle is dropped; only the status is compared.
        return Entry<WaitableFn>(id::kGetWaitable)(display_.get(), &waitable);
      }
      case Act::Present:
        NeedGpu();
        // A non-zero step value names the surface id explicitly; 0 presents the last surface
        // created.
        return Entry<PresentFn>(id::kPresent12)(display_.get(),
                                                step.value != 0 ? step.value : lastSurfaceId_, 0,
                                                gpu_.queue, gpu_.list);
      case Act::PresentNoList:
        NeedGpu();
        // Passes no command list.
        return Entry<PresentFn>(id::kPresent12)(display_.get(), lastSurfaceId_, 0, gpu_.queue,
                                                nullptr);
      case Act::Release:
        return Entry<ReleaseFn>(id::kRelease)(VendorOf(step), display_.get());
      case Act::LeaveNotCommon:
        LeaveCommon();
        return 0;
      case Act::End:
        break;
    }
    // The test loop stops at End, so reaching here means the step has no call.
    ADD_FAILURE() << "no call for this step";
    return 0;
  }

  static void ExpectIs(Is expected, bool actual, const char* what) {
    // Unchecked fields are skipped.
    if (expected != Is::Unchecked) {
      EXPECT_EQ(actual, expected == Is::Yes) << what;
    }
  }

  void ExpectEnd(const driver_cases::State& end) {
    sim::driver::DriverModel::DisplayStatus status;
    // Without the display's status there is nothing to compare, so ASSERT ends the check.
    ASSERT_TRUE(fixture::Machine().driver().model().StatusOf(0x80061001u, &status));
    ExpectIs(end.acquired, status.acquired, "acquired");
    ExpectIs(end.modeSet, status.modeSet, "mode set");
    ExpectIs(end.poweredOn, status.poweredOn, "powered on");
    if (end.surfaces >= 0) {
      EXPECT_EQ(fixture::Machine().driver().model().Surfaces().size(),
                static_cast<std::size_t>(end.surfaces));
    }
    // -2 demands that no flip was recorded, a value of 0 or more demands that exact vblank, and
    // other negative values check nothing.
    if (end.flipVblank == -2) {
      EXPECT_FALSE(status.lastFlipVblank.has_value());
    }
    if (end.flipVblank >= 0) {
      ASSERT_TRUE(status.lastFlipVblank.has_value());
      EXPECT_EQ(*status.lastFlipVblank, static_cast<std::uint64_t>(end.flipVblank));
    }
  }

  GpuObjects gpu_;
  DisplayRecord display_;
  std::uint32_t lastSurfaceId_ = 0;
  HANDLE lastShared_ = nullptr;
};

TEST_P(DriverCases, GiveTheirStatusesAndState) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.why);
  Install(ScenarioFor(c.setup));
  // Runs the steps until the first End or the end of the list.
  for (std::size_t i = 0; i < c.steps.size() && c.steps[i].act != Act::End; ++i) {
    const std::int32_t status = Call(c.steps[i]);
    // A fatal failure inside a helper such as LeaveCommon stops the row here.
    if (HasFatalFailure()) return;
    // Steps are reported counting from 1.
    EXPECT_EQ(status, c.steps[i].status) << "step " << i + 1;
  }
  ExpectEnd(c.end);
}

// Each instance is named after its row's name.
INSTANTIATE_TEST_SUITE_P(Table, DriverCases, ::testing::ValuesIn(driver_cases::kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace dmtest
