// The result files of a sweep, read as a CI system reads them: the JSON
// object field by field, and the JUnit report validated against the project's
// schema by xmllint, then its test cases checked.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/dmsim_process.h"
#include "../support/temp_dir.h"

namespace {

// A missing file reads as empty, and the JSON parse in the first test then throws.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The attributes of every element named tag, in document order.
std::vector<std::string> Elements(const std::string& xml, const std::string& tag) {
  std::vector<std::string> found;
  // Matches an opening or self-closing tag. Group 1 holds the attributes with their leading space,
  // or is empty when there are none. Because a space, '/' or '>' must follow the name, "testsuite"
  // does not match "<testsuites ...>".
  const std::regex element("<" + tag + "( [^>]*)?/?>");
  for (std::sregex_iterator it(xml.begin(), xml.end(), element), end; it != end; ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// SetUp runs dmsim afresh for each TEST_F, so the two tests below do not share a run.
class SweepResults : public ::testing::Test {
 protected:
  // The 144 Hz mode refused uncompressed and running at 1.2:8:10, the 60 Hz
  // mode running both: with --require-pass the refusal makes the exit code 4.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    dmsim::Options options;
    options.dir = dir_.path();
    // --modes 0,2 crossed with --dsc off,1.2:8:10 gives four cases in the order mode 0 off, mode 0
    // DSC, mode 2 off, mode 2 DSC, as the JUnit names below show. The exact frame counts and times
    // asserted are from a --virtual-time run.
    run_ = dmsim::Run({"--virtual-time", "--scenario", "scenarios/dsc-link.json", "--", "x", "0.2",
                       "--modes", "0,2", "--dsc", "off,1.2:8:10", "--timing", "--json",
                       dir_.File("r.json"), "--junit", dir_.File("r.xml"), "--require-pass"},
                      options);
  }

  support::TempDir dir_{"dmcheck-sweep"};
  dmsim::Result run_;
};

TEST_F(SweepResults, JsonHasOneEntryPerCase) {
  ASSERT_EQ(run_.exitCode, 4) << run_.err;
  const nlohmann::json j = nlohmann::json::parse(ReadWhole(dir_.File("r.json")));
  EXPECT_EQ(j["exitCode"], 4);
  EXPECT_TRUE(j["failure"].is_null());
  EXPECT_EQ(j["display"], (nlohmann::json{{"index", 0}, {"displayId", "0x80061001"}}));
  EXPECT_EQ(j["options"]["dsc"], (nlohmann::json{"off", "1.2:8:10"}));
  EXPECT_EQ(j["options"]["modes"], (nlohmann::json{0, 2}));
  EXPECT_EQ(j["options"]["sweep"], false);
  EXPECT_EQ(j["options"]["requirePass"], true);
  EXPECT_EQ(j["options"]["junit"], dir_.File("r.xml"));
  // 3 passes plus 1 refusal add up to the four cases.
  EXPECT_EQ(j["counts"], (nlohmann::json{{"pass", 3},
                                         {"marginal", 0},
                                         {"fail", 0},
                                         {"pacing", 0},
                                         {"refused", 1},
                                         {"fatal", 0},
                                         {"notRun", 0}}));
  ASSERT_EQ(j["cases"].size(), 4u);
  // Case numbers start at 1; the refused case is mode 0 without DSC.
  const nlohmann::json& refused = j["cases"][0];
  EXPECT_EQ(refused["case"], 1);
  EXPECT_EQ(refused["outcome"], "REFUSED");
  EXPECT_TRUE(refused["reason"].is_null());
  EXPECT_EQ(refused["failure"], "SetDisplayMode = 0xffffffff");
  EXPECT_EQ(refused["dsc"], "off");
  EXPECT_EQ(refused["mode"]["index"], 0);
  EXPECT_EQ(refused["mode"]["dscMode"], 0);
  // A refused case never ran, so every run figure is null rather than zero.
  for (const char* key :
       {"frames", "seconds", "fps", "presentErrors", "waitTimeouts", "interrupted", "pacing"}) {
    EXPECT_TRUE(refused[key].is_null()) << key;
  }
  const nlohmann::json& ran = j["cases"][1];
  EXPECT_EQ(ran["case"], 2);
  EXPECT_EQ(ran["outcome"], "PASS");
  EXPECT_TRUE(ran["failure"].is_null());
  EXPECT_EQ(ran["dsc"], "1.2:8:10");
  EXPECT_EQ(ran["mode"], (nlohmann::json{{"index", 0},
                                         {"width", 2880},
                                         {"height", 1600},
                                         {"refreshHz", 144.0},
                                         {"format", 22},
                                         {"dscMode", 1},
                                         {"dscVer", 18},
                                         {"slices", 8},
                                         {"bppx16", 160}}));
  // 0.2 s at 144 Hz is 28.8 vblanks, giving 29 frames.
  EXPECT_EQ(ran["frames"], 29);
  EXPECT_NEAR(ran["fps"].get<double>(), 144.0, 0.01);
  EXPECT_EQ(ran["presentErrors"], 0);
  EXPECT_EQ(ran["interrupted"], false);
  EXPECT_EQ(ran["pacing"]["word"], "PASS");
  // The fourth case is mode 2 with DSC, the last in sweep order.
  EXPECT_EQ(j["cases"][3]["mode"]["index"], 2);
  EXPECT_EQ(j["cases"][3]["dsc"], "1.2:8:10");
}

TEST_F(SweepResults, JunitValidatesWithOneTestcasePerCase) {
  ASSERT_EQ(run_.exitCode, 4) << run_.err;
  const std::string report = dir_.File("r.xml");
  dmsim::Options quiet;
  quiet.dir = dir_.path();
  // RunProgram runs an arbitrary program rather than dmsim; here the shell runs the project's
  // schema validation script on the report.
  const dmsim::Result valid = dmsim::RunProgram(
      {"/bin/sh", std::string(SOURCE_ROOT) + "/tests/junit/validate_junit.sh", report}, quiet);
  EXPECT_EQ(valid.exitCode, 0) << valid.err;

  const std::string xml = ReadWhole(report);
  const std::vector<std::string> suites = Elements(xml, "testsuites");
  ASSERT_EQ(suites.size(), 1u);
  // The refusal counts as a failure, not an error, in the JUnit totals.
  EXPECT_NE(suites[0].find(R"(tests="4" failures="1" errors="0" skipped="0")"), std::string::npos);
  const std::vector<std::string> suite = Elements(xml, "testsuite");
  ASSERT_EQ(suite.size(), 1u);
  EXPECT_NE(suite[0].find(R"(name="dmcheck.display-0x80061001")"), std::string::npos);
  const std::vector<std::string> cases = Elements(xml, "testcase");
  ASSERT_EQ(cases.size(), 4u);
  const char* names[] = {
      "mode0-2880x1600-144.000Hz-dsc-off", "mode0-2880x1600-144.000Hz-dsc-1.2:8:10",
      "mode2-2880x1600-60.000Hz-dsc-off", "mode2-2880x1600-60.000Hz-dsc-1.2:8:10"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NE(cases[i].find(std::string("name=\"") + names[i] + "\""), std::string::npos)
        << cases[i];
  }
  // The refused case takes no time; the compressed 144 Hz case reports its 0.2 s run as 0.201.
  EXPECT_NE(cases[0].find(R"(time="0.000")"), std::string::npos) << cases[0];
  EXPECT_NE(cases[1].find(R"(time="0.201")"), std::string::npos) << cases[1];
  const std::vector<std::string> failures = Elements(xml, "failure");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], R"( type="REFUSED" message="SetDisplayMode = 0xffffffff")");
  // Every case gets a system-out, the refused one included.
  EXPECT_EQ(Elements(xml, "system-out").size(), 4u);
  EXPECT_NE(xml.find("<system-out>PRESENT RESULT: 29 frames in 0.2s = 144.00 fps avg"),
            std::string::npos);
}

// A run that ends before any case still reports: one error named dmcheck.
TEST(SweepResultsBeforeAnyCase, JunitHoldsOneError) {
  support::TempDir dir("dmcheck-sweep");
  dmsim::Options options;
  options.dir = dir.path();
  // Mode 7 does not exist among the scenario's 4 modes, so the run ends with exit 2 before any
  // case is run, yet the JUnit file is still written.
  const dmsim::Result run =
      dmsim::Run({"--virtual-time", "--scenario", "scenarios/dsc-link.json", "--", "x", "0.2",
                  "--modes", "7,1", "--junit", dir.File("r.xml")},
                 options);
  ASSERT_EQ(run.exitCode, 2) << run.err;
  const std::string xml = ReadWhole(dir.File("r.xml"));
  const std::vector<std::string> cases = Elements(xml, "testcase");
  ASSERT_EQ(cases.size(), 1u);
  EXPECT_NE(cases[0].find(R"(name="dmcheck")"), std::string::npos);
  // The x delimiter is needed because the message contains `)"`, which would end a plain R"(
  // literal early.
  EXPECT_EQ(Elements(xml, "error"),
            (std::vector<std::string>{R"x( message="RESULT: no mode 7 (count 4)")x"}));
}

}  // namespace
