// The scenario: defaults, every value form, the refusals with their key paths,
// and printing that reads back to the same machine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "scenario/scenario.h"
#include "scenario/scenario_keys.h"

namespace {

// Parses text that must be accepted, printing the error on failure. On a refusal the returned
// scenario is still the default-constructed one.
sim::Scenario Parse(const std::string& text) {
  sim::Scenario scenario;
  std::string error;
  EXPECT_TRUE(sim::ParseScenario(text, &scenario, &error)) << error;
  return scenario;
}

// Parses text that must be refused and returns the error message; the text is printed if it was
// accepted instead.
std::string Refusal(const std::string& text) {
  sim::Scenario scenario;
  std::string error;
  EXPECT_FALSE(sim::ParseScenario(text, &scenario, &error)) << text;
  return error;
}

// Looks up a file entry by its exact key string, returning null when absent. The tests use this to
// see which spelling of a path the scenario kept.
const sim::LibraryFile* File(const sim::Scenario& scenario, const std::string& path) {
  auto it = scenario.windows.files.find(path);
  return it == scenario.windows.files.end() ? nullptr : &it->second;
}

// Encodes each UTF-16 unit low byte first. For example u"7" (0x0037) gives {0x37, 0x00}, and a
// terminating zero character adds {0x00, 0x00}.
std::vector<std::uint8_t> Utf16Bytes(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

TEST(SimCoreScenario, DefaultsAreTheTablesOfTheMachine) {
  const sim::Scenario s = sim::DefaultScenario();
  EXPECT_EQ(s.windows.versionQueryBuild, 9200u);
  EXPECT_TRUE(s.windows.searchFlagsSupported);
  EXPECT_EQ(s.windows.systemDirectory, "C:\\Windows\\system32");
  EXPECT_EQ(s.windows.imagePath, "C:\\Tools\\dmcheck.exe");
  EXPECT_EQ(s.windows.currentDirectory, "C:\\Users\\tester");
  EXPECT_EQ(s.windows.path, std::vector<std::string>{"C:\\Windows"});
  ASSERT_TRUE(s.windows.currentBuildNumber.has_value());
  EXPECT_EQ(s.windows.currentBuildNumber->type, 1u);
  // The six-unit string includes the zero terminator, so the default value is 12 bytes of type 1.
  EXPECT_EQ(s.windows.currentBuildNumber->bytes, Utf16Bytes(std::u16string(u"19045\0", 6)));
  // Exactly the twelve libraries below, all present, keyed under the default system directory.
  EXPECT_EQ(s.windows.files.size(), 12u);
  for (const char* name : {"msasn1.dll", "cryptnet.dll", "drvstore.dll", "devobj.dll", "wldp.dll",
                           "cryptbase.dll", "advapi32.dll", "kernel32.dll", "d3d12.dll",
                           "nvapi64.dll", "ole32.dll", "windowscodecs.dll"}) {
    const sim::LibraryFile* file = File(s, std::string("C:\\Windows\\system32\\") + name);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(file->kind, sim::LibraryFile::Kind::Present) << name;
  }
  ASSERT_EQ(s.driver.displays.size(), 1u);
  const sim::DisplaySpec& display = s.driver.displays[0];
  EXPECT_EQ(display.displayId, 0x80061001u);
  EXPECT_TRUE(display.enabled);
  EXPECT_EQ(display.surfaceFormat, 90u);
  ASSERT_EQ(display.modes.size(), 3u);
  // Each mode's refresh is the numerator over 1000; for example 90000 / 1000 gives 90.
  const std::uint32_t refresh[] = {90000, 120000, 72000};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(display.modes[i].width, 2160u);
    EXPECT_EQ(display.modes[i].height, 1200u);
    EXPECT_EQ(display.modes[i].refreshNumerator, refresh[i]);
    EXPECT_EQ(display.modes[i].refreshDenominator, 1000u);
    EXPECT_EQ(display.modes[i].format, 22u);
  }
  EXPECT_EQ(s.driver.vendors, std::vector<std::uint32_t>{9993});
  EXPECT_EQ(s.gpu.submitCostUs, 300u);
  EXPECT_EQ(s.gpu.deviceRemovedAfter, 0u);
  // The HRESULT is a signed type; the cast lets it be compared with the unsigned hex literal.
  EXPECT_EQ(static_cast<std::uint32_t>(s.gpu.deviceRemovedReason), 0x887A0006u);
}

// Line and block comments are accepted. Comparing the printed forms checks every field against the
// default at once.
TEST(SimCoreScenario, EmptyObjectWithCommentsIsTheDefaultMachine) {
  const sim::Scenario parsed = Parse("// nothing changed\n{ /* at all */ }\n");
  EXPECT_EQ(sim::ScenarioToJson(parsed), sim::ScenarioToJson(sim::DefaultScenario()));
}

// A file key replaces the default entry that names the same file. Names are matched regardless of
// case, slash direction and "." or ".." steps, and the scenario's own spelling becomes the stored
// key.
TEST(SimCoreScenario, FilesReplaceDefaultsAsTheLoaderComparesPaths) {
  const sim::Scenario s = Parse(R"({"windows": {
      "systemDirectory": "D:\\Win\\System32\\",
      "files": {"d:\\win\\system32\\MSASN1.DLL": "absent",
                "D:/Win/./System32/../System32/devobj.dll": "absent",
                "D:\\Win\\System32\\wldp.dll": {"loadError": 5},
                "C:\\Tools\\nvapi64.dll": "planted"}}})");
  // The default's spelling is gone; only the scenario's upper-case spelling remains.
  EXPECT_EQ(File(s, "D:\\Win\\System32\\msasn1.dll"), nullptr);
  ASSERT_NE(File(s, "d:\\win\\system32\\MSASN1.DLL"), nullptr);
  EXPECT_EQ(File(s, "d:\\win\\system32\\MSASN1.DLL")->kind, sim::LibraryFile::Kind::Absent);
  // Other separators and dots name the same default file, and replace it.
  EXPECT_EQ(File(s, "D:\\Win\\System32\\devobj.dll"), nullptr);
  ASSERT_NE(File(s, "D:/Win/./System32/../System32/devobj.dll"), nullptr);
  ASSERT_NE(File(s, "D:\\Win\\System32\\wldp.dll"), nullptr);
  EXPECT_EQ(File(s, "D:\\Win\\System32\\wldp.dll")->kind, sim::LibraryFile::Kind::LoadError);
  EXPECT_EQ(File(s, "D:\\Win\\System32\\wldp.dll")->loadError, 5u);
  EXPECT_EQ(File(s, "C:\\Tools\\nvapi64.dll")->kind, sim::LibraryFile::Kind::Planted);
  // No doubled separator after a system directory that ends in one.
  ASSERT_NE(File(s, "D:\\Win\\System32\\nvapi64.dll"), nullptr);
  // Moving the system directory moves the default entries too, so nothing stays under the old C:
  // path.
  EXPECT_EQ(File(s, "C:\\Windows\\system32\\nvapi64.dll"), nullptr);
}

// driver.library sets the kind of the default nvapi64.dll entry: "absent" gives Absent and
// "noQueryInterface" gives Present. An entry in files that names the same file takes over instead,
// under its own spelling.
TEST(SimCoreScenario, DriverLibraryDecidesNvapiUnlessFilesNameIt) {
  const std::string path = "C:\\Windows\\system32\\nvapi64.dll";
  EXPECT_EQ(File(Parse(R"({"driver": {"library": "absent"}})"), path)->kind,
            sim::LibraryFile::Kind::Absent);
  EXPECT_EQ(File(Parse(R"({"driver": {"library": "noQueryInterface"}})"), path)->kind,
            sim::LibraryFile::Kind::Present);
  const sim::Scenario named = Parse(
      R"({"driver": {"library": "absent"},
          "windows": {"files": {"C:\\WINDOWS\\system32\\nvapi64.dll": {"loadError": 193}}}})");
  EXPECT_EQ(File(named, path), nullptr);
  EXPECT_EQ(File(named, "C:\\WINDOWS\\system32\\nvapi64.dll")->loadError, 193u);
}

// A plain string becomes type 1 UTF-16 with a terminator, so "" still gives the two terminator
// bytes. Null means no value at all. An object with "data" encodes the string under the given
// type. An object with "bytes" stores the bytes exactly, adding no terminator and keeping odd
// lengths.
TEST(SimCoreScenario, RegistryValueForms) {
  struct Case {
    const char* value;
    bool present;
    std::uint32_t type;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {R"("7601")", true, 1, Utf16Bytes(std::u16string(u"7601\0", 5))},
      {R"("")", true, 1, {0, 0}},
      {"null", false, 0, {}},
      {R"({"type": 2, "data": "19045"})", true, 2, Utf16Bytes(std::u16string(u"19045\0", 6))},
      {R"({"type": 1, "bytes": "310039"})", true, 1, {0x31, 0x00, 0x39}},
      {R"({"type": 4, "bytes": ""})", true, 4, {}},
      {R"("\u00e9")", true, 1, {0xE9, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    const sim::Scenario s =
        Parse(std::string(R"({"windows": {"registry": {"CurrentBuildNumber": )") + c.value + "}}}");
    ASSERT_EQ(s.windows.currentBuildNumber.has_value(), c.present) << c.value;
    if (!c.present) continue;
    EXPECT_EQ(s.windows.currentBuildNumber->type, c.type) << c.value;
    EXPECT_EQ(s.windows.currentBuildNumber->bytes, c.bytes) << c.value;
  }
}

// Values at the limits are accepted. That covers the largest unsigned 32-bit build, INT32_MIN as a
// status, a hex display id of all ones, and hex ids in either case.
TEST(SimCoreScenario, NumbersAndHexAtTheEdgesOfTheirTypes) {
  const sim::Scenario s = Parse(R"({
      "windows": {"versionQueryBuild": 4294967295},
      "driver": {"statuses": {"Present12": -2147483648,
                              "SetDisplayMode": {"status": -208, "first": 3, "count": 2}},
                 "missingFunctionIds": ["0x5ED18DC4", "0xa"],
                 "initializeStatus": {"status": 5, "first": 2},
                 "displays": [{"displayId": "0xFFFFFFFF",
                               "modes": [{"width": 1, "dscMode": -1}]}]},
      "gpu": {"failures": [{"method": "ID3D12Device::CreateFence", "hresult": "0x8007000E",
                            "first": 1, "count": 1}]}})");
  EXPECT_EQ(s.windows.versionQueryBuild, 4294967295u);
  EXPECT_EQ(s.driver.statuses.at("Present12").status, INT32_MIN);
  const sim::ForcedStatus& mode = s.driver.statuses.at("SetDisplayMode");
  EXPECT_EQ(mode.status, -208);
  // first 3 with count 2 covers calls 3 and 4 only.
  EXPECT_FALSE(mode.window.Covers(2));
  EXPECT_TRUE(mode.window.Covers(3));
  EXPECT_TRUE(mode.window.Covers(4));
  EXPECT_FALSE(mode.window.Covers(5));
  // With no count, the window runs on without end from its first call, 2.
  EXPECT_TRUE(s.driver.initializeStatus.window.Covers(1000));
  EXPECT_FALSE(s.driver.initializeStatus.window.Covers(1));
  EXPECT_EQ(s.driver.missingFunctionIds, (std::vector<std::uint32_t>{0x5ED18DC4u, 0xAu}));
  ASSERT_EQ(s.driver.displays.size(), 1u);
  EXPECT_EQ(s.driver.displays[0].displayId, 0xFFFFFFFFu);
  EXPECT_EQ(s.driver.displays[0].surfaceFormat, 90u);
  ASSERT_EQ(s.driver.displays[0].modes.size(), 1u);
  // Fields a mode leaves out read as 0, not as a default mode's values. surfaceFormat, by
  // contrast, falls back to 90 when the display omits it.
  EXPECT_EQ(s.driver.displays[0].modes[0].height, 0u);
  EXPECT_EQ(s.driver.displays[0].modes[0].dscMode, -1);
  ASSERT_EQ(s.gpu.failures.size(), 1u);
  EXPECT_EQ(static_cast<std::uint32_t>(s.gpu.failures[0].hresult), 0x8007000Eu);
}

// A window is {first, count, every}. For example {2, none, 3} covers 2, 5, 8, 11; with count 2 it
// stops after two steps, at 2 and 5. Count limits the number of covered calls, not the span of
// calls.
TEST(SimCoreScenario, CallWindowsCountFromFirstInStepsOfEvery) {
  struct Case {
    sim::CallWindow window;
    std::vector<std::uint64_t> covered;  // among calls 1 to 12
    const char* why;
  };
  const std::vector<Case> cases = {
      {{1, std::nullopt, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "every call"},
      {{3, 2, 1}, {3, 4}, "count calls in a row"},
      {{2, std::nullopt, 3}, {2, 5, 8, 11}, "every without count: without end"},
      {{2, 2, 3}, {2, 5}, "every with count: count of the steps"},
      {{12, 1, 5}, {12}, "the first alone"},
      {{13, std::nullopt, 1}, {}, "not yet"},
  };
  // Collects every call from 1 to 12 that the window covers, in order.
  for (const Case& c : cases) {
    std::vector<std::uint64_t> covered;
    for (std::uint64_t call = 1; call <= 12; ++call) {
      if (c.window.Covers(call)) covered.push_back(call);
    }
    EXPECT_EQ(covered, c.covered) << c.why;
  }
}

// The entries cover calls 1, 3, 5, ...; call 3 alone; and calls 4 onward. Call 2 matches none,
// giving 0. Call 3 matches 300 and 500, summing to 800 with 500 the largest. Call 5 matches 300
// and 7, giving 307. Call 6 matches only 7.
TEST(SimCoreScenario, AmountsOfEntriesOnOneCallAddOrTakeTheLargest) {
  const std::vector<sim::ScheduledAmount> schedule = {
      {{1, std::nullopt, 2}, 300}, {{3, 1, 1}, 500}, {{4, std::nullopt, 1}, 7}};
  EXPECT_EQ(sim::SumOfAmounts(schedule, 1), 300u);
  EXPECT_EQ(sim::SumOfAmounts(schedule, 2), 0u);
  EXPECT_EQ(sim::SumOfAmounts(schedule, 3), 800u);
  EXPECT_EQ(sim::LargestAmount(schedule, 3), 500u);
  EXPECT_EQ(sim::SumOfAmounts(schedule, 5), 307u);
  EXPECT_EQ(sim::LargestAmount(schedule, 6), 7u);
}

// A display object without "modes" gets the three default modes, while an explicit empty list
// means no modes. Likewise an empty displays list means no displays.
TEST(SimCoreScenario, DisplayWithoutModesHasTheDefaultModesAndEmptyListMeansNone) {
  const sim::Scenario one = Parse(R"({"driver": {"displays": [{"enabled": false}]}})");
  ASSERT_EQ(one.driver.displays.size(), 1u);
  EXPECT_FALSE(one.driver.displays[0].enabled);
  EXPECT_EQ(one.driver.displays[0].modes.size(), 3u);
  EXPECT_TRUE(Parse(R"({"driver": {"displays": []}})").driver.displays.empty());
  EXPECT_TRUE(
      Parse(R"({"driver": {"displays": [{"modes": []}]}})").driver.displays[0].modes.empty());
}

// Each refusal is "key path: reason". Array elements are written as [i] and the root as (root), so
// the message points at the offending spot in the scenario.
TEST(SimCoreScenario, RefusalsNameTheKeyPath) {
  struct Case {
    const char* text;
    const char* expected;  // the whole message, or its start when it ends in "..."
  };
  // Notable distinctions among these cases. 9200.0 is refused for being written with a fraction,
  // not for its value. 1e12 is out of range for the type, while 1e400 is beyond what the JSON
  // library holds. Duplicate keys are caught before their values are read. Control characters in
  // keys are escaped so the message stays on one line.
  const std::vector<Case> cases = {
      {"{", "(root): invalid JSON: ..."},
      {"[]", "(root): expected an object, got an array"},
      {R"({"windowz": {}})", "windowz: unknown key"},
      {R"({"windows": []})", "windows: expected an object, got an array"},
      {R"({"windows": {"versionQueryBuild": -1}})", "windows.versionQueryBuild: out of range ..."},
      {R"({"windows": {"versionQueryBuild": 4294967296}})",
       "windows.versionQueryBuild: out of range ..."},
      {R"({"windows": {"versionQueryBuild": 1e12}})",
       "windows.versionQueryBuild: out of range ..."},
      {R"({"windows": {"versionQueryBuild": 9200.0}})",
       "windows.versionQueryBuild: expected an unsigned 32-bit integer written without a fraction "
       "or exponent"},
      {R"({"windows": {"versionQueryBuild": 9200.5}})",
       "windows.versionQueryBuild: expected an unsigned 32-bit integer, got ..."},
      {R"({"windows": {"versionQueryBuild": "9200"}})",
       "windows.versionQueryBuild: expected an unsigned 32-bit integer, got ..."},
      {R"({"windows": {"searchFlagsSupported": 1}})",
       "windows.searchFlagsSupported: expected a boolean, got a number"},
      {R"({"windows": {"systemDirectory": ""}})", "windows.systemDirectory: must not be empty"},
      {R"({"windows": {"path": ["C:\\bin", 3]}})",
       "windows.path[1]: expected a string, got a number"},
      {R"({"windows": {"registry": {"keyPresent": true, "other": 1}}})",
       "windows.registry.other: unknown key"},
      {R"({"windows": {"registry": {"CurrentBuildNumber": 19045}}})",
       "windows.registry.CurrentBuildNumber: expected a string, null or an object, got a number"},
      {R"({"windows": {"registry": {"CurrentBuildNumber": {"type": 1}}}})",
       "windows.registry.CurrentBuildNumber: expected exactly one of ..."},
      {R"({"windows": {"registry": {"CurrentBuildNumber": {"data": "1"}}}})",
       "windows.registry.CurrentBuildNumber.type: missing"},
      {R"({"windows": {"registry": {"CurrentBuildNumber": {"type": 1, "bytes": "ABC"}}}})",
       "windows.registry.CurrentBuildNumber.bytes: expected pairs of hex digits"},
      {R"({"windows": {"registry": {"CurrentBuildNumber": {"type": 1, "bytes": "0G"}}}})",
       "windows.registry.CurrentBuildNumber.bytes: expected pairs of hex digits"},
      {R"({"windows": {"files": {"C:\\x.dll": "gone"}}})",
       "windows.files.C:\\x.dll: expected one of ..."},
      {R"({"windows": {"files": {"x.dll": "present"}}})",
       "windows.files.x.dll: expected a full path ..."},
      {R"({"windows": {"files": {"C:\\x.dll": {"loadError": 0}}}})",
       "windows.files.C:\\x.dll.loadError: ..."},
      {R"({"windows": {"files": {"C:\\A\\x.dll": "present", "c:\\a\\X.DLL": "absent"}}})",
       "windows.files.c:\\a\\X.DLL: names the same file as ..."},
      {R"({"windows": {"files": {"C:\\A\\x.dll": "present", "C:/A/./x.dll": "absent"}}})",
       "windows.files.C:\\A\\x.dll: names the same file as ..."},
      {R"({"windows": {"failures": [{"function": "LocalAlloc", "first": 0}]}})",
       "windows.failures[0].first: calls are counted from 1"},
      {R"({"windows": {"failures": [{"function": "HeapAlloc"}]}})",
       "windows.failures[0].function: unknown function ..."},
      {R"({"windows": {"failures": [{"first": 1}]}})", "windows.failures[0].function: missing"},
      {R"({"windows": {"interrupts": {"first": 1}}})",
       "windows.interrupts: expected an array, got an object"},
      {R"({"windows": {"interrupts": [{"first": 2}, {"first": 0}]}})",
       "windows.interrupts[1].first: calls are counted from 1"},
      {R"({"windows": {"interrupts": [{"first": 1, "count": -1}]}})",
       "windows.interrupts[0].count: out of range ..."},
      {R"({"windows": {"interrupts": [{"first": 1, "function": "Present12"}]}})",
       "windows.interrupts[0].function: unknown key"},
      {R"({"windows": {"interrupts": [3]}})",
       "windows.interrupts[0]: expected an object, got a number"},
      {R"({"windows": {"interrupts": [{"first": 1, "event": "ctrl-z"}]}})",
       "windows.interrupts[0].event: ..."},
      {R"({"driver": {"library": "gone"}})", "driver.library: expected one of ..."},
      {R"({"driver": {"hooks": "some"}})", "driver.hooks: expected one of ..."},
      {R"({"driver": {"initializeStatus": "0"}})",
       "driver.initializeStatus: expected an integer or an object, got a string"},
      {R"({"driver": {"statuses": {"Present": 5}}})",
       "driver.statuses.Present: unknown operation ..."},
      {R"({"driver": {"statuses": {"Present12": 2147483648}}})",
       "driver.statuses.Present12: out of range for a signed 32-bit integer (-2147483648 to "
       "2147483647)"},
      {R"({"driver": {"statuses": {"Present12": {"first": 2}}}})",
       "driver.statuses.Present12.status: missing"},
      {R"({"driver": {"statuses": {"Present12": {"status": 1, "count": -1}}}})",
       "driver.statuses.Present12.count: out of range ..."},
      {R"({"driver": {"missingFunctionIds": ["0xZZ"]}})",
       "driver.missingFunctionIds[0]: expected a hex string ..."},
      {R"({"driver": {"missingFunctionIds": ["5ED18DC4"]}})",
       "driver.missingFunctionIds[0]: expected a hex string ..."},
      {R"({"driver": {"vendors": [9993, -1]}})", "driver.vendors[1]: out of range ..."},
      {R"({"driver": {"displays": [{"displayId": "0x123456789"}]}})",
       "driver.displays[0].displayId: expected a hex string ..."},
      {R"({"driver": {"displays": [{"displayId": 2147483649}]}})",
       "driver.displays[0].displayId: expected a hex string ..."},
      {R"({"driver": {"displays": [{"modes": [{}, {"width": -5}]}]}})",
       "driver.displays[0].modes[1].width: out of range ..."},
      {R"({"driver": {"displays": [{}, {"modes": [{"refresh": [60]}]}]}})",
       "driver.displays[1].modes[0].refresh: expected [numerator, denominator]"},
      {R"({"driver": {"displays": [{"modes": [{"refresh": [60, "1"]}]}]}})",
       "driver.displays[0].modes[0].refresh[1]: expected an unsigned 32-bit integer, got a string"},
      {R"({"driver": {"displays": [{"modes": [{"slices": 2147483648}]}]}})",
       "driver.displays[0].modes[0].slices: out of range ..."},
      {R"({"driver": {"displays": [{"modes": [{"depth": 8}]}]}})",
       "driver.displays[0].modes[0].depth: unknown key"},
      {R"({"driver": {"dsc": true}})", "driver.dsc: expected one of ..."},
      {R"({"driver": {"refreshPacing": "never"}})", "driver.refreshPacing: expected one of ..."},
      {R"({"gpu": {"failures": [{"method": "ID3D12Device::Explode"}]}})",
       "gpu.failures[0].method: unknown method ..."},
      {R"({"gpu": {"failures": [{"method": "ID3D12GraphicsCommandList::ResourceBarrier"}]}})",
       "gpu.failures[0].method: unknown method ..."},
      {R"({"gpu": {"failures": [{"method": "ID3D12Fence::Signal", "hresult": -2147024882}]}})",
       "gpu.failures[0].hresult: expected a hex string ..."},
      {R"({"gpu": {"submitCostUs": 300, "extra": 1}})", "gpu.extra: unknown key"},
      {R"({"gpu": {"deviceRemovedAfter": true}})",
       "gpu.deviceRemovedAfter: expected an unsigned 32-bit integer, got a boolean"},
      // A removed device that answers S_OK would say it was never removed.
      {R"({"gpu": {"deviceRemovedReason": "0x0"}})",
       "gpu.deviceRemovedReason: expected a failure HRESULT (high bit set)"},
      // Schedules: first, every and count are at least 1, wherever they stand.
      {R"({"driver": {"statuses": {"Present12": {"status": -1, "every": 0}}}})",
       "driver.statuses.Present12.every: must be at least 1"},
      {R"({"driver": {"statuses": {"Present12": {"status": -1, "count": 0}}}})",
       "driver.statuses.Present12.count: must be at least 1"},
      {R"({"windows": {"failures": [{"function": "LocalAlloc", "every": -1}]}})",
       "windows.failures[0].every: out of range ..."},
      {R"({"gpu": {"slowSubmits": [{"us": 100}, {"first": 0, "us": 100}]}})",
       "gpu.slowSubmits[1].first: calls are counted from 1"},
      {R"({"gpu": {"slowSubmits": [{"first": 2}]}})", "gpu.slowSubmits[0].us: missing"},
      {R"({"gpu": {"slowSubmits": [{"us": 0}]}})", "gpu.slowSubmits[0].us: must be at least 1"},
      {R"({"gpu": {"slowSubmits": [{"us": 4294967296}]}})",
       "gpu.slowSubmits[0].us: out of range ..."},
      {R"({"gpu": {"slowSubmits": {"us": 5}}})",
       "gpu.slowSubmits: expected an array, got an object"},
      {R"({"windows": {"stalls": [{"us": 5, "vblanks": 1}]}})",
       "windows.stalls[0].vblanks: unknown key"},
      {R"({"windows": {"stalls": [{"us": 5, "every": 0}]}})",
       "windows.stalls[0].every: must be at least 1"},
      {R"({"driver": {"lateFlips": [{"vblanks": 0}]}})",
       "driver.lateFlips[0].vblanks: must be at least 1"},
      {R"({"driver": {"lateFlips": [{"us": 5}]}})", "driver.lateFlips[0].us: unknown key"},
      {R"({"driver": {"lateFlips": [{"vblanks": 1}], "refreshPacing": "immediate"}})",
       "driver.lateFlips: needs \"vblank\" refreshPacing"},
      {R"({"driver": {"displays": [{"modes": [{"scanout": [89100]}]}]}})",
       "driver.displays[0].modes[0].scanout: expected [numerator, denominator]"},
      {R"({"driver": {"displays": [{"modes": [{"scanout": [89100, 0]}]}]}})",
       "driver.displays[0].modes[0].scanout[1]: must be at least 1"},
      {R"({"driver": {"displays": [{"modes": [{"scanout": [-1, 1]}]}]}})",
       "driver.displays[0].modes[0].scanout[0]: out of range ..."},
      // A repeated key is refused wherever it stands, before its value is read.
      {R"({"driver": {"library": "absent"}, "driver": {}})", "driver: duplicate key"},
      {R"({"windows": {"path": ["C:\\a", "C:\\b"], "registry": {"keyPresent": true,
                       "keyPresent": false}}})",
       "windows.registry.keyPresent: duplicate key"},
      {R"({"driver": {"displays": [{}, {"modes": [{"width": 1, "refresh": [1, 2]},
                                                  {"width": 2, "width": "x"}]}]}})",
       "driver.displays[1].modes[1].width: duplicate key"},
      {R"({"driver": {"displays": [{"modes": [{"refresh": [[1], 2]}], "modes": []}]}})",
       "driver.displays[0].modes: duplicate key"},
      {R"({"windows": {"files": {"C:\\x.dll": "present", "C:\\x.dll": "absent"}}})",
       "windows.files.C:\\x.dll: duplicate key"},
      {R"({"gpu": {"failures": [{"method": "D3D12CreateDevice", "first": 1, "first": 2}]}})",
       "gpu.failures[0].first: duplicate key"},
      {R"({"windowz": {"a": 1, "a": 2}})", "windowz.a: duplicate key"},
      {R"({"gpu": {}, "gpu": {})", "gpu: duplicate key"},
      {R"({"gpu": {} "gpu": {}})", "(root): invalid JSON: ..."},
      // A refusal is one line, whatever the scenario's keys and names hold.
      {"{\"windows\": {\"a\\nb\\u0001\": 1}}", "windows.a\\nb\\u0001: unknown key"},
      {R"({"windows": {"failures": [{"function": "Local\tAlloc"}]}})",
       "windows.failures[0].function: unknown function \"Local\\tAlloc\" ..."},
      // Numbers beyond what the JSON library holds are refused like any other.
      {R"({"gpu": {"submitCostUs": 1e400}})", "gpu.submitCostUs: number out of range"},
      {R"({"gpu": {"submitCostUs": -1e400}})", "gpu.submitCostUs: number out of range"},
      {R"({"gpu": {"submitCostUs": 1e-400}})",
       "gpu.submitCostUs: expected an unsigned 32-bit integer written without a fraction or "
       "exponent"},
      {R"({"gpu": {"submitCostUs": 123456789012345678901234567890}})",
       "gpu.submitCostUs: out of range ..."},
      {R"({"driver": {"statuses": {"Present12": -99999999999999999999999}}})",
       "driver.statuses.Present12: out of range ..."},
      {R"({"driver": {"displays": [{"modes": [{"refresh": [90, 1e999]}]}]}})",
       "driver.displays[0].modes[0].refresh[1]: number out of range"},
      {"1e400", "(root): number out of range"},
  };
  // A case whose expected text ends in "..." is matched as a prefix, and the actual message must
  // run longer than that prefix. Any other case must match in full.
  for (const Case& c : cases) {
    const std::string error = Refusal(c.text);
    const std::string expected = c.expected;
    // The size check keeps an expected text of just "..." as an exact comparison.
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
      const std::string start = expected.substr(0, expected.size() - 3);
      EXPECT_EQ(error.substr(0, start.size()), start) << c.text << "\n  gave: " << error;
      EXPECT_GT(error.size(), start.size()) << c.text;
    } else {
      EXPECT_EQ(error, expected) << c.text;
    }
  }
}

// Repeating a key in sibling objects or array elements is not a duplicate; only a repeat inside
// one object is refused.
TEST(SimCoreScenario, SameKeyInSeparateObjectsIsNoDuplicate) {
  const sim::Scenario s = Parse(R"({
      // comments still read
      "driver": {"displays": [{"enabled": true, "modes": [{"width": 1}, {"width": 2}]},
                              {"enabled": false}],
                 "statuses": {"Present12": {"status": 1, "first": 2},
                              "CreateSurface": {"status": 2, "first": 3}}},
      "gpu": {"failures": [{"method": "D3D12CreateDevice"}, {"method": "D3D12CreateDevice"}]}})");
  ASSERT_EQ(s.driver.displays.size(), 2u);
  EXPECT_FALSE(s.driver.displays[1].enabled);
  EXPECT_EQ(s.driver.displays[0].modes[1].width, 2u);
  EXPECT_EQ(s.driver.statuses.at("CreateSurface").window.first, 3u);
  EXPECT_EQ(s.gpu.failures.size(), 2u);
}

// The input set submitCostUs to 1 before reaching the bad key. The output still holds 7
// afterwards, so a refusal writes none of the partly read values into it.
TEST(SimCoreScenario, RefusalLeavesTheOutputUntouched) {
  sim::Scenario scenario = sim::DefaultScenario();
  scenario.gpu.submitCostUs = 7;
  std::string error;
  EXPECT_FALSE(sim::ParseScenario(R"({"gpu": {"submitCostUs": 1, "bad": 0}})", &scenario, &error));
  EXPECT_EQ(scenario.gpu.submitCostUs, 7u);
}

// Every method here, D3D12CreateDevice included, must be accepted as a failure target. Each one is
// parsed on its own, so a refusal names the offending method.
TEST(SimCoreScenario, GpuMethodNamesCoverTheCallsThatReturnAnHresult) {
  for (const char* method :
       {"D3D12CreateDevice", "ID3D12Device::CreateCommandQueue", "ID3D12Device::CreateFence",
        "ID3D12Device::OpenSharedHandle", "ID3D12Device::CreateCommittedResource",
        "ID3D12Device::CreateDescriptorHeap", "ID3D12Device::CreateCommandList",
        "ID3D12Device::CreateCommandAllocator", "ID3D12CommandQueue::Signal",
        "ID3D12Fence::SetEventOnCompletion", "ID3D12Fence::Signal", "ID3D12Resource::Map",
        "ID3D12CommandAllocator::Reset", "ID3D12GraphicsCommandList::Close",
        "ID3D12GraphicsCommandList::Reset", "IDXGIAdapter::QueryInterface"}) {
    sim::Scenario scenario;
    std::string error;
    EXPECT_TRUE(
        sim::ParseScenario(std::string(R"({"gpu": {"failures": [{"method": ")") + method + "\"}]}}",
                           &scenario, &error))
        << method << ": " << error;
  }
}

// A scenario that sets nearly every key is printed and read back, and must print the same text
// again. The spot checks cover values that identical text could still have mis-read.
TEST(SimCoreScenario, PrintedScenarioReadsBackToTheSameMachine) {
  const char* text = R"({
    "windows": {"versionQueryBuild": 7601, "searchFlagsSupported": false,
                "systemDirectory": "C:\\WINNT\\System32", "imagePath": "D:\\x\\mfpmp.exe",
                "currentDirectory": "D:\\work", "path": ["D:\\bin", "E:\\lib"],
                "registry": {"keyPresent": true, "growsBetweenQueries": true,
                             "CurrentBuildNumber": {"type": 3, "bytes": "313233"}},
                "files": {"C:\\WINNT\\System32\\cryptnet.dll": {"loadError": 5},
                          "D:\\x\\nvapi64.dll": "planted",
                          "C:\\WINNT\\System32\\wldp.dll": "absent"},
                "failures": [{"function": "LocalAlloc", "first": 3, "count": 2},
                             {"function": "CreateEventA", "every": 4}],
                "interrupts": [{"first": 50, "count": 1}, {"first": 50, "count": 1},
                               {"every": 2, "event": "ctrl-break"}, {"first": 7, "event": "close"}],
                "stalls": [{"first": 2, "every": 90, "us": 4000}, {"us": 1}]},
    "driver": {"library": "noQueryInterface", "initializeStatus": {"status": -1, "first": 1, "count": 1},
               "hooks": "enter", "missingFunctionIds": ["0x5ED18DC4"], "vendors": [1, 9993],
               "statuses": {"Present12": {"status": -5, "first": 11}, "CreateSurface": -208,
                            "SetDisplayMode": {"status": -1, "every": 2}},
               "dsc": "refused", "refreshPacing": "immediate",
               "displays": [{"displayId": "0x1", "enabled": false, "surfaceFormat": 24,
                             "fillReportsExtraModes": 2,
                             "modes": [{"width": 3840, "height": 2160, "refresh": [60000, 1001],
                                        "format": 24, "dscMode": 1, "dscVer": 17, "slices": 4,
                                        "bppx16": 128, "scanout": [59900, 1000]},
                                       {"width": 8, "refresh": [0, 1]}]},
                            {"displayId": "0x80061002"}]},
    "gpu": {"submitCostUs": 0, "deviceRemovedAfter": 12, "deviceRemovedReason": "0x887A0020",
            "slowSubmits": [{"first": 72, "every": 72, "count": 3, "us": 20000}],
            "failures": [{"method": "ID3D12Device::CreateFence", "first": 2, "hresult": "0x8007000E"}]}
  })";
  // Parse both the given text and the printed text with the checking helper, so a refusal of
  // either fails here.
  const sim::Scenario original = Parse(text);
  const std::string printed = sim::ScenarioToJson(original);
  const sim::Scenario again = Parse(printed);
  EXPECT_EQ(sim::ScenarioToJson(again), printed);
  // Spot checks that the printed form kept what a string comparison could hide.
  EXPECT_EQ(again.windows.currentBuildNumber->bytes, (std::vector<std::uint8_t>{'1', '2', '3'}));
  EXPECT_EQ(again.windows.files.at("D:\\x\\nvapi64.dll").kind, sim::LibraryFile::Kind::Planted);
  EXPECT_EQ(again.windows.files.at("C:\\WINNT\\System32\\wldp.dll").kind,
            sim::LibraryFile::Kind::Absent);
  EXPECT_EQ(again.driver.displays[0].modes[0].refreshDenominator, 1001u);
  EXPECT_EQ(again.driver.statuses.at("Present12").window.first, 11u);
  EXPECT_FALSE(again.driver.statuses.at("Present12").window.count.has_value());
  EXPECT_EQ(*again.windows.failures[0].window.count, 2u);
  ASSERT_EQ(again.windows.interrupts.size(), 4u);
  EXPECT_EQ(again.windows.interrupts[1].window.first, 50u);
  EXPECT_EQ(*again.windows.interrupts[1].window.count, 1u);
  // An interrupt without an "event" reads back as Ctrl-C.
  EXPECT_EQ(again.windows.interrupts[1].event, sim::ConsoleInterrupt::Event::CtrlC);
  EXPECT_FALSE(again.windows.interrupts[2].window.count.has_value());
  EXPECT_EQ(again.windows.interrupts[2].window.every, 2u);
  EXPECT_EQ(again.windows.interrupts[2].event, sim::ConsoleInterrupt::Event::CtrlBreak);
  EXPECT_EQ(again.windows.interrupts[3].event, sim::ConsoleInterrupt::Event::Close);
  EXPECT_EQ(again.gpu.failures[0].window.first, 2u);
  EXPECT_EQ(static_cast<std::uint32_t>(again.gpu.deviceRemovedReason), 0x887A0020u);
  EXPECT_EQ(again.windows.failures[1].window.every, 4u);
  EXPECT_EQ(again.driver.statuses.at("SetDisplayMode").window.every, 2u);
  ASSERT_EQ(again.windows.stalls.size(), 2u);
  EXPECT_EQ(again.windows.stalls[0].window.every, 90u);
  EXPECT_EQ(again.windows.stalls[0].amount, 4000u);
  ASSERT_EQ(again.gpu.slowSubmits.size(), 1u);
  EXPECT_EQ(*again.gpu.slowSubmits[0].window.count, 3u);
  // Each mode prints the rate its vblanks fall at: its own scan-out rate, else
  // its refresh, else 60 Hz when the refresh has a zero part.
  EXPECT_EQ(again.driver.displays[0].modes[0].scanoutNumerator, 59900u);
  // The refresh [0, 1] has a zero part, so its vblanks fall at 60 / 1.
  EXPECT_EQ(again.driver.displays[0].modes[1].scanoutNumerator, 60u);
  EXPECT_EQ(again.driver.displays[0].modes[1].scanoutDenominator, 1u);
  // The second display gave no modes and so took the defaults. Its first mode has no scan-out
  // rate, so it falls back to its refresh numerator, 90000.
  EXPECT_EQ(again.driver.displays[1].modes[0].scanoutNumerator, 90000u);
  // The default machine round-trips too.
  EXPECT_EQ(sim::ScenarioToJson(Parse(sim::ScenarioToJson(sim::DefaultScenario()))),
            sim::ScenarioToJson(sim::DefaultScenario()));
}

// The default scenario holds nvapi64.dll among its files, yet the printed form leaves it out while
// keeping the other defaults such as msasn1.dll.
TEST(SimCoreScenario, PrintedScenarioLeavesNvapiToTheDriverLibrary) {
  // Editing driver.library in a printed scenario still decides the file.
  const std::string printed = sim::ScenarioToJson(sim::DefaultScenario());
  EXPECT_EQ(printed.find("nvapi64.dll"), std::string::npos);
  EXPECT_NE(printed.find("msasn1.dll"), std::string::npos);
}

}  // namespace

namespace {

// The table's generic path of a printed key: list elements as "[]", the names
// of files and operations as "*".
void ExpectEveryKeyInTable(const nlohmann::json& value, const std::string& generic) {
  // Each array element is visited under the parent's path plus "[]"; the array itself has no keys
  // of its own to check.
  if (value.is_array()) {
    for (const nlohmann::json& item : value) ExpectEveryKeyInTable(item, generic + "[]");
  }
  if (!value.is_object()) return;
  // Under files and statuses the keys are paths and operation names rather than fixed keys, so
  // they are skipped and stand as "*" in the path below.
  const bool named = generic == "windows.files" || generic == "driver.statuses";
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string name = named ? "*" : it.key();
    if (!named) {
      EXPECT_TRUE(sim::IsScenarioKey(generic, name)) << generic << " . " << name;
    }
    // At the root the path is just the key, with no leading dot, matching the table's "" parent.
    ExpectEveryKeyInTable(it.value(), generic.empty() ? name : generic + "." + name);
  }
}

// The input sets optional fields such as count, every, the object form of the registry value and a
// file with a load error. That way the printed JSON contains those keys for the table check.
TEST(SimCoreScenario, EveryPrintedKeyIsInTheTableOfKeys) {
  const sim::Scenario s = Parse(R"({
      "windows": {"registry": {"CurrentBuildNumber": {"type": 3, "bytes": "31"}},
                  "files": {"C:\\x\\a.dll": {"loadError": 5}},
                  "failures": [{"function": "LocalAlloc", "count": 2, "every": 3}],
                  "stalls": [{"count": 1, "us": 9}]},
      "driver": {"initializeStatus": {"status": 1, "count": 1},
                 "statuses": {"Present12": {"status": 1, "count": 1}},
                 "lateFlips": [{"count": 1, "vblanks": 1}]},
      "gpu": {"failures": [{"method": "D3D12CreateDevice", "count": 1}],
              "slowSubmits": [{"count": 1, "us": 9}]}})");
  ExpectEveryKeyInTable(nlohmann::json::parse(sim::ScenarioToJson(s)), "");
}

// "bogus" is refused under each kind of parent: root, nested object, array element, and named
// entry.
TEST(SimCoreScenario, KeysOutsideTheTableAreRefusedWhereverTheyStand) {
  for (const char* parent : {"", "windows", "windows.registry", "windows.stalls[]",
                             "driver.displays[].modes[]", "driver.statuses.*", "gpu.failures[]"}) {
    EXPECT_FALSE(sim::IsScenarioKey(parent, "bogus")) << parent;
  }
  EXPECT_TRUE(sim::IsScenarioKey("driver.lateFlips[]", "every"));
  EXPECT_TRUE(sim::IsScenarioKey("", "gpu"));
  // A key is one step: a dotted name is no key, even where its path is one.
  EXPECT_FALSE(sim::IsScenarioKey("", "gpu.submitCostUs"));
  // The parser likewise treats a dotted name as one unknown key. Joined to its parent, it prints
  // as if it were the path it spells.
  EXPECT_EQ(Refusal(R"({"windows": {"registry.keyPresent": false}})"),
            "windows.registry.keyPresent: unknown key");
}

}  // namespace
