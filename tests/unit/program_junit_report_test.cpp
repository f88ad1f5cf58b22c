// The JUnit report's text: every kind of case, escaping, characters XML
// cannot hold, times and counts (the table in tests/junit/junit_samples.h,
// which the schema test validates too), and the names it gives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "../junit/junit_samples.h"
#include "app/junit_report.h"

namespace {

// Every report opens with this declaration.
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// Closes the single suite and the root element; each sample supplies the head and the cases that
// go between.
constexpr const char* kTail = "  </testsuite>\n</testsuites>\n";

TEST(JunitReport, SamplesGiveTheirTextExactly) {
  for (const junit_samples::Sample& sample : junit_samples::Samples()) {
    SCOPED_TRACE(std::string(sample.file) + ": " + sample.why);
    // Sample texts must match byte for byte, and on failure the trace names the sample's file and
    // reason.
    EXPECT_EQ(FormatJunitReport(sample.report), kDeclaration + sample.head + sample.cases + kTail);
  }
}

// The smallest whole file, written out, as a CI system reads it.
TEST(JunitReport, OnePassWholeFile) {
  JunitCase pass;
  pass.name = "mode0-640x480-60.000Hz-dsc-off";
  pass.seconds = 1.5;
  pass.systemOut = "VERDICT: PASS";
  // The root's time, 2.000, is the run's 2.0 seconds, while the suite's 1.500 equals its one
  // case's time.
  EXPECT_EQ(FormatJunitReport({"dmcheck.display-0x00000001", 2.0, {pass}}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites name=\"dmcheck\" tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\" "
            "time=\"2.000\">\n"
            "  <testsuite name=\"dmcheck.display-0x00000001\" tests=\"1\" failures=\"0\" "
            "errors=\"0\" skipped=\"0\" time=\"1.500\">\n"
            "    <testcase classname=\"dmcheck.display-0x00000001\" "
            "name=\"mode0-640x480-60.000Hz-dsc-off\" time=\"1.500\">\n"
            "      <system-out>VERDICT: PASS</system-out>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "</testsuites>\n");
}

TEST(JunitReport, TimesThatAreNoDuration) {
  struct Row {
    const char* why;
    double seconds;
    const char* shown;
  };
  // Non-finite and signed times: NaN prints as 0.000, infinity as 1e12 seconds, negative zero
  // without a minus sign, and 86400.0004 loses only the digits past three decimals.
  const Row rows[] = {
      {"not a number is no time", std::nan(""), "0.000"},
      {"an endless time is capped, not printed as inf", std::numeric_limits<double>::infinity(),
       "1000000000000.000"},
      {"negative zero prints without a sign", -0.0, "0.000"},
      {"a large time keeps its whole digits", 86400.0004, "86400.000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    JunitCase c;
    c.name = "x";
    c.seconds = row.seconds;
    // The same value is both the run's and the case's time, so all three time attributes should
    // show it.
    const std::string text = FormatJunitReport({"s", row.seconds, {c}});
    const std::string time = std::string("time=\"") + row.shown + "\"";
    // The whole run's, the suite's and the case's.
    std::size_t count = 0;
    // Each search resumes one past the last match, so every occurrence is counted.
    for (std::size_t at = text.find(time); at != std::string::npos; at = text.find(time, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 3u) << text;
  }
}

TEST(JunitReport, CaseNames) {
  struct Row {
    const char* why;
    std::uint32_t mode, width, height;
    double hz;
    const char* dsc;
    const char* name;
  };
  // A name is mode<index>-<width>x<height>-<rate to three decimals>Hz-dsc-<setting>, with the
  // setting copied as given. 119.9996 rounds up to 120.000, and a null setting leaves the name
  // ending in dsc-.
  const Row rows[] = {
      {"a written setting", 2, 2160, 1200, 90.0, "1.1:4:8", "mode2-2160x1200-90.000Hz-dsc-1.1:4:8"},
      {"off, and a rate rounded to three decimals", 0, 1920, 1080, 59.94005994, "off",
       "mode0-1920x1080-59.940Hz-dsc-off"},
      {"listed, and a rate that rounds up", 11, 3840, 2160, 119.9996, "listed",
       "mode11-3840x2160-120.000Hz-dsc-listed"},
      {"the setting's shortest form stays as given", 1, 2880, 1700, 72.0, "1.2:8:7.5",
       "mode1-2880x1700-72.000Hz-dsc-1.2:8:7.5"},
      {"no setting text gives an empty tail, not a crash", 0, 1, 1, 0.0, nullptr,
       "mode0-1x1-0.000Hz-dsc-"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(JunitCaseName(row.mode, row.width, row.height, row.hz, row.dsc), row.name);
  }
}

TEST(JunitReport, SuiteNameIsTheDisplayIdInHex) {
  // The id is printed after the dmcheck.display- prefix as eight upper-case hex digits with
  // leading zeros.
  EXPECT_EQ(JunitSuiteName(0x00010001u), "dmcheck.display-0x00010001");
  EXPECT_EQ(JunitSuiteName(0xDEADBEEFu), "dmcheck.display-0xDEADBEEF");
}

}  // namespace
