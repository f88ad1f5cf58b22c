// Warnings: what a run ignores or reads in a way the tester may not mean is
// said on standard error, one "dmcheck: warning: " line each, and changes
// nothing else. Each row runs dmsim twice, as typed and as meant, and wants
// the same standard output and exit code, and standard error with the
// warning lines first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/dmsim_process.h"
#include "../support/text_files.h"

namespace {

namespace fs = std::filesystem;

// One row of the table: two argument lists for the same program run, and the exact standard-error
// lines that the first must add in front of the second's.
struct WarningRow {
  const char* name;
  // Shown only in failure output, through PrintTo below; the test itself never reads it.
  const char* why;
  std::vector<std::string> typed;  // the program's arguments; {tmp}: the row's directory
  std::vector<std::string> meant;  // the same run without the slip
  // An empty string means the two runs' standard error must be identical, as in the rows where
  // --help or --version wins or where a value is read as meant.
  std::string warnings;            // the lines typed adds before meant's standard error
};

// gtest finds this overload by argument-dependent lookup and uses it to name a failing row by its
// name and reason instead of printing the struct's bytes.
void PrintTo(const WarningRow& row, std::ostream* os) { *os << row.name << " (" << row.why << ")"; }

// Each row is one instance of the test below, named by its first field, so names must stay unique
// and made only of letters, digits and underscores, as gtest requires. In
// mode_value_is_the_duration the typed "--mode 0" puts '0' in second place, so meant spells that
// out as "x 0 --mode 0" and the warning names the 0-second run.
const WarningRow kRows[] = {
    {"unknown_option_nearest",
     "a misspelt option is named with the nearest one",
     {"x", "1", "--timeing"},
     {"x", "1"},
     "dmcheck: warning: --timeing is not an option of dmcheck and is ignored; did you mean "
     "--timing?\n"},
    {"unknown_option_swapped_letters",
     "two letters swapped are one step from the option; the path after it is no option",
     {"x", "1", "--jsno", "{tmp}/r.json"},
     {"x", "1"},
     "dmcheck: warning: --jsno is not an option of dmcheck and is ignored; did you mean "
     "--json?\n"},
    {"unknown_windows_form",
     "/timing reads as the Windows spelling of --timing",
     {"x", "1", "/timing"},
     {"x", "1"},
     "dmcheck: warning: /timing is not an option of dmcheck and is ignored; did you mean "
     "--timing?\n"},
    {"unknown_option_far",
     "nothing close: the option alone is named",
     {"x", "1", "--verbose"},
     {"x", "1"},
     "dmcheck: warning: --verbose is not an option of dmcheck and is ignored\n"},
    {"value_that_looks_like_an_option",
     "a path after --csv is its value, even starting with / (no warning)",
     {"x", "1", "--csv", "{tmp}/run.csv"},
     {"x", "1", "--csv", "{tmp}/run.csv"},
     ""},
    {"mode_value_is_the_duration",
     "dmcheck --mode 0 runs for 0 seconds",
     {"--mode", "0"},
     {"x", "0", "--mode", "0"},
     "dmcheck: warning: the run lasts 0 seconds: the second argument, '0', is the value of "
     "--mode and sets the duration; give --duration S to set it\n"},
    {"dsc_value_is_the_duration",
     "strtod reads 1.2 of --dsc's value",
     {"--dsc", "1.2:4:10"},
     {"x", "1.2", "--dsc", "1.2:4:10"},
     "dmcheck: warning: the run lasts 1.2 seconds: the second argument, '1.2:4:10', is the "
     "value of --dsc and sets the duration; give --duration S to set it\n"},
    {"option_is_the_duration",
     "an option in second place is 0 seconds",
     {"--no-force-dsc", "--timing"},
     {"x", "0", "--no-force-dsc", "--timing"},
     "dmcheck: warning: the run lasts 0 seconds: the second argument, '--timing', is an option "
     "and sets the duration; give --duration S to set it\n"},
    {"duration_not_all_a_number",
     "2s is read as 2",
     {"x", "2s"},
     {"x", "2"},
     "dmcheck: warning: the run lasts 2 seconds: the second argument, '2s', is not a number and "
     "sets the duration; give --duration S to set it\n"},
    {"duration_given",
     "--duration names the length: the second argument is not read",
     {"--mode", "0", "--duration", "1"},
     {"x", "1", "--mode", "0"},
     ""},
    {"mode_past_the_list",
     "the default machine has three modes",
     {"x", "1", "--mode", "7"},
     {"x", "1"},
     "dmcheck: warning: --mode 7 is not one of the display's 3 modes; using the best-scoring "
     "mode[2]\n"},
    {"mode_negative",
     "a negative index is out of range too",
     {"x", "1", "--mode", "-1"},
     {"x", "1"},
     "dmcheck: warning: --mode -1 is not one of the display's 3 modes; using the best-scoring "
     "mode[2]\n"},
    {"mode_not_a_number",
     "abc has no leading integer: mode 0",
     {"x", "1", "--mode", "abc"},
     {"x", "1", "--mode", "0"},
     "dmcheck: warning: --mode 'abc' is not a number; using mode[0]\n"},
    {"unknown_option_in_second_place",
     "an unknown option that is also the duration is named, and so is the length it gives",
     {"x", "--timeing"},
     {"x", "0"},
     "dmcheck: warning: --timeing is not an option of dmcheck and is ignored; did you mean "
     "--timing?\n"
     "dmcheck: warning: the run lasts 0 seconds: the second argument, '--timeing', is not a "
     "number and sets the duration; give --duration S to set it\n"},
    {"list_warns_of_unknown_options",
     "--list runs no mode choice and no timed run, but its options are scanned",
     {"--list", "--displya", "1"},
     {"--list"},
     "dmcheck: warning: --displya is not an option of dmcheck and is ignored; did you mean "
     "--display?\n"},
    {"warning_before_usage_error",
     "an unknown option may be why a value is refused",
     {"x", "1", "--duraton", "5", "--display", "-1"},
     {"x", "1", "--display", "-1"},
     "dmcheck: warning: --duraton is not an option of dmcheck and is ignored; did you mean "
     "--duration?\n"},
    {"help_says_only_the_help",
     "--help wins: no warning, no usage error",
     {"--help", "--bogus", "--duration", "abc"},
     {"--help"},
     ""},
    {"version_wins_over_usage_error",
     "--version after a refused value prints the version, exit 0",
     {"--display", "-1", "--version"},
     {"--version"},
     ""},
};

// Parameterised over kRows; each row runs once as
// Rows/Warnings.AreLinesOnStandardErrorOnly/<name>.
class Warnings : public ::testing::TestWithParam<WarningRow> {};

// Runs dmsim with one row's argument list inside tmp/sub, so the typed and the meant run each get
// their own directory and any file a row writes through {tmp} lands apart.
dmsim::Result RunIn(const std::string& tmp, const std::string& sub,
                    const std::vector<std::string>& program) {
  // The directory has to exist before options.dir points the run at it.
  fs::create_directories(tmp + "/" + sub);
  // Both runs get virtual time; the program's own arguments follow the "--".
  std::vector<std::string> args = {"--virtual-time", "--"};
  // {tmp} expands to this run's sub-directory, not to tmp itself, so in the --csv row the two runs
  // name different files.
  for (const std::string& arg : program) args.push_back(systest::ExpandTmp(arg, tmp + "/" + sub));
  dmsim::Options options;
  options.dir = tmp + "/" + sub;
  options.nullStdin = true;
  return dmsim::Run(args, options);
}

// A row passes only if the typed run differs from the meant one in nothing but the leading warning
// lines.
TEST_P(Warnings, AreLinesOnStandardErrorOnly) {
  const WarningRow& row = GetParam();
  // mkdtemp replaces the XXXXXX in place and creates the directory, returning null on failure;
  // afterwards pattern holds the created path.
  char pattern[] = "/tmp/dmcheck-warnings-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string tmp = pattern;
  const dmsim::Result typed = RunIn(tmp, "typed", row.typed);
  const dmsim::Result meant = RunIn(tmp, "meant", row.meant);
  // A run that could not be carried out at all is reported with its own message rather than as a
  // mismatch of output.
  ASSERT_TRUE(typed.failure.empty()) << typed.failure;
  EXPECT_EQ(typed.exitCode, meant.exitCode);
  // Paths under {tmp} differ between the two runs by their sub-directory.
  EXPECT_EQ(typed.out, meant.out);
  // The warnings must come first and be the only difference: in unknown_option_in_second_place the
  // unknown-option line precedes the duration line, and then the meant run's standard error
  // follows unchanged.
  EXPECT_EQ(typed.err, row.warnings + meant.err);
  fs::remove_all(tmp);
}

// The generator turns each row's name into the test's suffix, e.g.
// Rows/Warnings.AreLinesOnStandardErrorOnly/mode_negative.
INSTANTIATE_TEST_SUITE_P(Rows, Warnings, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<WarningRow>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
