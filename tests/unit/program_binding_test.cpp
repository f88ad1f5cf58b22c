// Binding and dispatch of the driver's API library on the simulated machine.
// Every test runs in its own process: the binding is process-wide.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/machine_fixture.h"
#include "driver/binding.h"
#include "driver/entries.h"

namespace {

using fixture::Events;

// Collects the "op" field of each "driver" trace event in order, so a test sees which calls the
// simulated driver actually received and in what sequence.
std::vector<std::string> DriverOps() {
  std::vector<std::string> ops;
  for (const auto& e : Events("driver")) ops.push_back(e["op"].get<std::string>());
  return ops;
}

// Counts load events for nvapi64.dll; adding the comparison adds 1 per match. This shows whether a
// call reloaded the library or reused the binding.
size_t DriverLibraryLoads() {
  size_t n = 0;
  for (const auto& l : fixture::Loads()) n += l.name == "nvapi64.dll";
  return n;
}

// A missing library is not remembered as failed: each of the three calls returns -2 and makes its
// own load attempt, and no hook is ever called.
TEST(Binding, AbsentLibraryIsTriedAgainOnEveryCall) {
  fixture::Install(R"({"driver": {"library": "absent"}})");
  EXPECT_EQ(NvAPI_Initialize(), -2);
  EXPECT_EQ(NvAPI_Initialize(), -2);
  EXPECT_EQ(EnableDirectMode(VENDOR_ID, 0), -2);
  EXPECT_EQ(DriverLibraryLoads(), 3u);
  EXPECT_TRUE(Events("hook").empty());
}

// A library without the query export gives -1. The binding frees that one load and clears its
// module, so the next call starts from scratch.
TEST(Binding, MissingExportFreesTheLibrary) {
  fixture::Install(R"({"driver": {"library": "noQueryInterface"}})");
  EXPECT_EQ(NvAPI_Initialize(), -1);
  ASSERT_EQ(Events("FreeLibrary").size(), 1u);
  EXPECT_EQ(Events("FreeLibrary")[0]["module"], "nvapi64.dll");
  EXPECT_EQ(driverBinding.module, nullptr);
}

// Without the entry that initialising asks for, the library is freed again and the driver receives
// no call at all.
TEST(Binding, MissingInitialiseEntryFreesTheLibrary) {
  fixture::Install(R"({"driver": {"missingFunctionIds": ["0x0150E828"]}})");
  EXPECT_EQ(NvAPI_Initialize(), -1);
  EXPECT_EQ(Events("FreeLibrary").size(), 1u);
  EXPECT_TRUE(DriverOps().empty());
}

// The driver's own failure status (5, on the first initialise only) is passed back unchanged and
// the library is freed. The next operation then loads the library a second time and initialises
// before running.
TEST(Binding, FailedInitialiseIsRetriedByTheNextCall) {
  fixture::Install(R"({"driver": {"initializeStatus": {"status": 5, "first": 1, "count": 1}}})");
  EXPECT_EQ(NvAPI_Initialize(), 5);
  EXPECT_EQ(Events("FreeLibrary").size(), 1u);
  // No hook is asked for after a failed initialise.
  for (const auto& q : Events("nvapi_QueryInterface")) EXPECT_EQ(q["id"], "0x0150E828");
  EXPECT_EQ(EnableDirectMode(VENDOR_ID, 0), 0);
  EXPECT_EQ(DriverOps(),
            (std::vector<std::string>{"Initialize", "Initialize", "EnableDirectMode"}));
  EXPECT_EQ(DriverLibraryLoads(), 2u);
}

// Once bound, NvAPI_Initialize returns 0 without adding a single trace event: no load, no query,
// no driver call.
TEST(Binding, SecondInitializeDoesNotCallTheDriver) {
  fixture::Install("{}");
  EXPECT_EQ(NvAPI_Initialize(), 0);
  const size_t events = fixture::Machine().trace.Events().size();
  EXPECT_EQ(NvAPI_Initialize(), 0);
  EXPECT_EQ(fixture::Machine().trace.Events().size(), events);
}

// An operation called first binds and initialises by itself. The later NvAPI_Initialize then finds
// the binding done and does not call the driver's Initialize a second time.
TEST(Binding, OperationBeforeInitializeLoadsTheLibraryItself) {
  fixture::Install("{}");
  EXPECT_EQ(EnableDirectMode(VENDOR_ID, 0), 0);
  EXPECT_EQ(NvAPI_Initialize(), 0);
  EXPECT_EQ(DriverOps(), (std::vector<std::string>{"Initialize", "EnableDirectMode"}));
}

// Binding leaves every cache slot empty. Entries are fetched lazily, so after one EnableDirectMode
// only that operation's slot is filled.
TEST(Binding, BindEmptiesTheEntryCache) {
  fixture::Install("{}");
  ASSERT_EQ(NvAPI_Initialize(), 0);
  for (int i = 0; i < kDriverEntryCacheSlots; ++i) ASSERT_EQ(DriverEntryCacheSlot(i), nullptr) << i;
  EXPECT_EQ(EnableDirectMode(VENDOR_ID, 0), 0);
  const int slot = DriverEntrySlotFor(driver_ids::kEnableDirectMode);
  for (int i = 0; i < kDriverEntryCacheSlots; ++i) {
    EXPECT_EQ(DriverEntryCacheSlot(i) != nullptr, i == slot) << i;
  }
}

// A pure mapping check with no machine installed. Each of the twelve operation ids must get a slot
// in [0, kDriverEntryCacheSlots) that no other id shares.
TEST(Dispatch, EveryOperationOwnsItsOwnSlot) {
  const std::uint32_t ids[] = {driver_ids::kEnableDirectMode,
                               driver_ids::kEnumerateDirectModeDisplays,
                               driver_ids::kDirectModeGetDisplayModes,
                               driver_ids::kGetPhysicalGpuFromDisplayId,
                               driver_ids::kGetIDXGIAdapter,
                               driver_ids::kAcquireDirectModeDisplay,
                               driver_ids::kCreateSurface,
                               driver_ids::kSetDisplayMode,
                               driver_ids::kDisplayControl,
                               driver_ids::kGetPresentWaitableObject,
                               driver_ids::kPresent12,
                               driver_ids::kReleaseDirectModeDisplay};
  std::vector<int> seen;
  for (std::uint32_t id : ids) {
    const int slot = DriverEntrySlotFor(id);
    ASSERT_GE(slot, 0);
    ASSERT_LT(slot, kDriverEntryCacheSlots);
    for (int other : seen) EXPECT_NE(other, slot);
    seen.push_back(slot);
  }
  // Initialise has no slot (-1): it is reached only while binding, never through the cache.
  EXPECT_EQ(DriverEntrySlotFor(driver_ids::kInitialize), -1);
}

// The first call queries its entry once; the second reuses the cached pointer, so the query count
// stays at asked + 1.
TEST(Dispatch, SecondCallUsesTheCachedEntry) {
  fixture::Install("{}");
  ASSERT_EQ(NvAPI_Initialize(), 0);
  const size_t asked = Events("nvapi_QueryInterface").size();
  EXPECT_EQ(EnableDirectMode(VENDOR_ID, 0), 0);
  EXPECT_EQ(Events("nvapi_QueryInterface").size(), asked + 1);
  EXPECT_EQ(EnableDirectMode(VENDOR_ID, 0), 0);
  EXPECT_EQ(Events("nvapi_QueryInterface").size(), asked + 1);
}

// A missing operation entry is not cached as missing. Each call queries again and returns -3
// without calling any hook, and other operations still work.
TEST(Dispatch, MissingEntryIsAskedForAgainEachCall) {
  fixture::Install(R"({"driver": {"missingFunctionIds": ["0x1AC2B1E7"]}})");
  ASSERT_EQ(NvAPI_Initialize(), 0);
  const size_t asked = Events("nvapi_QueryInterface").size();
  const size_t hooks = Events("hook").size();
  EXPECT_EQ(EnableDirectMode(VENDOR_ID, 0), -3);
  EXPECT_EQ(EnableDirectMode(VENDOR_ID, 0), -3);
  EXPECT_EQ(Events("nvapi_QueryInterface").size(), asked + 2);
  EXPECT_EQ(Events("hook").size(), hooks);  // no hook around a missing entry
  std::uint32_t count = 0;
  EXPECT_EQ(NvAPI_DISP_EnumerateDirectModeDisplays(VENDOR_ID, &count, nullptr, 1), 0);
}

// Keeping only hook and driver events after the call gives exactly enter, driver, leave. Both
// hooks carry the same nonzero context and the id, and the leave hook also receives the driver's
// status.
TEST(Dispatch, HooksWrapTheEntryAndPassTheContext) {
  fixture::Install("{}");
  ASSERT_EQ(NvAPI_Initialize(), 0);
  const size_t from = fixture::Machine().trace.Events().size();
  EXPECT_EQ(EnableDirectMode(VENDOR_ID, 0), 0);
  std::vector<nlohmann::json> calls;
  for (size_t i = from; i < fixture::Machine().trace.Events().size(); ++i) {
    const auto& e = fixture::Machine().trace.Events()[i];
    if (e["call"] == "hook" || e["call"] == "driver") calls.push_back(e);
  }
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["which"], "enter");
  EXPECT_EQ(calls[0]["id"], "0x1AC2B1E7");
  EXPECT_EQ(calls[1]["call"], "driver");
  EXPECT_EQ(calls[2]["which"], "leave");
  EXPECT_EQ(calls[2]["id"], "0x1AC2B1E7");
  EXPECT_NE(calls[0]["context"], 0);
  EXPECT_EQ(calls[2]["context"], calls[0]["context"]);
  EXPECT_EQ(calls[2]["status"], 0);
}

class OneHook : public ::testing::TestWithParam<const char*> {};

// Hooks bind only as a pair. With just one of them, or neither, both pointers stay null and the
// call goes straight to the driver.
TEST_P(OneHook, HalfAPairBindsNoHook) {
  fixture::Install(std::string(R"({"driver": {"hooks": ")") + GetParam() + "\"}}");
  ASSERT_EQ(NvAPI_Initialize(), 0);
  EXPECT_EQ(EnableDirectMode(VENDOR_ID, 0), 0);
  EXPECT_TRUE(Events("hook").empty());
  EXPECT_EQ(driverBinding.enterHook, nullptr);
  EXPECT_EQ(driverBinding.leaveHook, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Hooks, OneHook, ::testing::Values("enter", "leave", "none"));

// Driver statuses, including negative ones, reach the caller unaltered. DisplayControl needs only
// a display record whose id is set.
TEST(Dispatch, StatusesComeBackUnchanged) {
  fixture::Install(R"({"driver": {"statuses": {"EnableDirectMode": -208, "DisplayControl": 7}}})");
  EXPECT_EQ(EnableDirectMode(VENDOR_ID, 0), -208);
  DirectModeDisplay display = {};
  display.displayId = 0x80061001u;
  EXPECT_EQ(DisplayControl(&display, 0), 7);
}

}  // namespace
