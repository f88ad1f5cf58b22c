// The test driver's configuration: the scenario reader's refusals, the
// mapping of the driver section, the keys it names as ignored and the
// forced-status schedules.
#include "tools/testdriver/driver_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scenario/scenario_keys.h"

namespace testdriver {
namespace {

// Uses EXPECT rather than ASSERT, so a refused text fails the test with the text in the message
// while the test goes on with the returned config.
Config Loaded(const std::string& text) {
  Config config = LoadConfig(text);
  EXPECT_EQ(config.error, "") << text;
  return config;
}

// With no file, the log is one line and the driver matches the reader's default: one display with
// three modes, hooks Both.
TEST(TestDriverConfig, NoFileIsTheReadersDefaultDriver) {
  const Config config = LoadConfig(std::nullopt);
  EXPECT_EQ(config.error, "");
  const sim::DriverScenario defaults = sim::DefaultScenario().driver;
  ASSERT_EQ(config.driver.displays.size(), 1u);
  EXPECT_EQ(config.driver.displays[0].displayId, defaults.displays[0].displayId);
  EXPECT_EQ(config.driver.displays[0].modes.size(), 3u);
  EXPECT_EQ(config.driver.vendors, defaults.vendors);
  EXPECT_EQ(config.driver.hooks, Hooks::Both);
  EXPECT_EQ(ConfigLogLines(config),
            std::vector<std::string>{"config: no nvapi64.json, default driver"});
}

// A file the reader refuses: the reader's own message, in one log line.
TEST(TestDriverConfig, RefusedFilesAreRefusedAsTheReaderRefusesThem) {
  // error is the exact message expected, or nullptr where the row only checks that config.error
  // equals the reader's own message.
  struct Row {
    const char* why;
    const char* text;
    const char* error;
  };
  const Row rows[] = {
      {"not JSON at all", "displays=none", nullptr},
      {"an empty file is no document", "", nullptr},
      {"a key the scenario lacks", R"({"driver": {"vendor": 9993}})", "driver.vendor: unknown key"},
      {"a mode's refresh is a pair",
       R"({"driver": {"displays": [{"modes": [{"refresh": [90000]}]}]}})",
       "driver.displays[0].modes[0].refresh: expected [numerator, denominator]"},
      {"an operation the driver does not have", R"({"driver": {"statuses": {"Present": -1}}})",
       "driver.statuses.Present: unknown operation (the names of the driver's operation table)"},
      {"a schedule counts calls from 1",
       R"({"driver": {"statuses": {"Present12": {"status": -1, "first": 0}}}})",
       "driver.statuses.Present12.first: calls are counted from 1"},
      {"a section it ignores is still checked", R"({"gpu": {"submitCostUs": -1}})",
       "gpu.submitCostUs: out of range for an unsigned 32-bit integer (0 to 4294967295)"},
      {"a key twice", R"({"driver": {"hooks": "none", "hooks": "both"}})",
       "driver.hooks: duplicate key"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    sim::Scenario scenario;
    std::string readerError;
    // The reader is asked first, so the test holds LoadConfig to the reader's message, whatever
    // its wording.
    ASSERT_FALSE(sim::ParseScenario(row.text, &scenario, &readerError));
    const Config config = LoadConfig(std::string(row.text));
    EXPECT_EQ(config.error, readerError);
    if (row.error != nullptr) {
      EXPECT_EQ(config.error, row.error);
    }
    // A refused file gives only this line, with no display count, link or ignored lines.
    EXPECT_EQ(
        ConfigLogLines(config),
        std::vector<std::string>{"config: nvapi64.json refused, every call fails: " + readerError});
  }
}

TEST(TestDriverConfig, DriverSectionIsWhatTheDriverOffers) {
  const Config config = Loaded(R"({
    // Comments are allowed, as dmsim allows them.
    "driver": {
      "hooks": "enter",
      "missingFunctionIds": ["0x1AC2B1E7"],
      "vendors": [7, 9993],
      "displays": [
        {"displayId": "0x80061055", "surfaceFormat": 87,
         "modes": [{"width": 1920, "height": 1080, "refresh": [60000, 1001], "format": 22,
                    "dscMode": 1, "dscVer": 18, "slices": 2, "bppx16": 192}]},
        {"modes": []}
      ]
    }
  })");
  const sim::DriverScenario& d = config.driver;
  EXPECT_EQ(d.hooks, Hooks::Enter);
  EXPECT_EQ(d.missingFunctionIds, std::vector<std::uint32_t>{0x1AC2B1E7u});
  EXPECT_EQ(d.vendors, (std::vector<std::uint32_t>{7, 9993}));
  ASSERT_EQ(d.displays.size(), 2u);
  // The displayId is given as a hex string in the JSON and read as a number.
  EXPECT_EQ(d.displays[0].displayId, 0x80061055u);
  EXPECT_EQ(d.displays[0].surfaceFormat, 87u);
  ASSERT_EQ(d.displays[0].modes.size(), 1u);
  const ModeSpec& m = d.displays[0].modes[0];
  EXPECT_EQ(m.width, 1920u);
  EXPECT_EQ(m.refreshNumerator, 60000u);
  // The refresh pair [60000, 1001] maps to the numerator and denominator in that order.
  EXPECT_EQ(m.refreshDenominator, 1001u);
  EXPECT_EQ(m.dscVer, 18);
  EXPECT_EQ(m.bppx16, 192u);
  // A display the file leaves unset is the reader's default display.
  EXPECT_EQ(d.displays[1].displayId, 0x80061001u);
  EXPECT_EQ(d.displays[1].surfaceFormat, 90u);
  EXPECT_TRUE(d.displays[1].modes.empty());
  // With no link and no ignored key, the log is only the count line.
  EXPECT_EQ(ConfigLogLines(config), std::vector<std::string>{"config: nvapi64.json, 2 display(s)"});
  // An empty displays array stays empty: it is not replaced by the default display.
  EXPECT_TRUE(Loaded(R"({"driver": {"displays": []}})").driver.displays.empty());
}

TEST(TestDriverConfig, KeysItDoesNotActOnAreNamed) {
  struct Row {
    const char* why;
    const char* text;
    // In the order CollectIgnored walks the parsed JSON. nlohmann::json keeps object keys in name
    // order, so windows.files comes before windows.stalls although the text lists stalls first.
    std::vector<std::string> ignored;
  };
  const Row rows[] = {
      {"only what it acts on",
       R"({"driver": {"hooks": "none", "statuses": {"Present12": 5}}})",
       {}},
      {"empty sections name nothing", R"({"windows": {}, "gpu": {}})", {}},
      {"each key of the other sections",
       R"({"windows": {"stalls": [{"us": 5}], "files": {"C:\\x.dll": "absent"}},
           "gpu": {"submitCostUs": 1}})",
       {"gpu.submitCostUs", "windows.files", "windows.stalls"}},
      {"whether the library is there is the system's; dsc and pacing are the model's",
       R"({"driver": {"library": "present", "dsc": "refused", "refreshPacing": "vblank",
                      "lateFlips": [{"vblanks": 1}]}})",
       {"driver.library"}},
      {"display and mode keys, at their index; enabled, the misbehaviour and the scan-out "
       "rate are the model's",
       R"({"driver": {"displays": [
            {"modes": [{"width": 1}]},
            {"enabled": false, "fillReportsExtraModes": 2,
             "modes": [{"width": 2}, {"scanout": [89, 1]}]}]}})",
       {}},
      {"the link, the compression limits and the mode totals are the model's",
       R"({"driver": {"displays": [
            {"link": {"rate": "HBR2", "lanes": 2}, "bitsPerComponent": 10,
             "dscCaps": {"maxSlices": 8, "bppx16": [96, 192]},
             "modes": [{"width": 2, "htotal": 82, "vtotal": 40}]}]}})",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const Config config = Loaded(row.text);
    EXPECT_EQ(config.ignored, row.ignored);
    const std::vector<std::string> lines = ConfigLogLines(config);
    ASSERT_GE(lines.size(), row.ignored.size() + 1);
    // The ignored lines come last, after the header and any link lines, so they are compared from
    // the end.
    const std::size_t first = lines.size() - row.ignored.size();
    for (std::size_t i = 0; i < row.ignored.size(); ++i) {
      EXPECT_EQ(lines[first + i], "config: ignored " + row.ignored[i]);
    }
  }
}

// A display with a link says what the link carries, which SetDisplayMode
// refuses a mode against.
TEST(TestDriverConfig, LinkIsNamedInTheLog) {
  const Config config = Loaded(R"({"driver": {"displays": [
      {"displayId": "0x80061055", "link": {"rate": "HBR2", "lanes": 2}, "bitsPerComponent": 10},
      {"displayId": "0x80061056"},
      {"displayId": "0x80061057", "link": {"rate": "UHBR10", "ssc": false}}]}})");
  // The middle display has no link, so it gets no line. For the others, the lanes, ssc and bits a
  // component that the file leaves out appear with the reader's defaults, as these lines expect.
  // The kbit/s figures come from drivermodel::AvailableKbps.
  EXPECT_EQ(ConfigLogLines(config),
            (std::vector<std::string>{
                "config: nvapi64.json, 3 display(s)",
                "config: display 0x80061055 link: 8640000 kbit/s (2 lanes, ssc on), 10 bits a "
                "component",
                "config: display 0x80061057 link: 38684000 kbit/s (4 lanes, ssc off), 8 bits a "
                "component"}));
}

// Which keys the driver acts on is a column of the table of scenario keys: it
// can act only on the model's configuration, the driver section; the other
// sections are opened only to name their keys.
TEST(TestDriverConfig, TheTableMarksOnlyDriverKeysAsActedOn) {
  for (const sim::ScenarioKey& key : sim::ScenarioKeys()) {
    if (key.testDriver == sim::TestDriverUse::Ignored) continue;
    // The three sections themselves may be opened to name their keys. Every other key acted on
    // must lie under "driver.".
    const bool section = key.path == "windows" || key.path == "gpu" || key.path == "driver";
    EXPECT_TRUE(section || key.path.rfind("driver.", 0) == 0) << key.path;
    // CollectIgnored descends only into an object or an array of objects, so an Opened key of
    // another type would hide its keys.
    if (key.testDriver == sim::TestDriverUse::Opened) {
      EXPECT_TRUE(key.type == "object" || key.type == "array of objects") << key.path;
    }
  }
}

// The frames a test asks the driver to copy back.
TEST(TestDriverConfig, CaptureListIsFramesSeparatedByCommas) {
  struct Row {
    const char* why;
    const char* text;
    std::vector<std::uint64_t> frames;
    bool refused;
  };
  const Row rows[] = {
      {"not set: nothing", nullptr, {}, false},
      {"one frame", "0", {0}, false},
      {"in the order given", "7,1,40", {7, 1, 40}, false},
      {"empty when set is a mistake", "", {}, true},
      {"a space", "1, 2", {}, true},
      {"a trailing comma", "1,", {}, true},
      {"two commas", "1,,2", {}, true},
      {"a sign", "-1", {}, true},
      {"past 64 bits", "18446744073709551616", {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // In a refused row, the frames parsed before the fault are cleared. For example, "1," pushes
    // 1, then meets the end where a digit must follow, and is refused with no frames.
    const CaptureList list = ParseCaptureList(row.text);
    EXPECT_EQ(list.frames, row.frames);
    EXPECT_EQ(!list.error.empty(), row.refused) << list.error;
    if (row.refused) {
      // The message names the variable, so the log points at the environment rather than the
      // scenario file.
      EXPECT_NE(list.error.find("NVAPI64_CAPTURE_FRAMES"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace testdriver
