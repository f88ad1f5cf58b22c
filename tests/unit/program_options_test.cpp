// The option scan: one table of command lines and every field of the options
// each must give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/scan_options.h"
#include "app/options.h"

namespace {

using fixture::Scan;

// Every field of RunOptions, as a scan of no words gives it; a row names only
// what its words change.
struct Want {
  // NAN never equals itself, so the test checks those rows with isnan. The duration is the second
  // word read as strtod reads it: "  2.5s" gives 2.5, "x.raw" gives 0 and "30.raw" gives 30.
  // --duration overrides it and must be a whole number of 0 or more, or inf.
  double duration = 15.0;  // NAN: not a number
  // Compared against ForceDsc(), which is false after --no-force-dsc or a --dsc list, and true
  // again after a later --force-dsc.
  bool forceDsc = true;
  bool powerOff = false;
  // -1 means no index. --mode reads the leading integer of its value, clamped to 2147483647, and
  // leaves the value to be scanned again, so --mode --power-off gives mode 0 and sets powerOff.
  std::int32_t mode = -1;
  bool modeGiven = false;
  // --image, --json, --csv and --junit take the next word as a path and skip it, even when it is
  // --help or --list; given as the last word, they are ignored.
  const char* image = nullptr;
  bool help = false;
  bool version = false;
  bool list = false;
  // An index of 0 is valid, so displayGiven tells it apart from no index. Negative values and
  // 4294967296, which is 2 to the 32nd, are refused and leave both fields unset.
  std::int32_t display = 0;
  bool displayGiven = false;
  const char* json = nullptr;
  // Empty, not null, when there is no error. Only the first error is kept, so a bad --modes value
  // is reported before its clash with --sweep.
  const char* usageError = "";
  bool timing = false;
  const char* csv = nullptr;
  // Kept in the order given. Repeats, empty elements, signs, a trailing comma and 2147483648 are
  // all refused.
  std::vector<std::uint32_t> modes = {};
  bool sweep = false;
  bool requirePass = false;
  const char* junit = nullptr;
  std::size_t dscCount = 1;  // settings run
  // True for more than one mode, for --sweep, or for more than one DSC setting.
  bool isSweep = false;
  // For example, --POWER-OFF and --Mode count as two, while the 3 after them does not.
  int unknownOptions = 0;       // lines in warnings: arguments that are no option
  // For example, the words x and "  2.5s" are warned about, while x followed by a plain number
  // such as 30 is not.
  bool durationWarned = false;  // the second argument's length is said
  bool gpuTime = false;
  // 0 means no load. A value must be a whole number above 0 and at most 1000. A missing value is
  // refused rather than ignored, and a refused clash with --headroom still keeps the value.
  double gpuLoadMs = 0.0;
  bool headroom = false;
  // Kept even when refused alongside --image; the usage error carries the refusal.
  bool frameCode = false;
};

// name becomes the test's name, and why is shown beside it on failure.
struct OptionRow {
  const char* name;
  const char* why;
  std::vector<std::string> args;
  Want want;
};

// Lets gtest print a failing row as its name and reason instead of its bytes.
void PrintTo(const OptionRow& row, std::ostream* os) { *os << row.name << " (" << row.why << ")"; }

// Designated initializers must follow Want's field order, which is why usageError sometimes comes
// before fields declared after it. A row names only the fields its words change.
const OptionRow kRows[] = {
    // The duration is the second word, whatever it is.
    {"none", "the defaults: 15 s, DSC forced, nothing else", {}, {}},
    {"lone_flag", "one word has no second word: 15 s", {"--no-force-dsc"}, {.forceDsc = false}},
    {"lone_number_ignored", "a number in first place is not the duration", {"30"}, {}},
    {"mode_value_is_duration",
     "--mode's value is the second word",
     {"--mode", "2"},
     {.duration = 2.0, .mode = 2, .modeGiven = true, .durationWarned = true}},
    {"image_path_is_duration",
     "a path in second place reads as 0 s",
     {"--image", "x.raw"},
     {.duration = 0.0, .image = "x.raw", .durationWarned = true}},
    {"image_numeric_path",
     "a path with a leading number reads as that many seconds",
     {"--image", "30.raw"},
     {.duration = 30.0, .image = "30.raw", .durationWarned = true}},
    {"duration_with_space",
     "the second word is read as strtod reads it: leading space and a trailing unit pass",
     {"x", "  2.5s"},
     {.duration = 2.5, .durationWarned = true}},
    {"duration_inf_positional",
     "inf in second place runs until Ctrl-C",
     {"x", "inf"},
     {.duration = INFINITY}},
    {"duration_nan_positional",
     "nan in second place is taken as it is: only --duration refuses it",
     {"x", "nan"},
     {.duration = NAN}},

    // Flags: the last of a pair wins, and they stick.
    {"last_dsc_wins",
     "the later of --force-dsc and --no-force-dsc wins",
     {"--force-dsc", "--no-force-dsc"},
     {.duration = 0.0, .forceDsc = false, .durationWarned = true}},
    {"power_off_sticks",
     "--power-off is not undone by a later flag",
     {"--power-off", "--force-dsc"},
     {.duration = 0.0, .powerOff = true, .durationWarned = true}},
    {"case_sensitive",
     "options are matched exactly, case included: two unknown options",
     {"--POWER-OFF", "--Mode", "3"},
     {.duration = 0.0, .unknownOptions = 2, .durationWarned = true}},

    // --mode reads its value but does not consume it.
    {"mode_value_scanned_as_option",
     "--mode's value is also scanned as an option; its leading integer is 0",
     {"--mode", "--power-off"},
     {.duration = 0.0, .powerOff = true, .mode = 0, .modeGiven = true, .durationWarned = true}},
    {"mode_last_ignored",
     "--mode as the last word has no value",
     {"5", "6", "--mode"},
     {.duration = 6.0}},
    {"mode_twice_last_wins",
     "the last --mode wins",
     {"--mode", "5", "--mode", "7"},
     {.duration = 5.0, .mode = 7, .modeGiven = true, .durationWarned = true}},
    {"leading_integer",
     "--mode reads the leading integer of its value",
     {"--mode", "12abc"},
     {.duration = 12.0, .mode = 12, .modeGiven = true, .durationWarned = true}},
    {"negative_mode",
     "a negative index is kept; the choice ignores it",
     {"--mode", "-3"},
     {.duration = -3.0, .mode = -3, .modeGiven = true, .durationWarned = true}},
    {"huge_mode_clamped",
     "an index past 32 bits is clamped, not undefined",
     {"--mode", "99999999999999"},
     {.duration = 99999999999999.0, .mode = 2147483647, .modeGiven = true, .durationWarned = true}},

    // --image, --json, --csv and --display take their value and skip it.
    {"image_last_ignored",
     "--image as the last word has no value",
     {"1", "2", "--image"},
     {.duration = 2.0}},
    {"image_consumes_value",
     "--image's value is a path even when it looks like an option",
     {"x", "--image", "--power-off"},
     {.duration = 0.0, .image = "--power-off", .durationWarned = true}},
    {"help_as_image_value_is_a_path",
     "--help as --image's value is a file name, not help",
     {"--image", "--help"},
     {.duration = 0.0, .image = "--help", .durationWarned = true}},
    {"help_as_json_value_is_a_path",
     "-h as --json's value is a file name, not help",
     {"x", "1", "--json", "-h"},
     {.duration = 1.0, .json = "-h"}},
    {"json_value_skipped",
     "--list as --json's value is a file name",
     {"--json", "--list"},
     {.duration = 0.0, .json = "--list", .durationWarned = true}},
    {"csv_with_timing",
     "--timing and --csv together",
     {"x", "30", "--timing", "--csv", "run.csv"},
     {.duration = 30.0, .timing = true, .csv = "run.csv"}},
    {"csv_consumes_value",
     "--timing as --csv's value is the file's name",
     {"x", "2", "--csv", "--timing"},
     {.duration = 2.0, .csv = "--timing"}},
    {"csv_value_is_duration",
     "the second word is the duration even when it is --csv's value",
     {"--csv", "4.5"},
     {.duration = 4.5, .csv = "4.5", .durationWarned = true}},
    {"csv_last_ignored",
     "--csv as the last word has no value: nothing is measured",
     {"x", "2", "--csv"},
     {.duration = 2.0}},
    {"timing_alone",
     "--timing alone measures, with the default duration",
     {"--timing"},
     {.timing = true}},
    {"mode_alone_measures_nothing",
     "without --timing or --csv nothing is measured",
     {"x", "2", "--mode", "1"},
     {.duration = 2.0, .mode = 1, .modeGiven = true}},

    // Help, version and list act wherever they stand.
    {"help_first",
     "--help first; the duration is still read",
     {"--help", "3"},
     {.duration = 3.0, .help = true}},
    {"short_help", "-h anywhere", {"x", "2", "-h"}, {.duration = 2.0, .help = true}},
    {"windows_help", "/? as on Windows", {"/?"}, {.help = true}},
    {"version_and_list",
     "--version and --list are both kept; the run acts on --version",
     {"--version", "--list"},
     {.duration = 0.0, .version = true, .list = true, .durationWarned = true}},

    // --duration wins over the second word and refuses what is not seconds.
    {"duration_wins_after",
     "--duration after the second word wins",
     {"x", "3", "--duration", "0.5"},
     {.duration = 0.5}},
    {"duration_wins_at_second_place",
     "--duration standing in second place still wins",
     {"x", "--duration", "2.5"},
     {.duration = 2.5}},
    {"duration_twice_last_wins",
     "the last --duration wins",
     {"--duration", "1", "--duration", "2"},
     {.duration = 2.0}},
    {"duration_inf",
     "--duration inf runs until Ctrl-C",
     {"--duration", "inf"},
     {.duration = INFINITY}},
    {"duration_zero", "0 s is a duration", {"x", "5", "--duration", "0"}, {.duration = 0.0}},
    {"duration_last_ignored",
     "--duration as the last word has no value",
     {"x", "4", "--duration"},
     {.duration = 4.0}},
    {"duration_nan",
     "nan is not seconds: a usage error, the second word stays",
     {"x", "4", "--duration", "nan"},
     {.duration = 4.0,
      .usageError = "dmcheck: --duration needs seconds (a number, 0 or more, or inf), not 'nan'"}},
    {"duration_negative",
     "negative seconds are refused",
     {"x", "4", "--duration", "-1"},
     {.duration = 4.0,
      .usageError = "dmcheck: --duration needs seconds (a number, 0 or more, or inf), not '-1'"}},
    {"duration_with_unit",
     "--duration wants the whole value a number, unlike the second word",
     {"x", "4", "--duration", "5s"},
     {.duration = 4.0,
      .usageError = "dmcheck: --duration needs seconds (a number, 0 or more, or inf), not '5s'"}},
    {"duration_empty",
     "an empty value is refused",
     {"x", "4", "--duration", ""},
     {.duration = 4.0,
      .usageError = "dmcheck: --duration needs seconds (a number, 0 or more, or inf), not ''"}},

    // --display takes an index from 0.
    {"display_value_skipped",
     "--display's value is skipped; the word after it is scanned",
     {"--display", "1", "--power-off"},
     {.duration = 1.0,
      .powerOff = true,
      .display = 1,
      .displayGiven = true,
      .durationWarned = true}},
    {"display_zero",
     "0 is a display index",
     {"x", "1", "--display", "0"},
     {.duration = 1.0, .displayGiven = true}},
    {"display_negative",
     "a negative index is refused and no display is given",
     {"x", "1", "--display", "-1"},
     {.duration = 1.0,
      .usageError = "dmcheck: --display needs a display index (0 or more), not '-1'"}},
    {"display_too_large",
     "an index past 32 bits is refused, not clamped",
     {"x", "1", "--display", "4294967296"},
     {.duration = 1.0,
      .usageError = "dmcheck: --display needs a display index (0 or more), not '4294967296'"}},
    {"display_last_ignored",
     "--display as the last word has no value",
     {"x", "1", "--display"},
     {.duration = 1.0}},

    // GPU time, the load and the search.
    {"gpu_time",
     "--gpu-time alone measures GPU time",
     {"x", "1", "--gpu-time"},
     {.duration = 1.0, .gpuTime = true}},
    {"gpu_load_fraction",
     "a fraction of a millisecond is a load; its value is skipped",
     {"x", "1", "--gpu-load-ms", "0.5", "--power-off"},
     {.duration = 1.0, .powerOff = true, .gpuLoadMs = 0.5}},
    {"gpu_load_most",
     "1000 ms is the largest load",
     {"x", "1", "--gpu-load-ms", "1000"},
     {.duration = 1.0, .gpuLoadMs = 1000.0}},
    {"gpu_load_zero",
     "no load is not a load",
     {"x", "1", "--gpu-load-ms", "0"},
     {.duration = 1.0,
      .usageError =
          "dmcheck: --gpu-load-ms needs milliseconds (a number above 0, at most 1000), not '0'"}},
    {"gpu_load_too_large",
     "more than a second of GPU work a frame is refused",
     {"x", "1", "--gpu-load-ms", "1000.5"},
     {.duration = 1.0,
      .usageError = "dmcheck: --gpu-load-ms needs milliseconds (a number above 0, at most 1000), "
                    "not '1000.5'"}},
    {"gpu_load_not_a_number",
     "the whole value must be a number",
     {"x", "1", "--gpu-load-ms", "8ms"},
     {.duration = 1.0,
      .usageError =
          "dmcheck: --gpu-load-ms needs milliseconds (a number above 0, at most 1000), not '8ms'"}},
    {"gpu_load_nan",
     "nan is no amount of work",
     {"x", "1", "--gpu-load-ms", "nan"},
     {.duration = 1.0,
      .usageError =
          "dmcheck: --gpu-load-ms needs milliseconds (a number above 0, at most 1000), not 'nan'"}},
    {"gpu_load_last",
     "--gpu-load-ms as the last word has no value: refused, not ignored",
     {"x", "1", "--gpu-load-ms"},
     {.duration = 1.0,
      .usageError =
          "dmcheck: --gpu-load-ms needs milliseconds (a number above 0, at most 1000), not ''"}},
    {"headroom",
     "--headroom searches",
     {"x", "1", "--headroom"},
     {.duration = 1.0, .headroom = true}},
    {"gpu_load_with_headroom",
     "the search sets the load itself: both together are refused",
     {"x", "1", "--headroom", "--gpu-load-ms", "4"},
     {.duration = 1.0,
      .usageError = "dmcheck: --gpu-load-ms cannot be given with --headroom",
      .gpuLoadMs = 4.0,
      .headroom = true}},
    {"frame_code",
     "--frame-code draws the number; it measures nothing by itself",
     {"x", "1", "--frame-code"},
     {.duration = 1.0, .frameCode = true}},
    {"frame_code_with_image",
     "the image replaces the pattern that would carry the number",
     {"x", "1", "--frame-code", "--image", "a.png"},
     {.duration = 1.0,
      .image = "a.png",
      .usageError = "dmcheck: --frame-code cannot be given with --image",
      .frameCode = true}},
    // The sweep: --modes, --sweep, a --dsc list; --require-pass and --junit.
    {"modes_in_order",
     "--modes keeps the order given, and more than one index is a sweep",
     {"x", "1", "--modes", "2,0,1"},
     {.duration = 1.0, .modes = {2, 0, 1}, .isSweep = true}},
    {"modes_one_index",
     "one index is a single run on that mode",
     {"x", "1", "--modes", "3"},
     {.duration = 1.0, .modes = {3}}},
    {"modes_repeated",
     "an index given twice would run a case twice",
     {"x", "1", "--modes", "1,2,1"},
     {.duration = 1.0, .usageError = "dmcheck: --modes needs each mode index once, not '1,2,1'"}},
    {"modes_empty_element",
     "an empty element is a typo, not a mode",
     {"x", "1", "--modes", "1,,2"},
     {.duration = 1.0,
      .usageError = "dmcheck: --modes needs mode indexes (0 or more) separated by commas, not "
                    "'1,,2'"}},
    {"modes_negative",
     "a sign is not part of an index",
     {"x", "1", "--modes", "-1"},
     {.duration = 1.0,
      .usageError = "dmcheck: --modes needs mode indexes (0 or more) separated by commas, not "
                    "'-1'"}},
    {"modes_trailing_comma",
     "a list ends with an index",
     {"x", "1", "--modes", "0,"},
     {.duration = 1.0,
      .usageError = "dmcheck: --modes needs mode indexes (0 or more) separated by commas, not "
                    "'0,'"}},
    {"modes_too_large",
     "an index past 31 bits is refused, not clamped",
     {"x", "1", "--modes", "2147483648"},
     {.duration = 1.0,
      .usageError = "dmcheck: --modes needs mode indexes (0 or more) separated by commas, not "
                    "'2147483648'"}},
    {"sweep_flag",
     "--sweep alone is a sweep of every mode",
     {"x", "1", "--sweep"},
     {.duration = 1.0, .sweep = true, .isSweep = true}},
    {"dsc_list_is_a_sweep",
     "two settings are two cases",
     {"x", "1", "--dsc", "off,1.2:8:10"},
     {.duration = 1.0, .forceDsc = false, .dscCount = 2, .isSweep = true}},
    {"force_after_dsc_list",
     "--force-dsc after a list replaces the whole list: a single run again",
     {"x", "1", "--dsc", "off,1.2:8:10", "--force-dsc"},
     {.duration = 1.0}},
    {"mode_with_modes",
     "--mode and --modes name the run's modes twice",
     {"x", "1", "--mode", "1", "--modes", "2"},
     {.duration = 1.0,
      .mode = 1,
      .modeGiven = true,
      .usageError = "dmcheck: --mode and --modes cannot be given together",
      .modes = {2}}},
    {"mode_with_sweep",
     "--mode and --sweep name the run's modes twice",
     {"x", "1", "--sweep", "--mode", "1"},
     {.duration = 1.0,
      .mode = 1,
      .modeGiven = true,
      .usageError = "dmcheck: --mode and --sweep cannot be given together",
      .sweep = true,
      .isSweep = true}},
    {"modes_with_sweep",
     "--modes and --sweep name the run's modes twice",
     {"x", "1", "--modes", "0,1", "--sweep"},
     {.duration = 1.0,
      .usageError = "dmcheck: --modes and --sweep cannot be given together",
      .modes = {0, 1},
      .sweep = true,
      .isSweep = true}},
    {"value_mistake_before_clash",
     "a value's mistake is the first error, before the options' clash",
     {"x", "1", "--sweep", "--modes", "a"},
     {.duration = 1.0,
      .usageError = "dmcheck: --modes needs mode indexes (0 or more) separated by commas, not 'a'",
      .sweep = true,
      .isSweep = true}},
    {"require_pass_and_junit",
     "--junit's value is skipped, --require-pass is a flag",
     {"x", "1", "--junit", "--require-pass", "--require-pass"},
     {.duration = 1.0, .requirePass = true, .junit = "--require-pass"}},
    {"junit_last_ignored",
     "--junit as the last word has no value",
     {"x", "1", "--junit"},
     {.duration = 1.0}},
};

class OptionScan : public ::testing::TestWithParam<OptionRow> {};

TEST_P(OptionScan, GivesEveryField) {
  const Want& want = GetParam().want;
  const RunOptions o = Scan(GetParam().args);
  // Compare by kind for NaN, since NaN never equals NaN.
  if (std::isnan(want.duration)) {
    EXPECT_TRUE(std::isnan(o.duration)) << o.duration;
  } else {
    EXPECT_EQ(o.duration, want.duration);
  }
  EXPECT_EQ(o.ForceDsc(), want.forceDsc);
  EXPECT_EQ(o.powerOff, want.powerOff);
  EXPECT_EQ(o.mode, want.mode);
  EXPECT_EQ(o.modeGiven, want.modeGiven);
  EXPECT_STREQ(o.image, want.image);
  EXPECT_EQ(o.help, want.help);
  EXPECT_EQ(o.version, want.version);
  EXPECT_EQ(o.list, want.list);
  EXPECT_EQ(o.display, want.display);
  EXPECT_EQ(o.displayGiven, want.displayGiven);
  EXPECT_STREQ(o.json, want.json);
  // EXPECT_STREQ compares text and treats two null pointers as equal, so null paths and the empty
  // usage error both compare as equal.
  EXPECT_STREQ(o.usageError, want.usageError);
  EXPECT_EQ(o.timing, want.timing);
  EXPECT_STREQ(o.csv, want.csv);
  EXPECT_EQ(o.gpuTime, want.gpuTime);
  EXPECT_EQ(o.gpuLoadMs, want.gpuLoadMs);
  EXPECT_EQ(o.headroom, want.headroom);
  EXPECT_EQ(o.frameCode, want.frameCode);
  // GPU time is measured for any of --gpu-time, a load or --headroom; Measuring adds --timing and
  // --csv to those.
  const bool gpu = want.gpuTime || want.gpuLoadMs > 0.0 || want.headroom;
  EXPECT_EQ(MeasuringGpuTime(o), gpu);
  EXPECT_EQ(Measuring(o), want.timing || want.csv != nullptr || gpu);
  EXPECT_EQ(o.modes, want.modes);
  EXPECT_EQ(o.sweep, want.sweep);
  EXPECT_EQ(o.requirePass, want.requirePass);
  EXPECT_STREQ(o.junit, want.junit);
  // dscList holds one setting by default, and one per element of a --dsc list.
  EXPECT_EQ(o.dscList.size(), want.dscCount);
  EXPECT_EQ(IsSweep(o), want.isSweep);
  // One warning for each word that is not an option.
  EXPECT_EQ(static_cast<int>(o.warnings.size()), want.unknownOptions);
  // The warning text is printed when the flag disagrees.
  EXPECT_EQ(!o.durationWarning.empty(), want.durationWarned) << o.durationWarning;
}

INSTANTIATE_TEST_SUITE_P(Rows, OptionScan, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<OptionRow>& p) {
                           // gtest needs each name to be unique and made of letters, digits and
                           // underscores, which the rows' names keep.
                           return std::string(p.param.name);
                         });

}  // namespace
