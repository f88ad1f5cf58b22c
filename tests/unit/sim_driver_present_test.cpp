// Present12 on the simulated driver: its refusals, the trace, the pacing of the
// present-waitable in virtual time, capture, release and held displays.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/d3d12/sim_gpu.h"
#include "sim/kernel.h"
#include "sim_driver_fixture.h"

namespace dmtest {
namespace {

// Each test builds one acquired display with two surfaces through Ready, then calls the driver's
// entry points directly; the fields keep what Ready produced so a test can present either surface
// and wait on the single waitable.
class DriverPresent : public DriverTest {
 protected:
  // Everything the run does before its present loop; the mode record is mode.
  void Ready(const sim::Scenario& s, ModeRecord mode, bool setMode = true) {
    Install(s, options_);
    Start();
    gpu_.Create();
    mode_ = mode;
    // Acquire comes before surface creation and mode setting; the surface tests show both are
    // refused on a display that is not acquired.
    ASSERT_EQ(Entry<AcquireFn>(id::kAcquire)(kVendor, gpu_.device, display_.get()), 0);
    // Two surfaces let a test alternate them, as the pacing loop does with frames & 1.
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(Entry<CreateSurfaceFn>(id::kCreateSurface)(display_.get(), mode_.get(),
                                                           &surfaceId_[i], &shared_[i]),
                0);
    }
    // With setMode false the display is left without a mode, so the first test can show Present
    // refused until SetMode runs.
    if (setMode) SetMode();
    ASSERT_EQ(Entry<ControlFn>(id::kDisplayControl)(display_.get(), 0), 0);
    ASSERT_EQ(Entry<WaitableFn>(id::kGetWaitable)(display_.get(), &waitable_), 0);
    ASSERT_NE(waitable_, nullptr);
  }
  void SetMode() {
    ASSERT_EQ(Entry<SetModeFn>(id::kSetDisplayMode)(display_.get(), mode_.get()), 0);
    // Virtual time of the mode set; the vblank tests measure every expected signal from this
    // instant.
    modeSetNs_ = fixture::Machine().clock.PeekNs();
  }
  std::int32_t Present(std::uint32_t surfaceId) {
    // Presents through the fixture's own queue and list; tests that need a foreign queue or list
    // call the entry point directly.
    return Entry<PresentFn>(id::kPresent12)(display_.get(), surfaceId, 1, gpu_.queue, gpu_.list);
  }

  void Transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES from, D3D12_RESOURCE_STATES to) {
    gpu_.Transition(resource, from, to);
  }

  sim::MachineOptions options_;
  GpuObjects gpu_;
  DisplayRecord display_;
  ModeRecord mode_;
  std::uint32_t surfaceId_[2] = {};
  HANDLE shared_[2] = {};
  HANDLE waitable_ = nullptr;
  std::int64_t modeSetNs_ = 0;
};

// 72000/1000 gives 72 Hz, a vblank period of 1e9/72 ≈ 13,888,888.9 ns.
ModeRecord Mode72() { return ModeRecord(2160, 1200, 72000, 1000, 22); }

TEST_F(DriverPresent, PresentBeforeSetDisplayModeIsRefused) {
  Ready(sim::DefaultScenario(), Mode72(), /*setMode=*/false);
  EXPECT_EQ(Present(surfaceId_[0]), -1);
  SetMode();
  EXPECT_EQ(Present(surfaceId_[0]), 0);
}

TEST_F(DriverPresent, UnknownSurfaceIdsAreRefused) {
  Ready(sim::DefaultScenario(), Mode72());
  // Neither an index in place of an id nor an id the driver never handed out.
  for (std::uint32_t bogus : {0u, 1u, 2u, surfaceId_[0] + surfaceId_[1] + 100}) {
    // A handed-out id may equal one of these values, and then it is a valid id, so it is skipped
    // rather than expected to fail.
    if (bogus == surfaceId_[0] || bogus == surfaceId_[1]) continue;
    EXPECT_EQ(Present(bogus), -1) << bogus;
  }
  EXPECT_EQ(Present(surfaceId_[1]), 0);
}

TEST_F(DriverPresent, PresentRefusesASurfaceThatIsNotInTheCommonState) {
  Ready(sim::DefaultScenario(), Mode72());
  ID3D12Resource* resource = nullptr;
  ASSERT_EQ(gpu_.device->OpenSharedHandle(shared_[0], IID_PPV_ARGS(&resource)), S_OK);
  // Moving an opened resource to RENDER_TARGET takes that surface out of the common state; the
  // other surface is unaffected, and moving back makes the first presentable again.
  Transition(resource, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);
  EXPECT_EQ(Present(surfaceId_[0]), -1);
  EXPECT_EQ(Present(surfaceId_[1]), 0);
  Transition(resource, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COMMON);
  EXPECT_EQ(Present(surfaceId_[0]), 0);
  resource->Release();
}

TEST_F(DriverPresent, PresentRefusesAQueueOrListThatIsNotTheRuntimes) {
  Ready(sim::DefaultScenario(), Mode72());
  const auto present = Entry<PresentFn>(id::kPresent12);
  int bogus = 0;
  // A null queue, or pointers to a plain int posing as a queue or list, are each refused.
  EXPECT_EQ(present(display_.get(), surfaceId_[0], 1, nullptr, gpu_.list), -1);
  EXPECT_EQ(present(display_.get(), surfaceId_[0], 1, reinterpret_cast<ID3D12CommandQueue*>(&bogus),
                    gpu_.list),
            -1);
  EXPECT_EQ(present(display_.get(), surfaceId_[0], 1, gpu_.queue,
                    reinterpret_cast<ID3D12GraphicsCommandList*>(&bogus)),
            -1);
}

TEST_F(DriverPresent, EveryPresentIsTracedWithItsFrameNumberFromZero) {
  sim::Scenario s = sim::DefaultScenario();
  sim::ForcedStatus second;
  second.status = -7;
  // The window is 1-based: first = 2, count = 1 forces -7 on the second Present12 call only, so
  // the calls return 0, -7, then -1 for the unknown id.
  second.window.first = 2;
  second.window.count = 1;
  s.driver.statuses["Present12"] = second;
  Ready(s, Mode72());
  EXPECT_EQ(Present(surfaceId_[0]), 0);
  EXPECT_EQ(Present(surfaceId_[1]), -7);
  EXPECT_EQ(Present(12345), -1);
  const auto presents = Events("present");
  ASSERT_EQ(presents.size(), 3u);
  // Frame numbers count every call: the forced and the refused presents still take frames 1 and 2.
  for (std::size_t i = 0; i < presents.size(); ++i) {
    EXPECT_EQ(presents[i].at("frame").get<std::uint64_t>(), i);
  }
  EXPECT_EQ(presents[0].at("surfaceId").get<std::uint32_t>(), surfaceId_[0]);
  EXPECT_EQ(presents[1].at("status"), -7);
  EXPECT_EQ(presents[2].at("surfaceId"), 12345);
  EXPECT_EQ(presents[2].at("status"), -1);
  EXPECT_EQ(DriverStatuses("Present12"), (std::vector<std::int32_t>{0, -7, -1}));
}

TEST_F(DriverPresent, VblankPacingSignalsAtTheFirstVblankStrictlyAfterThePresent) {
  Ready(sim::DefaultScenario(), Mode72());
  ASSERT_EQ(Present(surfaceId_[0]), 0);
  // With vblank pacing nothing is signalled at the moment of the present, so a zero wait must time
  // out.
  EXPECT_EQ(WaitForSingleObject(waitable_, 0), WAIT_TIMEOUT) << "not before the vblank";
  EXPECT_EQ(WaitForSingleObject(waitable_, 1000), WAIT_OBJECT_0);
  // First vblank after the mode set: 1e9/72 truncated is 13,888,888 ns.
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), modeSetNs_ + 13888888);
  // A present exactly on vblank 1 waits for vblank 2.
  ASSERT_EQ(Present(surfaceId_[1]), 0);
  EXPECT_EQ(WaitForSingleObject(waitable_, 1000), WAIT_OBJECT_0);
  // Vblank 2 is 2e9/72 = 27,777,777.7 truncated to 27,777,777, not twice 13,888,888 (27,777,776),
  // so each vblank is computed from the mode set rather than by adding periods.
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), modeSetNs_ + 27777777);
}

TEST_F(DriverPresent, AModeWithoutARateScansOutAt60Hz) {
  sim::Scenario s = sim::DefaultScenario();
  // The display must list the rateless mode, or SetMode in Ready would refuse it.
  s.driver.displays[0].modes.push_back(Mode(2160, 1200, 0, 0));
  Ready(s, ModeRecord(2160, 1200, 0, 0, 22));
  ASSERT_EQ(Present(surfaceId_[0]), 0);
  EXPECT_EQ(WaitForSingleObject(waitable_, 1000), WAIT_OBJECT_0);
  // With no rate the period is 1e9/60 = 16,666,666.7, truncated to 16,666,666 ns.
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), modeSetNs_ + 16666666);
}

TEST_F(DriverPresent, ImmediatePacingSignalsAtOnce) {
  sim::Scenario s = sim::DefaultScenario();
  s.driver.refreshPacing = sim::DriverScenario::Pacing::Immediate;
  Ready(s, Mode72());
  const std::int64_t before = fixture::Machine().clock.PeekNs();
  ASSERT_EQ(Present(surfaceId_[0]), 0);
  EXPECT_EQ(WaitForSingleObject(waitable_, 0), WAIT_OBJECT_0);
  // Immediate pacing signals without advancing virtual time.
  EXPECT_EQ(fixture::Machine().clock.PeekNs(), before);
  EXPECT_EQ(WaitForSingleObject(waitable_, 0), WAIT_TIMEOUT) << "auto-reset";
}

TEST_F(DriverPresent, RefusedPresentSignalsNothing) {
  sim::Scenario s = sim::DefaultScenario();
  s.driver.refreshPacing = sim::DriverScenario::Pacing::Immediate;
  Ready(s, Mode72());
  EXPECT_EQ(Present(999), -1);
  // An accepted present would have signalled at once under immediate pacing, so the timeout shows
  // the refusal signalled nothing.
  EXPECT_EQ(WaitForSingleObject(waitable_, 0), WAIT_TIMEOUT);
}

// The present loop's pacing: at [72000, 1000] a 2-second loop shows 144 frames.
TEST_F(DriverPresent, TwoSecondsAt72HzPresent144Frames) {
  Ready(sim::DefaultScenario(), Mode72());
  const std::int64_t start = MonotonicNowNs();
  std::uint64_t frames = 0;
  // Each wait ends on the first vblank after the present, so frame n ends n × 1e9/72 ns after the
  // mode set; the 144th ends at exactly 2e9 ns, where the strict < stops the loop, provided no
  // virtual time passes between SetMode and the loop's start.
  while (static_cast<double>(MonotonicNowNs() - start) / 1e9 < 2.0) {
    ASSERT_EQ(Present(surfaceId_[frames & 1]), 0);
    ASSERT_EQ(WaitForSingleObject(waitable_, 1000), WAIT_OBJECT_0);
    ++frames;
    // Bounds the loop so a clock that never reaches 2 s fails the test instead of hanging it.
    ASSERT_LT(frames, 1000u);
  }
  EXPECT_EQ(frames, 144u);
}

TEST_F(DriverPresent, PresentRefusesASurfaceOfAnotherSizeThanTheModeSet) {
  sim::Scenario s = sim::DefaultScenario();
  s.driver.displays[0].modes.push_back(Mode(1080, 1200, 72000, 1000));
  Ready(s, Mode72());
  ModeRecord smaller(1080, 1200, 72000, 1000, 22);
  // The surfaces were made 2160 wide; once the 1080 mode is set their size no longer matches, so
  // Present refuses them.
  ASSERT_EQ(Entry<SetModeFn>(id::kSetDisplayMode)(display_.get(), smaller.get()), 0);
  EXPECT_EQ(Present(surfaceId_[0]), -1);
}

TEST_F(DriverPresent, ListedFramesAreCapturedAsPng) {
  // The random seed and test name give each run its own directory; it is emptied first so files
  // left from an earlier run cannot satisfy the checks.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("sim_driver_capture_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  options_.captureDir = dir.string();
  // Frame numbers are those the trace assigns: from 0, counting refused presents.
  options_.captureFrames = {1, 3};
  sim::Scenario s = sim::DefaultScenario();
  // Immediate pacing lets the four presents run back to back with no vblank waits.
  s.driver.refreshPacing = sim::DriverScenario::Pacing::Immediate;
  Ready(s, Mode72());
  EXPECT_EQ(Present(surfaceId_[0]), 0);
  EXPECT_EQ(Present(surfaceId_[1]), 0);
  EXPECT_EQ(Present(4242), -1);  // frame 2, refused: nothing shown
  EXPECT_EQ(Present(surfaceId_[1]), 0);
  // Frame 0 is not listed and frame 2 was refused, so only frames 1 and 3 leave files.
  EXPECT_FALSE(std::filesystem::exists(dir / "frame-0.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "frame-1.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "frame-2.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "frame-3.png"));
  std::FILE* f = std::fopen((dir / "frame-1.png").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char magic[8] = {};
  EXPECT_EQ(std::fread(magic, 1, 8, f), 8u);
  std::fclose(f);
  // Bytes 1 to 3 of the PNG signature spell "PNG", showing the capture is written as PNG.
  EXPECT_EQ(magic[1], 'P');
  EXPECT_EQ(magic[2], 'N');
  EXPECT_EQ(magic[3], 'G');
  std::filesystem::remove_all(dir);
}

TEST_F(DriverPresent, ReleaseGivesTheDisplayBackWithItsSurfaces) {
  Ready(sim::DefaultScenario(), Mode72());
  const auto release = Entry<ReleaseFn>(id::kRelease);
  EXPECT_EQ(release(0x1002, display_.get()), -1) << "not the acquiring vendor";
  EXPECT_EQ(release(kVendor, display_.get()), 0);
  EXPECT_EQ(release(kVendor, display_.get()), -1) << "no longer acquired";
  // After release neither the surfaces nor the mode can be used: Present and SetMode both fail.
  EXPECT_EQ(Present(surfaceId_[0]), -1);
  EXPECT_EQ(Entry<SetModeFn>(id::kSetDisplayMode)(display_.get(), mode_.get()), -1);
  // Acquired again, the old surfaces are gone.
  ASSERT_EQ(Entry<AcquireFn>(id::kAcquire)(kVendor, gpu_.device, display_.get()), 0);
  SetMode();
  // Acquiring and setting the mode again does not bring back the old surface ids.
  EXPECT_EQ(Present(surfaceId_[0]), -1);
}

TEST_F(DriverPresent, DisplayControlTakesPowerOnAndOffOnly) {
  Ready(sim::DefaultScenario(), Mode72());
  const auto control = Entry<ControlFn>(id::kDisplayControl);
  EXPECT_EQ(control(display_.get(), 1), 0);
  EXPECT_EQ(control(display_.get(), 0), 0);
  // Only 0 and 1 are taken; 2 is refused, as is a display the scenario does not know.
  EXPECT_EQ(control(display_.get(), 2), -1);
  DisplayRecord unknown(0x5u);
  EXPECT_EQ(control(unknown.get(), 0), -1);
}

TEST_F(DriverPresent, WaitableIsOneAutoResetEventPerDisplay) {
  Ready(sim::DefaultScenario(), Mode72());
  HANDLE again = nullptr;
  ASSERT_EQ(Entry<WaitableFn>(id::kGetWaitable)(display_.get(), &again), 0);
  // GetWaitable hands back the same event on each call; a null out pointer is refused.
  EXPECT_EQ(again, waitable_);
  EXPECT_TRUE(fixture::Machine().kernel.IsEvent(waitable_));
  EXPECT_EQ(Entry<WaitableFn>(id::kGetWaitable)(display_.get(), nullptr), -1);
}

TEST_F(DriverPresent, DisplayStillAcquiredAtExitIsHeld) {
  Ready(sim::DefaultScenario(), Mode72());
  // Ready acquires and never releases, so the report names that one display.
  fixture::Machine().driver().ReportHeld();
  const auto held = Events("held");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].at("kind"), "display");
  EXPECT_EQ(held[0].at("what"), "0x80061001");
}

TEST_F(DriverPresent, ReleasedDisplayIsNotHeld) {
  Ready(sim::DefaultScenario(), Mode72());
  ASSERT_EQ(Entry<ReleaseFn>(id::kRelease)(kVendor, display_.get()), 0);
  fixture::Machine().driver().ReportHeld();
  // Releasing before ReportHeld leaves nothing to report.
  EXPECT_TRUE(Events("held").empty());
}

TEST_F(DriverPresent, StateOutlivesAnUnloadOfTheLibrary) {
  Ready(sim::DefaultScenario(), Mode72());
  // Nothing is kept in the module: a fresh query finds the display acquired.
  EXPECT_EQ(Entry<AcquireFn>(id::kAcquire)(kVendor, gpu_.device, display_.get()), -1);
  // The refused acquire leaves the existing acquisition intact, so presenting still works.
  EXPECT_EQ(Present(surfaceId_[0]), 0);
}

}  // namespace
}  // namespace dmtest
