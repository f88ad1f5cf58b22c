#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../support/scan_options.h"
#include "app/options.h"

namespace {

using fixture::Scan;

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  double duration;
  bool forceDsc;
  bool powerOff;
  int mode;
  const char* image;  // nullptr: none
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class OptionScan : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionScan, FillsRunOptions) {
  const OptionCase& c = GetParam();
  const RunOptions o = Scan(c.args);
  EXPECT_DOUBLE_EQ(o.duration, c.duration);
  EXPECT_EQ(o.forceDsc, c.forceDsc);
  EXPECT_EQ(o.powerOff, c.powerOff);
  EXPECT_EQ(o.mode, c.mode);
  if (c.image == nullptr) {
    EXPECT_EQ(o.image, nullptr);
  } else {
    ASSERT_NE(o.image, nullptr);
    EXPECT_STREQ(o.image, c.image);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionScan,
    ::testing::Values(
        OptionCase{"none", {}, 15.0, true, false, -1, nullptr},
        OptionCase{"lone_flag", {"--no-force-dsc"}, 15.0, false, false, -1, nullptr},
        OptionCase{"lone_number_ignored", {"30"}, 15.0, true, false, -1, nullptr},
        OptionCase{"mode_value_is_duration", {"--mode", "2"}, 2.0, true, false, 2, nullptr},
        OptionCase{"image_path_is_duration", {"--image", "x.raw"}, 0.0, true, false, -1, "x.raw"},
        OptionCase{"image_numeric_path", {"--image", "30.raw"}, 30.0, true, false, -1, "30.raw"},
        OptionCase{
            "last_dsc_wins", {"--force-dsc", "--no-force-dsc"}, 0.0, false, false, -1, nullptr},
        OptionCase{
            "mode_value_scanned_as_option", {"--mode", "--power-off"}, 0.0, true, true, 0, nullptr},
        OptionCase{"mode_last_ignored", {"5", "6", "--mode"}, 6.0, true, false, -1, nullptr},
        OptionCase{"image_last_ignored", {"1", "2", "--image"}, 2.0, true, false, -1, nullptr},
        OptionCase{
            "mode_twice_last_wins", {"--mode", "5", "--mode", "7"}, 5.0, true, false, 7, nullptr},
        OptionCase{"leading_integer", {"--mode", "12abc"}, 12.0, true, false, 12, nullptr},
        OptionCase{"negative_mode", {"--mode", "-3"}, -3.0, true, false, -3, nullptr},
        OptionCase{"huge_mode_clamped",
                   {"--mode", "99999999999999"},
                   99999999999999.0,
                   true,
                   false,
                   2147483647,
                   nullptr},
        OptionCase{"case_sensitive", {"--POWER-OFF", "--Mode", "3"}, 0.0, true, false, -1, nullptr},
        OptionCase{"image_consumes_value",
                   {"x", "--image", "--power-off"},
                   0.0,
                   true,
                   false,
                   -1,
                   "--power-off"},
        OptionCase{"duration_with_space", {"x", "  2.5s"}, 2.5, true, false, -1, nullptr},
        OptionCase{
            "power_off_sticks", {"--power-off", "--force-dsc"}, 0.0, true, true, -1, nullptr}),
    [](const ::testing::TestParamInfo<OptionCase>& p) { return std::string(p.param.name); });

TEST(OptionScanSpecial, InfinityAndNanDurations) {
  EXPECT_TRUE(std::isinf(Scan({"x", "inf"}).duration));
  EXPECT_TRUE(std::isnan(Scan({"x", "nan"}).duration));
}

struct TesterCase {
  const char* name;
  std::vector<std::string> args;
  double duration;
  bool help;
  bool version;
  bool list;
  int display;             // -1: not given
  const char* json;        // nullptr: none
  const char* usageError;  // nullptr: none
};

void PrintTo(const TesterCase& c, std::ostream* os) { *os << c.name; }

class TesterOptionScan : public ::testing::TestWithParam<TesterCase> {};

TEST_P(TesterOptionScan, FillsRunOptions) {
  const TesterCase& c = GetParam();
  const RunOptions o = Scan(c.args);
  if (std::isinf(c.duration)) {
    EXPECT_TRUE(std::isinf(o.duration) && o.duration > 0);
  } else {
    EXPECT_DOUBLE_EQ(o.duration, c.duration);
  }
  EXPECT_EQ(o.help, c.help);
  EXPECT_EQ(o.version, c.version);
  EXPECT_EQ(o.list, c.list);
  EXPECT_EQ(o.displayGiven, c.display >= 0);
  if (c.display >= 0) {
    EXPECT_EQ(o.display, c.display);
  }
  EXPECT_STREQ(o.json, c.json);
  EXPECT_STREQ(o.usageError[0] == '\0' ? nullptr : o.usageError, c.usageError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TesterOptionScan,
    ::testing::Values(
        TesterCase{"help_first", {"--help", "3"}, 3.0, true, false, false, -1, nullptr, nullptr},
        TesterCase{"short_help", {"x", "2", "-h"}, 2.0, true, false, false, -1, nullptr, nullptr},
        TesterCase{"windows_help", {"/?"}, 15.0, true, false, false, -1, nullptr, nullptr},
        TesterCase{"help_as_image_value_is_a_path",
                   {"--image", "--help"},
                   0.0,
                   false,
                   false,
                   false,
                   -1,
                   nullptr,
                   nullptr},
        TesterCase{"help_as_json_value_is_a_path",
                   {"x", "1", "--json", "-h"},
                   1.0,
                   false,
                   false,
                   false,
                   -1,
                   "-h",
                   nullptr},
        TesterCase{"version_and_list",
                   {"--version", "--list"},
                   0.0,
                   false,
                   true,
                   true,
                   -1,
                   nullptr,
                   nullptr},
        TesterCase{"duration_wins_after",
                   {"x", "3", "--duration", "0.5"},
                   0.5,
                   false,
                   false,
                   false,
                   -1,
                   nullptr,
                   nullptr},
        TesterCase{"duration_wins_at_second_place",
                   {"x", "--duration", "2.5"},
                   2.5,
                   false,
                   false,
                   false,
                   -1,
                   nullptr,
                   nullptr},
        TesterCase{"duration_twice_last_wins",
                   {"--duration", "1", "--duration", "2"},
                   2.0,
                   false,
                   false,
                   false,
                   -1,
                   nullptr,
                   nullptr},
        TesterCase{"duration_inf",
                   {"--duration", "inf"},
                   INFINITY,
                   false,
                   false,
                   false,
                   -1,
                   nullptr,
                   nullptr},
        TesterCase{"duration_zero",
                   {"x", "5", "--duration", "0"},
                   0.0,
                   false,
                   false,
                   false,
                   -1,
                   nullptr,
                   nullptr},
        TesterCase{"duration_last_ignored",
                   {"x", "4", "--duration"},
                   4.0,
                   false,
                   false,
                   false,
                   -1,
                   nullptr,
                   nullptr},
        TesterCase{"duration_nan",
                   {"x", "4", "--duration", "nan"},
                   4.0,
                   false,
                   false,
                   false,
                   -1,
                   nullptr,
                   "dmcheck: --duration needs seconds (a number, 0 or more, or inf), not 'nan'"},
        TesterCase{"duration_negative",
                   {"x", "4", "--duration", "-1"},
                   4.0,
                   false,
                   false,
                   false,
                   -1,
                   nullptr,
                   "dmcheck: --duration needs seconds (a number, 0 or more, or inf), not '-1'"},
        TesterCase{"duration_with_unit",
                   {"x", "4", "--duration", "5s"},
                   4.0,
                   false,
                   false,
                   false,
                   -1,
                   nullptr,
                   "dmcheck: --duration needs seconds (a number, 0 or more, or inf), not '5s'"},
        TesterCase{"duration_empty",
                   {"x", "4", "--duration", ""},
                   4.0,
                   false,
                   false,
                   false,
                   -1,
                   nullptr,
                   "dmcheck: --duration needs seconds (a number, 0 or more, or inf), not ''"},
        TesterCase{"display_value_skipped",
                   {"--display", "1", "--power-off"},
                   1.0,
                   false,
                   false,
                   false,
                   1,
                   nullptr,
                   nullptr},
        TesterCase{"display_zero",
                   {"x", "1", "--display", "0"},
                   1.0,
                   false,
                   false,
                   false,
                   0,
                   nullptr,
                   nullptr},
        TesterCase{"display_negative",
                   {"x", "1", "--display", "-1"},
                   1.0,
                   false,
                   false,
                   false,
                   -1,
                   nullptr,
                   "dmcheck: --display needs a display index (0 or more), not '-1'"},
        TesterCase{"display_too_large",
                   {"x", "1", "--display", "4294967296"},
                   1.0,
                   false,
                   false,
                   false,
                   -1,
                   nullptr,
                   "dmcheck: --display needs a display index (0 or more), not '4294967296'"},
        TesterCase{"display_last_ignored",
                   {"x", "1", "--display"},
                   1.0,
                   false,
                   false,
                   false,
                   -1,
                   nullptr,
                   nullptr},
        TesterCase{"json_value_skipped",
                   {"--json", "--list"},
                   0.0,
                   false,
                   false,
                   false,
                   -1,
                   "--list",
                   nullptr}),
    [](const ::testing::TestParamInfo<TesterCase>& p) { return std::string(p.param.name); });

}  // namespace
