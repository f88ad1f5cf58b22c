// --dsc and its two shorthands: the setting each command line leaves, its one
// text, and the usage error of every kind of mistake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/scan_options.h"
#include "app/dsc_setting.h"
#include "app/options.h"

namespace {

using fixture::Scan;

// The name becomes the gtest case name. Exactly one of text and error is set in each row.
struct DscOptionCase {
  const char* name;
  std::vector<std::string> args;
  const char* text;   // the setting's text; nullptr when the line is a usage error
  const char* error;  // the usage error line; nullptr when there is none
};

void PrintTo(const DscOptionCase& c, std::ostream* os) { *os << c.name; }

class DscOption : public ::testing::TestWithParam<DscOptionCase> {};

// Scan turns the words into RunOptions, where an empty usage error means the line was accepted.
// Mapping that to nullptr lets EXPECT_STREQ compare against a null expected error.
TEST_P(DscOption, ReadsTheSettingOrRefusesTheLine) {
  const DscOptionCase& c = GetParam();
  const RunOptions o = Scan(c.args);
  EXPECT_STREQ(o.usageError[0] == '\0' ? nullptr : o.usageError, c.error);
  // Rows that expect a usage error stop here; the settings list of a refused line is not checked.
  if (c.text == nullptr) return;
  // The settings run, comma-separated: one for a single run.
  std::string texts;
  // Each setting is formatted into its fixed buffer, and the texts are joined with commas in list
  // order. A sweep's expected text therefore reads like the option, normalised.
  for (const DscSetting& setting : o.dscList) {
    char text[kDscTextSize];
    FormatDscSetting(setting, text);
    texts += (texts.empty() ? "" : ",") + std::string(text);
  }
  EXPECT_EQ(texts, c.text);
}

// Rows fall into groups. With no DSC option the setting is forced 1.1:4:8. The last of --dsc,
// --force-dsc and --no-force-dsc wins, and the value of --dsc is never read as an option. Bits are
// whole sixteenths, so 7.50 and 7.5 are one setting and count as a duplicate in a list. Each error
// quotes the whole value. A mistake stays a usage error whatever option follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DscOption,
    ::testing::Values(
        // What runs today must not change.
        DscOptionCase{"default_forces_1_1", {"x", "1"}, "1.1:4:8", nullptr},
        DscOptionCase{"no_force_is_listed", {"--no-force-dsc"}, "listed", nullptr},
        DscOptionCase{"listed", {"--dsc", "listed"}, "listed", nullptr},
        DscOptionCase{"off", {"--dsc", "off"}, "off", nullptr},
        DscOptionCase{"version_1_2_eight_slices", {"--dsc", "1.2:8:10"}, "1.2:8:10", nullptr},
        // B is kept in sixteenths and shown in its shortest form.
        DscOptionCase{"half_bit", {"--dsc", "1.2:4:7.50"}, "1.2:4:7.5", nullptr},
        DscOptionCase{"sixteenth", {"--dsc", "1.1:1:9.0625"}, "1.1:1:9.0625", nullptr},
        DscOptionCase{"whole_with_point", {"--dsc", "1.1:64:8.0"}, "1.1:64:8", nullptr},
        DscOptionCase{"limits", {"--dsc", "1.1:64:64"}, "1.1:64:64", nullptr},
        DscOptionCase{"smallest_bits", {"--dsc", "1.1:1:0.0625"}, "1.1:1:0.0625", nullptr},
        // The last of the three options wins.
        DscOptionCase{"force_after_dsc", {"--dsc", "off", "--force-dsc"}, "1.1:4:8", nullptr},
        DscOptionCase{
            "no_force_after_dsc", {"--dsc", "1.2:2:12", "--no-force-dsc"}, "listed", nullptr},
        DscOptionCase{
            "dsc_after_no_force", {"--no-force-dsc", "--dsc", "1.2:2:12"}, "1.2:2:12", nullptr},
        DscOptionCase{"dsc_twice", {"--dsc", "off", "--dsc", "listed"}, "listed", nullptr},
        // The value is taken, not scanned as an option; as the last word it is
        // ignored, as every option's value is.
        DscOptionCase{"value_taken",
                      {"--dsc", "--no-force-dsc"},
                      nullptr,
                      "dmcheck: --dsc needs listed, off or V:S:B, not '--no-force-dsc'"},
        DscOptionCase{"last_word_ignored", {"x", "1", "--dsc"}, "1.1:4:8", nullptr},
        // Every mistake names --dsc and the value.
        DscOptionCase{"unknown_word",
                      {"--dsc", "on"},
                      nullptr,
                      "dmcheck: --dsc needs listed, off or V:S:B, not 'on'"},
        DscOptionCase{"case_sensitive",
                      {"--dsc", "OFF"},
                      nullptr,
                      "dmcheck: --dsc needs listed, off or V:S:B, not 'OFF'"},
        DscOptionCase{
            "empty", {"--dsc", ""}, nullptr, "dmcheck: --dsc needs listed, off or V:S:B, not ''"},
        DscOptionCase{"two_fields",
                      {"--dsc", "1.1:4"},
                      nullptr,
                      "dmcheck: --dsc needs listed, off or V:S:B, not '1.1:4'"},
        DscOptionCase{"unknown_version",
                      {"--dsc", "1.3:4:8"},
                      nullptr,
                      "dmcheck: --dsc needs a DSC version of 1.1 or 1.2 in V:S:B, not '1.3:4:8'"},
        DscOptionCase{"version_as_number",
                      {"--dsc", "17:4:8"},
                      nullptr,
                      "dmcheck: --dsc needs a DSC version of 1.1 or 1.2 in V:S:B, not '17:4:8'"},
        DscOptionCase{"no_slices",
                      {"--dsc", "1.1:0:8"},
                      nullptr,
                      "dmcheck: --dsc needs slices from 1 to 64 in V:S:B, not '1.1:0:8'"},
        DscOptionCase{"too_many_slices",
                      {"--dsc", "1.1:65:8"},
                      nullptr,
                      "dmcheck: --dsc needs slices from 1 to 64 in V:S:B, not '1.1:65:8'"},
        DscOptionCase{"signed_slices",
                      {"--dsc", "1.1:+4:8"},
                      nullptr,
                      "dmcheck: --dsc needs slices from 1 to 64 in V:S:B, not '1.1:+4:8'"},
        DscOptionCase{"huge_slices",
                      {"--dsc", "1.1:99999999999999999999:8"},
                      nullptr,
                      "dmcheck: --dsc needs slices from 1 to 64 in V:S:B, not "
                      "'1.1:99999999999999999999:8'"},
        DscOptionCase{"zero_bits",
                      {"--dsc", "1.1:4:0"},
                      nullptr,
                      "dmcheck: --dsc needs bits per pixel above 0, at most 64, in steps of 1/16 "
                      "in V:S:B, not '1.1:4:0'"},
        DscOptionCase{"too_many_bits",
                      {"--dsc", "1.1:4:64.0625"},
                      nullptr,
                      "dmcheck: --dsc needs bits per pixel above 0, at most 64, in steps of 1/16 "
                      "in V:S:B, not '1.1:4:64.0625'"},
        DscOptionCase{"not_a_sixteenth",
                      {"--dsc", "1.1:4:8.01"},
                      nullptr,
                      "dmcheck: --dsc needs bits per pixel above 0, at most 64, in steps of 1/16 "
                      "in V:S:B, not '1.1:4:8.01'"},
        DscOptionCase{"five_decimals",
                      {"--dsc", "1.1:4:8.06251"},
                      nullptr,
                      "dmcheck: --dsc needs bits per pixel above 0, at most 64, in steps of 1/16 "
                      "in V:S:B, not '1.1:4:8.06251'"},
        DscOptionCase{"bare_point",
                      {"--dsc", "1.1:4:8."},
                      nullptr,
                      "dmcheck: --dsc needs bits per pixel above 0, at most 64, in steps of 1/16 "
                      "in V:S:B, not '1.1:4:8.'"},
        DscOptionCase{"exponent",
                      {"--dsc", "1.1:4:8e0"},
                      nullptr,
                      "dmcheck: --dsc needs bits per pixel above 0, at most 64, in steps of 1/16 "
                      "in V:S:B, not '1.1:4:8e0'"},
        DscOptionCase{"fourth_field",
                      {"--dsc", "1.1:4:8:1"},
                      nullptr,
                      "dmcheck: --dsc needs bits per pixel above 0, at most 64, in steps of 1/16 "
                      "in V:S:B, not '1.1:4:8:1'"},
        // A list: the sweep's settings in order, each in its one text.
        DscOptionCase{"empty_element",
                      {"--dsc", "off,"},
                      nullptr,
                      "dmcheck: --dsc needs a setting between every two commas, not 'off,'"},
        DscOptionCase{"leading_comma",
                      {"--dsc", ",off"},
                      nullptr,
                      "dmcheck: --dsc needs a setting between every two commas, not ',off'"},
        DscOptionCase{"mistake_in_list",
                      {"--dsc", "off,1.1:4:7.99"},
                      nullptr,
                      "dmcheck: --dsc needs bits per pixel above 0, at most 64, in steps of 1/16 "
                      "in V:S:B, not 'off,1.1:4:7.99'"},
        DscOptionCase{"same_setting_twice",
                      {"--dsc", "1.2:4:7.5,1.2:4:7.50"},
                      nullptr,
                      "dmcheck: --dsc needs each setting once, not '1.2:4:7.5,1.2:4:7.50'"},
        DscOptionCase{
            "list_in_order", {"--dsc", "off,1.2:4:7.50,listed"}, "off,1.2:4:7.5,listed", nullptr},
        // A mistake is a usage error whichever option comes after it.
        DscOptionCase{"mistake_then_force",
                      {"--dsc", "bad", "--force-dsc"},
                      nullptr,
                      "dmcheck: --dsc needs listed, off or V:S:B, not 'bad'"}),
    [](const ::testing::TestParamInfo<DscOptionCase>& p) { return std::string(p.param.name); });

// What each kind of setting writes into a mode the driver listed.
TEST(DscSettingWrite, WritesWhatTheSettingSays) {
  // The listed mode holds values that no setting below writes, so a row that leaves a field alone
  // shows up as the listed value.
  DirectModeDisplayMode listed = {};
  listed.dscMode = 9;
  listed.dscVer = 18;
  listed.slices = 3;
  listed.bppx16 = 200;
  // The forced setting (text 1.1:4:8) writes mode 1, version 17, 4 slices and 128 sixteenths (8 ×
  // 16). Listed changes nothing, Off zeroes all four fields, and a written setting sets mode 1 and
  // copies its own three values.
  const struct {
    DscSetting setting;
    std::uint32_t dscMode, dscVer, slices, bppx16;
  } cases[] = {
      {kForcedDsc, 1, 17, 4, 128},
      {kListedDsc, 9, 18, 3, 200},
      {{DscSetting::Kind::Off, 0, 0, 0}, 0, 0, 0, 0},
      {{DscSetting::Kind::Written, 18, 8, 160}, 1, 18, 8, 160},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so one setting's writes cannot leak into the next.
    DirectModeDisplayMode m = listed;
    ApplyDscSetting(m, c.setting);
    char text[kDscTextSize];
    // The setting's text is only used to label a failing field.
    FormatDscSetting(c.setting, text);
    EXPECT_EQ(m.dscMode, c.dscMode) << text;
    EXPECT_EQ(m.dscVer, c.dscVer) << text;
    EXPECT_EQ(m.slices, c.slices) << text;
    EXPECT_EQ(m.bppx16, c.bppx16) << text;
  }
}

}  // namespace
