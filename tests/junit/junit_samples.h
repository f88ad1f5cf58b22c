// Reports of every kind the run makes, each with the testsuites line and the
// testcase elements it must give. The unit test checks the text; the schema
// test writes each to a file and validates it with xmllint.
#pragma once

#include <string>
#include <vector>

#include "app/junit_report.h"

namespace junit_samples {

// One row of the table: the report to format and the exact text it must give. The text is split
// into head and cases so a test can match each part on its own. The writer program builds each
// file's path as its directory argument, then "/", then file.
struct Sample {
  const char* file;  // the file the schema test writes it to
  // The rule of the report format that this sample pins down, stated in words.
  const char* why;
  // The input, built in the order suite name, the whole run's seconds, then the cases in the order
  // they appear. The braced entries in Samples fill the same three fields directly.
  JunitReport report;
  std::string head;   // the testsuites and testsuite lines, exactly
  std::string cases;  // the testcase elements, exactly
};

// The suite name most samples use. Testcase also writes it as each testcase's classname, so in
// every sample here a case's classname equals its suite's name.
inline constexpr const char* kSuite = "dmcheck.display-0x00010001";
// The one case name shared by every sample built with Case. Testcase writes the same name, so the
// report and the expected text cannot drift apart.
inline constexpr const char* kCaseName = "mode2-2160x1200-90.000Hz-dsc-1.1:4:8";
// The result line that the PASS and MARGINAL samples print in system-out, each followed by its
// VERDICT line. MARGINAL also uses it as its failure message and as the failure's text.
inline constexpr const char* kResult =
    "PRESENT RESULT: 1350 frames in 15.0s = 90.00 fps avg, presentErrors 0, waitTimeouts 0";

// Builds a single case that is always named kCaseName. An empty type or message means none was
// given: PASS passes both empty, and a skipped case with an empty message must come out with no
// message attribute.
inline JunitCase Case(JunitCase::Kind kind, double seconds, std::string type, std::string message,
                      std::string systemOut) {
  JunitCase c;
  c.name = kCaseName;
  // The case's own time. In a one-case report it is also the suite's time, so for example 15.0
  // appears as time="15.000" on both the testsuite line and the testcase line.
  c.seconds = seconds;
  c.kind = kind;
  // Moved in, since the caller passes temporaries and string literals.
  c.type = std::move(type);
  c.message = std::move(message);
  c.systemOut = std::move(systemOut);
  return c;
}

// Wraps one case in a report for kSuite. The default 16.25 s is the whole run's wall time, which
// appears as "16.250" on the testsuites line. The testsuite line shows the case's time instead,
// such as "15.000" or "3.500".
inline JunitReport OneCase(JunitCase c, double wallSeconds = 16.25) {
  // The fields are given by position: suite name, wall seconds, then the list holding the single
  // case.
  return {kSuite, wallSeconds, {std::move(c)}};
}

// The testsuites and testsuite lines: the suite's name as escaped, the
// counts both share, the whole run's time and the suite's.
inline std::string Head(const std::string& suite, const std::string& counts,
                        const std::string& wall, const std::string& sum) {
  // Both lines carry the same counts string. The testsuites line takes the wall time and the
  // testsuite line takes the summed time. Each line ends in a newline, and testsuite is indented
  // two spaces, so cases must begin at four.
  return "<testsuites name=\"dmcheck\" " + counts + " time=\"" + wall + "\">\n" +
         "  <testsuite name=\"" + suite + "\" " + counts + " time=\"" + sum + "\">\n";
}

// The testcase's opening and closing around its children.
inline std::string Testcase(const std::string& time, const std::string& children) {
  // Each child passed in must bring its own six-space indent and trailing newline. Every sample
  // passes a system-out child, even an empty one, so each expected testcase has one.
  return std::string("    <testcase classname=\"") + kSuite + "\" name=\"" + kCaseName +
         "\" time=\"" + time + "\">\n" + children + "    </testcase>\n";
}

// Builds the table anew on each call. The writer program walks it in this order and writes one
// file per entry, so two entries with the same file name would overwrite one another.
inline std::vector<Sample> Samples() {
  using Kind = JunitCase::Kind;
  // There is no trailing newline, so the expected system-out ends right before its closing tag.
  const std::string passOut = std::string(kResult) + "\nVERDICT: PASS";
  // Worked numbers from the sweep entry. 14.9996 shows as 15.000, 2.0004 as 2.000, 0.0005001 as
  // 0.001, and -1.0 as 0.000. The suite's time is the sum of those shown values,
  // 15.000+2.000+0.001+0.000 = 17.001, whereas summing the raw times would give 16.0005001. In the
  // no-case entry, an empty list of cases still counts tests="1" errors="1", with the suite's time
  // at 0.000 and the whole run's at 0.500.
  return {
      {"pass.xml", "a PASS has no child but its system-out, which holds the lines as printed",
       OneCase(Case(Kind::Pass, 15.0, "", "", passOut)),
       Head(kSuite, R"(tests="1" failures="0" errors="0" skipped="0")", "16.250", "15.000"),
       Testcase("15.000", "      <system-out>" + passOut + "</system-out>\n")},
      {"marginal.xml",
       "a verdict below PASS is a failure typed with it, the result line its message",
       OneCase(Case(Kind::Failure, 15.0, "MARGINAL", kResult,
                    std::string(kResult) + "\nVERDICT: MARGINAL")),
       Head(kSuite, R"(tests="1" failures="1" errors="0" skipped="0")", "16.250", "15.000"),
       Testcase("15.000", std::string("      <failure type=\"MARGINAL\" message=\"") + kResult +
                              "\">" + kResult + "</failure>\n      <system-out>" + kResult +
                              "\nVERDICT: MARGINAL</system-out>\n")},
      {"pacing.xml", "a PACING word below PASS is a failure whose message is the PACING reason",
       OneCase(Case(Kind::Failure, 15.0, "PACING-JUDDER", "412 missed vblanks, 0 dropped frames",
                    "TIMING vblanks: 1350, missed 412\nPACING: JUDDER (412 missed vblanks, "
                    "0 dropped frames)")),
       Head(kSuite, R"(tests="1" failures="1" errors="0" skipped="0")", "16.250", "15.000"),
       Testcase("15.000",
                "      <failure type=\"PACING-JUDDER\" message=\"412 missed vblanks, 0 dropped "
                "frames\">412 missed vblanks, 0 dropped frames</failure>\n"
                "      <system-out>TIMING vblanks: 1350, missed 412\nPACING: JUDDER (412 "
                "missed vblanks, 0 dropped frames)</system-out>\n")},
      {"refused.xml", "a refusal is a failure typed REFUSED with the refusal line; it ran 0 s",
       OneCase(Case(Kind::Failure, 0.0, "REFUSED", "SetDisplayMode failed: status -104", "")),
       Head(kSuite, R"(tests="1" failures="1" errors="0" skipped="0")", "16.250", "0.000"),
       Testcase("0.000",
                "      <failure type=\"REFUSED\" message=\"SetDisplayMode failed: status "
                "-104\">SetDisplayMode failed: status -104</failure>\n"
                "      <system-out></system-out>\n")},
      {"fatal.xml", "a FATAL is an error with the FATAL line, typed when the type is given",
       OneCase(Case(Kind::Error, 3.5, "FATAL", "FATAL: Present failed (0x887a0005)",
                    "FATAL: Present failed (0x887a0005)")),
       Head(kSuite, R"(tests="1" failures="0" errors="1" skipped="0")", "16.250", "3.500"),
       Testcase("3.500",
                "      <error type=\"FATAL\" message=\"FATAL: Present failed (0x887a0005)\">FATAL: "
                "Present failed (0x887a0005)</error>\n"
                "      <system-out>FATAL: Present failed (0x887a0005)</system-out>\n")},
      {"not-run-reason.xml", "a NOT RUN with a reason is skipped with it as its message",
       OneCase(Case(Kind::Skipped, 0.0, "", "image is 1920x1080", "")),
       Head(kSuite, R"(tests="1" failures="0" errors="0" skipped="1")", "16.250", "0.000"),
       Testcase("0.000",
                "      <skipped message=\"image is 1920x1080\"/>\n"
                "      <system-out></system-out>\n")},
      {"not-run.xml", "a NOT RUN without a reason is skipped with no message attribute at all",
       OneCase(Case(Kind::Skipped, 0.0, "", "", "")),
       Head(kSuite, R"(tests="1" failures="0" errors="0" skipped="1")", "16.250", "0.000"),
       Testcase("0.000", "      <skipped/>\n      <system-out></system-out>\n")},
      {"before-any-case.xml",
       "a run that ended before any case: one error case named dmcheck in a suite named dmcheck",
       {"dmcheck",
        0.125,
        {{"dmcheck", 0.0, Kind::Error, "", "RESULT: no DM display", "RESULT: no DM display"}}},
       Head("dmcheck", R"(tests="1" failures="0" errors="1" skipped="0")", "0.125", "0.000"),
       "    <testcase classname=\"dmcheck\" name=\"dmcheck\" time=\"0.000\">\n"
       "      <error message=\"RESULT: no DM display\">RESULT: no DM display</error>\n"
       "      <system-out>RESULT: no DM display</system-out>\n"
       "    </testcase>\n"},
      {"no-case.xml",
       "a report given no case would read as green: it gets an error case",
       {"dmcheck", 0.5, {}},
       Head("dmcheck", R"(tests="1" failures="0" errors="1" skipped="0")", "0.500", "0.000"),
       "    <testcase classname=\"dmcheck\" name=\"dmcheck\" time=\"0.000\">\n"
       "      <error message=\"no test case was run\">no test case was run</error>\n"
       "      <system-out></system-out>\n"
       "    </testcase>\n"},
      {"escaped.xml",
       "markup characters are escaped in attributes and text; an attribute keeps its line break "
       "and tab as references, a carriage return is a reference everywhere",
       {"a&b",
        1.0,
        {{"x<y>\"z\"'", 1.0, Kind::Failure, "FAIL", "a & b < c > d \"e\" 'f'\n\tg\r",
          "<&>\"'\n\tend\r"}}},
       Head("a&amp;b", R"(tests="1" failures="1" errors="0" skipped="0")", "1.000", "1.000"),
       "    <testcase classname=\"a&amp;b\" name=\"x&lt;y&gt;&quot;z&quot;&apos;\" "
       "time=\"1.000\">\n"
       "      <failure type=\"FAIL\" message=\"a &amp; b &lt; c &gt; d &quot;e&quot; "
       "&apos;f&apos;&#10;&#9;g&#13;\">a &amp; b &lt; c &gt; d &quot;e&quot; &apos;f&apos;\n"
       "\tg&#13;</failure>\n"
       "      <system-out>&lt;&amp;&gt;&quot;&apos;\n\tend&#13;</system-out>\n"
       "    </testcase>\n"},
      {"forbidden.xml",
       "characters XML cannot hold (C0 controls, U+FFFF, bytes that are not UTF-8) become U+FFFD; "
       "other UTF-8 stays as it is",
       OneCase(Case(Kind::Failure, 15.0, "FAIL", std::string("bad\x01\x1B[0m\x7F"),
                    "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF \xFF \xC3 \xED\xA0\x80 "
                    "\xC0\xAF end")),
       Head(kSuite, R"(tests="1" failures="1" errors="0" skipped="0")", "16.250", "15.000"),
       Testcase("15.000",
                "      <failure type=\"FAIL\" message=\"bad\xEF\xBF\xBD\xEF\xBF\xBD[0m\x7F\">bad"
                "\xEF\xBF\xBD\xEF\xBF\xBD[0m\x7F</failure>\n"
                "      <system-out>caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD "
                "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
                "\xEF\xBF\xBD\xEF\xBF\xBD end</system-out>\n")},
      {"sweep.xml",
       "a sweep: one testcase per case in order; each kind counted; the suite's time the sum of "
       "the times shown (rounded each), the whole's the run's; three decimals, half up",
       {kSuite,
        3600.25,
        {{"mode0-1920x1080-60.000Hz-dsc-off", 14.9996, Kind::Pass, "", "", "a"},
         {"mode0-1920x1080-60.000Hz-dsc-1.2:4:7.5", 2.0004, Kind::Failure, "FAIL", "f", "b"},
         {"mode1-2160x1200-90.000Hz-dsc-off", 0.0005001, Kind::Error, "FATAL", "e", "c"},
         {"mode1-2160x1200-90.000Hz-dsc-1.2:4:7.5", -1.0, Kind::Skipped, "", "", ""}}},
       Head(kSuite, R"(tests="4" failures="1" errors="1" skipped="1")", "3600.250", "17.001"),
       "    <testcase classname=\"dmcheck.display-0x00010001\" "
       "name=\"mode0-1920x1080-60.000Hz-dsc-off\" time=\"15.000\">\n"
       "      <system-out>a</system-out>\n"
       "    </testcase>\n"
       "    <testcase classname=\"dmcheck.display-0x00010001\" "
       "name=\"mode0-1920x1080-60.000Hz-dsc-1.2:4:7.5\" time=\"2.000\">\n"
       "      <failure type=\"FAIL\" message=\"f\">f</failure>\n"
       "      <system-out>b</system-out>\n"
       "    </testcase>\n"
       "    <testcase classname=\"dmcheck.display-0x00010001\" "
       "name=\"mode1-2160x1200-90.000Hz-dsc-off\" time=\"0.001\">\n"
       "      <error type=\"FATAL\" message=\"e\">e</error>\n"
       "      <system-out>c</system-out>\n"
       "    </testcase>\n"
       "    <testcase classname=\"dmcheck.display-0x00010001\" "
       "name=\"mode1-2160x1200-90.000Hz-dsc-1.2:4:7.5\" time=\"0.000\">\n"
       "      <skipped/>\n"
       "      <system-out></system-out>\n"
       "    </testcase>\n"},
  };
}

}  // namespace junit_samples
