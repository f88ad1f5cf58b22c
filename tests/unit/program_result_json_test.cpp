// The JSON result of --json: read back with a JSON parser, every field, on a
// completed run, a FATAL run and a refused one; strings that need escaping;
// the temporary file moved onto the target, replacing it.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/machine_fixture.h"
#include "app/json_writer.h"
#include "app/result_file.h"
#include "app/version.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class ResultJson : public ::testing::Test {
 protected:
  // The test name and process id keep folders apart. remove_all first clears anything left under
  // the same name by an earlier run.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("dmcheck-json-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Reads the whole file in binary mode, so the text compares byte for byte.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Puts the program name in front and "--json <folder>/result.json" at the end. It checks the
  // exit code and that no temporary file remains, then parses the file; a parse failure throws and
  // fails the test.
  nlohmann::json Run(const std::string& scenario, std::vector<std::string> args, int exitCode) {
    fixture::InstallForProgram(scenario);
    const std::string json = Path("result.json");
    args.insert(args.begin(), "dmcheck");
    args.push_back("--json");
    args.push_back(json);
    EXPECT_EQ(fixture::RunProgram(args), exitCode);
    // TemporaryFor gives the name written before the move onto the target; after the run it must
    // be gone.
    EXPECT_FALSE(fs::exists(ResultFile::TemporaryFor(json.c_str())));
    return nlohmann::json::parse(Read(json));
  }

  fs::path dir_;
};

// Two displays whose one mode fits a 64x4 image.
constexpr char kSmallDisplay[] =
    R"({"driver": {"displays": [{"displayId": "0x80061001", "modes": [{"width": 64, "height": 4,
        "refresh": [60, 1], "format": 22}]}, {"displayId": "0x800610ab", "modes": [{"width": 64,
        "height": 4, "refresh": [75, 1], "format": 22}]}]}})";

TEST_F(ResultJson, CompletedRunCarriesEveryField) {
  // A path that needs every kind of escaping, and non-ASCII.
  const std::string image = Path("a \"quoted\" \\back\\ \xC3\xA9t\xC3\xA9\t.raw");
  // 64*4*4 = 1024 bytes, the raw size of a 64x4 mode at four bytes per pixel.
  std::ofstream(image, std::ios::binary) << std::string(64 * 4 * 4, '\x40');
  const nlohmann::json j = Run(kSmallDisplay,
                               {"x", "7", "--display", "1", "--mode", "0", "--image", image,
                                "--duration", "0.5", "--power-off"},
                               0);
  EXPECT_EQ(j["version"], std::string(kDmcheckVersion));
  EXPECT_EQ(j["exitCode"], 0);
  EXPECT_EQ(j["verdict"], "PASS");
  EXPECT_TRUE(j["failure"].is_null());
  // "--display 1" picks the second display, 0x800610ab, whose mode is 75 Hz.
  EXPECT_EQ(j["display"], (nlohmann::json{{"index", 1}, {"displayId", "0x800610ab"}}));
  // No DSC option was given, so the DSC fields are the ones --force-dsc writes: 1, 17, 4 and 128.
  EXPECT_EQ(j["mode"], (nlohmann::json{{"index", 0},
                                       {"width", 64},
                                       {"height", 4},
                                       {"refreshHz", 75.0},
                                       {"format", 22},
                                       {"dscMode", 1},
                                       {"dscVer", 17},
                                       {"slices", 4},
                                       {"bppx16", 128}}));
  EXPECT_EQ(j["options"], (nlohmann::json{{"duration", 0.5},
                                          {"forceDsc", true},
                                          {"dsc", {"1.1:4:8"}},
                                          {"powerOff", true},
                                          {"mode", 0},
                                          {"image", image},
                                          {"display", 1},
                                          {"modes", nullptr},
                                          {"sweep", false},
                                          {"gpuTime", false},
                                          {"headroom", false},
                                          {"frameCode", false},
                                          {"requirePass", false},
                                          {"gpuLoadMs", nullptr},
                                          {"junit", nullptr}}));
  // 0.5 s at 75 Hz is 37.5 frames, and the run reports 38.
  EXPECT_EQ(j["frames"], 38);
  EXPECT_NEAR(j["seconds"].get<double>(), 0.5, 0.02);
  EXPECT_NEAR(j["fps"].get<double>(), 75.0, 0.5);
  EXPECT_EQ(j["presentErrors"], 0);
  EXPECT_EQ(j["waitTimeouts"], 0);
  EXPECT_EQ(j["interrupted"], false);
  EXPECT_TRUE(j["deviceRemovedReason"].is_null());
  // Without --timing the pacing figures are null.
  EXPECT_TRUE(j["pacing"].is_null()) << "not measured";
}

struct RemovalCase {
  const char* name;
  const char* scenario;
  const char* reasonLine;  // nullptr: no line after the FATAL line
  const char* reason;      // nullptr: null in the JSON
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

class ResultJsonRemoval : public ResultJson, public ::testing::WithParamInterface<RemovalCase> {};

// The exact FATAL text, including its line number, which is both the first line on standard error
// and the JSON "failure".
constexpr char kSignalFatal[] =
    "FATAL queue->Signal(fence.Get(), ++fenceVal) = 0x887a0005 (line 349)";

// A call that fails with the device removed is followed by why the device
// went, on standard error and in the JSON; the failure stays the FATAL line.
TEST_P(ResultJsonRemoval, NamesTheReasonTheDeviceGives) {
  const RemovalCase& c = GetParam();
  testing::internal::CaptureStderr();
  // Device removal ends the run with exit code 10.
  const nlohmann::json j = Run(c.scenario, {"x", "1"}, 10);
  const std::string err = testing::internal::GetCapturedStderr();
  std::string want = std::string(kSignalFatal) + "\n";
  // The reason line, when there is one, follows the FATAL line directly.
  if (c.reasonLine != nullptr) want += std::string(c.reasonLine) + "\n";
  EXPECT_EQ(err, want);
  // The JSON failure is the FATAL line without its newline; the reason goes only in
  // deviceRemovedReason.
  EXPECT_EQ(j["failure"], kSignalFatal);
  if (c.reason == nullptr) {
    EXPECT_TRUE(j["deviceRemovedReason"].is_null()) << j["deviceRemovedReason"];
  } else {
    EXPECT_EQ(j["deviceRemovedReason"], c.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultJsonRemoval,
    ::testing::Values(
        // The default reason: the device hung.
        RemovalCase{"hung", R"({"gpu": {"deviceRemovedAfter": 2}})",
                    "device removed: reason 0x887a0006", "0x887a0006"},
        // Another reason (reset) is passed on as the device gives it.
        RemovalCase{"reset",
                    R"({"gpu": {"deviceRemovedAfter": 2, "deviceRemovedReason": "0x887A0007"}})",
                    "device removed: reason 0x887a0007", "0x887a0007"},
        // The call's result says removed but the device is not: the device's
        // answer (S_OK) names nothing.
        RemovalCase{"result_without_removal",
                    R"({"gpu": {"failures": [{"method": "ID3D12CommandQueue::Signal",
                        "first": 3, "hresult": "0x887A0005"}]}})",
                    nullptr, nullptr}),
    [](const ::testing::TestParamInfo<RemovalCase>& p) { return std::string(p.param.name); });

// The frame pacing report's figures, as --timing prints them for a 20 ms GPU
// frame once a second at 72 Hz.
TEST_F(ResultJson, MeasuredRunCarriesThePacingFigures) {
  // One submit in every 72 takes 20 ms, which is longer than a 13.889 ms vblank at 72 Hz, so each
  // slow frame misses one vblank.
  const nlohmann::json j =
      Run(R"({"gpu": {"slowSubmits": [{"first": 72, "every": 72, "us": 20000}]}})",
          {"--no-force-dsc", "3", "--mode", "2", "--timing"}, 0);
  const nlohmann::json& p = j["pacing"];
  ASSERT_TRUE(p.is_object()) << j.dump();
  EXPECT_EQ(p["word"], "JUDDER");
  // 215 vblanks with 2 missed leave 213 intervals: 211 of 13.889 ms and 2 of 27.778 ms.
  EXPECT_EQ(p["vblanks"], 215);
  EXPECT_EQ(p["missed"], 2);
  EXPECT_EQ(p["lateFrames"], 2);
  EXPECT_EQ(p["droppedFrames"], 0);
  EXPECT_EQ(p["longestRun"], 1);
  EXPECT_EQ(p["judderSeconds"], 2);
  EXPECT_NEAR(p["measuredHz"].get<double>(), 72.0, 0.0005);
  EXPECT_LT(std::abs(p["ppm"].get<double>()), 0.5);
  const nlohmann::json& ms = p["intervalsMs"];
  EXPECT_EQ(ms["min"], 13.889);
  EXPECT_EQ(ms["p50"], 13.889);
  EXPECT_EQ(ms["p90"], 13.889);
  EXPECT_EQ(ms["p99"], 13.889);
  // The two doubled intervals out of 213 lie above the 99.9th percentile's rank, so p999 reaches
  // 27.778.
  EXPECT_EQ(ms["p999"], 27.778);
  EXPECT_NEAR(ms["max"].get<double>(), 27.778, 0.0005);
  // mean = 215 * 13.889 / 213 = 14.019, the run's time spread over its 213 intervals.
  EXPECT_NEAR(ms["mean"].get<double>(), 14.019, 0.0005);
  // 211 deviations of -0.130 and two of 13.758 about that mean give 1.340.
  EXPECT_NEAR(ms["sd"].get<double>(), 1.340, 0.0005);
}

// A run that ends before its loop has no figures to give.
TEST_F(ResultJson, MeasuredRunThatEndsBeforeTheLoopHasNoPacing) {
  // The refused SetDisplayMode ends the run with code 3, before the loop starts.
  const nlohmann::json j = Run(R"({"driver": {"statuses": {"SetDisplayMode": -1}}})",
                               {"--no-force-dsc", "3", "--timing"}, 3);
  EXPECT_TRUE(j["pacing"].is_null());
}

struct EndCase {
  const char* name;
  const char* scenario;
  std::vector<std::string> args;
  int exitCode;
  const char* failure;  // nullptr: null
  bool looped;
  bool interrupted;
  // The default lets rows that were not interrupted leave this field out.
  const char* interruptedBy = nullptr;  // nullptr: null
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ResultJsonEnds : public ResultJson, public ::testing::WithParamInterface<EndCase> {};

// How a run ended decides which fields exist; the rest are null.
TEST_P(ResultJsonEnds, NullWhereNoValueExists) {
  const EndCase& c = GetParam();
  const nlohmann::json j = Run(c.scenario, c.args, c.exitCode);
  EXPECT_EQ(j["exitCode"], c.exitCode);
  if (c.failure == nullptr) {
    EXPECT_TRUE(j["failure"].is_null()) << j["failure"];
  } else {
    EXPECT_EQ(j["failure"], c.failure);
  }
  // Frames and presentErrors exist only once the loop ran.
  EXPECT_EQ(j["frames"].is_null(), !c.looped);
  EXPECT_EQ(j["presentErrors"].is_null(), !c.looped);
  EXPECT_EQ(j["interrupted"], c.interrupted);
  if (c.interruptedBy == nullptr) {
    EXPECT_TRUE(j["interruptedBy"].is_null()) << j["interruptedBy"];
  } else {
    EXPECT_EQ(j["interruptedBy"], c.interruptedBy);
  }
  // Verdict, seconds and fps exist only when the run finished with code 0.
  const bool finished = c.exitCode == 0;
  EXPECT_EQ(j["verdict"].is_null(), !finished);
  EXPECT_EQ(j["seconds"].is_null(), !finished);
  EXPECT_EQ(j["fps"].is_null(), !finished);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultJsonEnds,
    ::testing::Values(
        EndCase{"no_display",
                R"({"driver": {"displays": []}})",
                {"x", "1"},
                2,
                "RESULT: no DM display",
                false,
                false},
        EndCase{"display_out_of_range",
                "{}",
                {"x", "1", "--display", "3"},
                2,
                "RESULT: no DM display 3 (count 1)",
                false,
                false},
        EndCase{"acquire_refused",
                R"({"driver": {"statuses": {"AcquireDirectModeDisplay": -1}}})",
                {"x", "1"},
                3,
                "AcquireDirectModeDisplay = 0xffffffff",
                false,
                false},
        EndCase{"set_mode_refused",
                R"({"driver": {"statuses": {"SetDisplayMode": -1}}})",
                {"x", "1"},
                3,
                "SetDisplayMode = 0xffffffff",
                false,
                false},
        EndCase{"fatal_in_loop",
                R"({"gpu": {"failures": [{"method": "ID3D12CommandQueue::Signal", "first": 3}]}})",
                {"x", "1"},
                10,
                "FATAL queue->Signal(fence.Get(), ++fenceVal) = 0x80004005 (line 349)",
                true,
                false},
        EndCase{"ctrl_c_endless",
                R"({"windows": {"interrupts": [{"first": 5, "count": 1}]}})",
                {"x", "1", "--duration", "inf"},
                0,
                nullptr,
                true,
                true,
                "ctrl-c"},
        EndCase{"ctrl_break_endless",
                R"({"windows": {"interrupts": [{"first": 5, "event": "ctrl-break"}]}})",
                {"x", "1", "--duration", "inf"},
                0,
                nullptr,
                true,
                true,
                "ctrl-break"}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// The DSC setting run: its text in options.dsc, forceDsc exactly when a
// V:S:B is written, and the mode's fields as written.
struct DscCase {
  const char* name;
  std::vector<std::string> args;
  const char* text;
  bool forceDsc;
  int dscMode, dscVer, slices, bppx16;
};

void PrintTo(const DscCase& c, std::ostream* os) { *os << c.name; }

class ResultJsonDsc : public ResultJson, public ::testing::WithParamInterface<DscCase> {};

// The display lists its mode with DSC 1.2 on, so that listed, off and a
// written setting each leave different fields.
TEST_P(ResultJsonDsc, NamesTheSettingAndTheFieldsWritten) {
  const DscCase& c = GetParam();
  const nlohmann::json j = Run(
      R"({"driver": {"displays": [{"modes": [{"width": 64, "height": 4, "refresh": [75, 1],
          "format": 22, "dscMode": 1, "dscVer": 18, "slices": 2, "bppx16": 192}]}]}})",
      c.args, 0);
  EXPECT_EQ(j["options"]["dsc"], nlohmann::json::array({c.text}));
  EXPECT_EQ(j["options"]["forceDsc"], c.forceDsc);
  EXPECT_EQ(j["mode"]["dscMode"], c.dscMode);
  EXPECT_EQ(j["mode"]["dscVer"], c.dscVer);
  EXPECT_EQ(j["mode"]["slices"], c.slices);
  EXPECT_EQ(j["mode"]["bppx16"], c.bppx16);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultJsonDsc,
    ::testing::Values(
        // No option: what --force-dsc writes.
        DscCase{"default", {"x", "0.1"}, "1.1:4:8", true, 1, 17, 4, 128},
        DscCase{"no_force_keeps_listed",
                {"x", "0.1", "--no-force-dsc"},
                "listed",
                false,
                1,
                18,
                2,
                192},
        DscCase{"off_clears", {"x", "0.1", "--dsc", "off"}, "off", false, 0, 0, 0, 0},
        // B in its shortest form, whatever was typed.
        DscCase{"written_shortest_text",
                {"x", "0.1", "--dsc", "1.2:8:7.50"},
                "1.2:8:7.5",
                true,
                1,
                18,
                8,
                120},
        DscCase{"force_after_dsc_wins",
                {"x", "0.1", "--dsc", "off", "--force-dsc"},
                "1.1:4:8",
                true,
                1,
                17,
                4,
                128}),
    [](const ::testing::TestParamInfo<DscCase>& p) { return std::string(p.param.name); });

TEST_F(ResultJson, EndlessDurationIsNull) {
  // The interrupt at the second frame ends an endless run with 2 frames, and an infinite duration
  // appears as null.
  const nlohmann::json j =
      Run(R"({"windows": {"interrupts": [{"first": 2, "count": 1}]}})", {"x", "inf"}, 0);
  EXPECT_TRUE(j["options"]["duration"].is_null());
  EXPECT_EQ(j["frames"], 2);
}

TEST_F(ResultJson, ReplacesAnOlderResultAndLeavesNoTemporaryFile) {
  const std::string target = Path("result.json");
  std::ofstream(target) << "old";
  // Open and Commit are called straight on ResultFile, without running the program; the commit
  // must replace "old".
  ResultFile file;
  ASSERT_TRUE(file.Open(target.c_str()));
  ASSERT_TRUE(file.Commit("{}\n"));
  EXPECT_EQ(Read(target), "{}\n");
  EXPECT_FALSE(fs::exists(ResultFile::TemporaryFor(target.c_str())));
}

TEST_F(ResultJson, AResultNeverCommittedLeavesNothing) {
  const std::string target = Path("result.json");
  {
    ResultFile file;
    ASSERT_TRUE(file.Open(target.c_str()));
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(ResultFile::TemporaryFor(target.c_str())));
}

// Windows refuses to move onto an existing file unless asked to replace it;
// the simulated kernel32 does too, so the flag is tested here.
TEST_F(ResultJson, MoveRefusesAnExistingTargetWithoutTheReplaceFlag) {
  // Installs the machine without starting the program, because GetLastError reads from the
  // machine.
  fixture::Install();  // the last error lives in the machine
  std::ofstream(Path("a")) << "a";
  std::ofstream(Path("b")) << "b";
  // The u"" prefix turns the path's u16string into the std::u16string that MoveFileExW takes as
  // UTF-16.
  const std::u16string a = u"" + fs::path(Path("a")).u16string();
  const std::u16string b = u"" + fs::path(Path("b")).u16string();
  // Flags 0 ask for no replace, so moving onto the existing "b" must fail with
  // ERROR_ALREADY_EXISTS.
  EXPECT_EQ(MoveFileExW(a.c_str(), b.c_str(), 0), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The failed move leaves "b" as it was.
  EXPECT_EQ(Read(Path("b")), "b");
  // ReplaceFileWith(a, b) moves "a" onto "b", so "b" then holds "a" and "a" no longer exists.
  EXPECT_TRUE(ReplaceFileWith(Path("a").c_str(), Path("b").c_str()));
  EXPECT_EQ(Read(Path("b")), "a");
  EXPECT_FALSE(fs::exists(Path("a")));
}

struct EscapeCase {
  const char* name;
  std::string text;
  std::string parsed;  // what a JSON parser reads back
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class JsonStrings : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStrings, ParseBackAsTheText) {
  const EscapeCase& c = GetParam();
  std::string literal;
  // AppendJsonString appends a complete quoted JSON literal; parse throws if the text is not valid
  // JSON.
  AppendJsonString(literal, c.text);
  nlohmann::json parsed;
  ASSERT_NO_THROW(parsed = nlohmann::json::parse(literal)) << literal;
  EXPECT_EQ(parsed.get<std::string>(), c.parsed) << literal;
}

// The explicit length 9 keeps the embedded characters, and the NUL byte is added apart from the
// literal. The ill-formed UTF-8 rows expect one U+FFFD (EF BF BD) for each byte of the bad
// sequence, e.g. four for the four-byte sequence past U+10FFFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStrings,
    ::testing::Values(
        EscapeCase{"plain", "C:/runs/a.json", "C:/runs/a.json"}, EscapeCase{"empty", "", ""},
        EscapeCase{"quotes", "say \"hi\"", "say \"hi\""},
        EscapeCase{"windows_path", "C:\\runs\\a b\\x.raw", "C:\\runs\\a b\\x.raw"},
        EscapeCase{"controls", std::string("a\nb\rc\td\x01\x1f", 9) + std::string(1, '\0') + "e",
                   std::string("a\nb\rc\td\x01\x1f", 9) + std::string(1, '\0') + "e"},
        EscapeCase{"delete_kept", "a\x7f", "a\x7f"},
        EscapeCase{"two_three_four_bytes", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80",
                   "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80"},
        EscapeCase{"lone_latin1_byte", "caf\xE9.raw", "caf\xEF\xBF\xBD.raw"},
        EscapeCase{"truncated_sequence", "a\xE2\x80", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"overlong_slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"past_unicode", "\xF4\x90\x80\x80",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const ::testing::TestParamInfo<EscapeCase>& p) { return std::string(p.param.name); });

}  // namespace
