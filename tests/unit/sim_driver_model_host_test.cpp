// The driver model on a host other than the simulator's, as the Windows test
// driver hosts it: a host that cannot see resource states, trusts every
// pointer, and records what the model asks of it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "drivermodel/driver_model.h"

namespace {

using sim::driver::Answer;
using sim::driver::DriverModel;
using sim::driver::HostObject;

class FakeHost final : public sim::driver::DriverHost {
 public:
  FakeHost() : DriverHost(tracing) {}

  bool tracing = false;
  Answer common = Answer::Unknown;
  std::vector<std::string> events;
  int surface = 0;  // its address is the shared handle handed out
  int waitable = 0;
  std::vector<std::int64_t> signals;

  void BeforeCall() override {}
  void AfterPresent(std::uint64_t) override {}
  std::int64_t NowNs() override { return 1'000'000'000; }
  bool IsDevice(HostObject) override { return true; }
  bool IsQueue(HostObject) override { return true; }
  bool IsCommandList(HostObject) override { return true; }
  HostObject MakeAdapter() override { return nullptr; }
  HostObject MakeSurface(HostObject, std::uint32_t, std::uint32_t, std::uint32_t) override {
    return &surface;
  }
  Answer SurfaceIsCommon(HostObject) override { return common; }
  HostObject MakePresentWaitable() override { return &waitable; }
  void SignalWaitable(HostObject) override { signals.push_back(-1); }
  void SignalWaitableAt(HostObject, std::int64_t tNs) override { signals.push_back(tNs); }
  std::int64_t QueueWorkEndsNs(HostObject) override { return 0; }
  void CaptureFrame(std::uint64_t, HostObject, HostObject) override {}
  void Trace(const sim::driver::TraceEvent& event) override { events.emplace_back(event.name); }
  void SurfaceReleased(HostObject shared) override { released.push_back(shared); }
  std::uint32_t FirstSurfaceId() const override { return 1; }

  std::vector<HostObject> released;
};

struct Records {
  std::array<unsigned char, 16> display{};
  std::array<unsigned char, 48> mode{};
  Records() {
    const std::uint32_t words[] = {0x00020030u, 2160, 1200, 90000, 1000, 22};
    std::memcpy(mode.data(), words, sizeof words);
    const std::uint32_t id = 0x80061001u;
    std::memcpy(display.data(), &id, sizeof id);
  }
};

// One display of the default machine, acquired, a surface made and its mode set.
std::uint32_t Ready(DriverModel& model, Records& r) {
  int device = 0;
  EXPECT_EQ(model.Initialize(), 0);
  EXPECT_EQ(model.EnableDirectMode(9993, 0), 0);
  EXPECT_EQ(model.AcquireDirectModeDisplay(9993, &device, r.display.data()), 0);
  std::uint32_t surfaceId = 0;
  HostObject shared = nullptr;
  EXPECT_EQ(model.CreateSurface(r.display.data(), r.mode.data(), &surfaceId, &shared), 0);
  EXPECT_EQ(model.SetDisplayMode(r.display.data(), r.mode.data()), 0);
  HostObject waitable = nullptr;
  EXPECT_EQ(model.GetPresentWaitableObject(r.display.data(), &waitable), 0);
  return surfaceId;
}

sim::DriverScenario DefaultDriver() {
  sim::DriverScenario scenario;
  sim::DisplaySpec display;
  sim::ModeSpec mode;
  mode.width = 2160;
  mode.height = 1200;
  mode.refreshNumerator = 90000;
  mode.refreshDenominator = 1000;
  mode.format = 22;
  display.modes.push_back(mode);
  scenario.displays.push_back(display);
  return scenario;
}

TEST(DriverModelHost, CommonStateRefusalFollowsTheHostsAnswer) {
  const struct {
    Answer answer;
    std::int32_t status;
    const char* why;
  } rows[] = {
      {Answer::Yes, 0, "a surface in COMMON is scanned out"},
      {Answer::No, -1, "one in another state is refused"},
      {Answer::Unknown, 0, "a host that cannot see states gets no refusal for it"},
  };
  for (const auto& row : rows) {
    FakeHost host;
    host.common = row.answer;
    DriverModel model(DefaultDriver(), host);
    Records r;
    int queue = 0;
    const std::uint32_t surfaceId = Ready(model, r);
    EXPECT_EQ(model.Present12(r.display.data(), surfaceId, 0, &queue, nullptr), row.status)
        << row.why;
    // A frame that is scanned out signals the waitable at its vblank: 1 s + 1/90 s.
    const std::vector<std::int64_t> expected =
        row.status == 0 ? std::vector<std::int64_t>{1'011'111'111} : std::vector<std::int64_t>{};
    EXPECT_EQ(host.signals, expected) << row.why;
  }
}

TEST(DriverModelHost, EventsAreBuiltOnlyWhileTheHostTraces) {
  FakeHost host;
  DriverModel model(DefaultDriver(), host);
  Records r;
  int queue = 0;
  const std::uint32_t surfaceId = Ready(model, r);
  EXPECT_EQ(model.Present12(r.display.data(), surfaceId, 0, &queue, nullptr), 0);
  EXPECT_TRUE(host.events.empty());
  host.tracing = true;
  EXPECT_EQ(model.Present12(r.display.data(), surfaceId, 0, &queue, nullptr), 0);
  EXPECT_EQ(host.events, (std::vector<std::string>{"present", "driver"}));
}

// A host that holds its surfaces learns when the model drops them: on the
// release of their display, and only then. Its surface IDs start where it says.
TEST(DriverModelHost, ReleaseHandsTheDisplaysSurfacesBack) {
  FakeHost host;
  DriverModel model(DefaultDriver(), host);
  Records r;
  EXPECT_EQ(Ready(model, r), 1u);
  EXPECT_TRUE(host.released.empty());
  EXPECT_EQ(model.ReleaseDirectModeDisplay(1234, r.display.data()), -1);
  EXPECT_TRUE(host.released.empty()) << "a refused release keeps the surfaces";
  EXPECT_EQ(model.ReleaseDirectModeDisplay(9993, r.display.data()), 0);
  EXPECT_EQ(host.released, (std::vector<HostObject>{&host.surface}));
  EXPECT_TRUE(model.Surfaces().empty());
}

}  // namespace
