// The JUnit XML report of --junit: one testcase per case of a run or a
// sweep, in the layout CI systems (GitLab, Jenkins, GitHub's test-report
// actions) read. Formatting only: the run fills the report and writes the
// file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One testcase of the report: a single run's case or a sweep's.
struct JunitCase {
  enum class Kind { Pass, Failure, Error, Skipped };
  std::string name;      // "mode2-2160x1200-90.000Hz-dsc-1.1:4:8", or "dmcheck" for a run that
                         // ended before any case
  double seconds = 0.0;  // the case's measured seconds (0 for one that did not run)
  Kind kind = Kind::Pass;
  std::string type;       // the failure's type: the outcome word ("MARGINAL", "PACING-JUDDER",
                          // "REFUSED", ...); an error's too when given ("FATAL")
  std::string message;    // failure/error message, or a skipped reason (may be empty)
  std::string systemOut;  // the case's result line, TIMING lines and PACING line as printed
                          // ("\n"-separated)
};

struct JunitReport {
  std::string suiteName;     // "dmcheck.display-0x%08X" (the display's id), or "dmcheck" when no
                             // display was found
  double wallSeconds = 0.0;  // the whole run's time, start to report
  std::vector<JunitCase> cases;
};

// The whole file's text, UTF-8, XML-escaped. A report with no case gets one
// error case named "dmcheck": CI must never read an empty report as green.
std::string FormatJunitReport(const JunitReport& report);

// The testcase name of a mode and a DSC setting's text.
std::string JunitCaseName(std::uint32_t modeIndex, std::uint32_t width, std::uint32_t height,
                          double refreshHz, const char* dscText);

// The suite name of the display the run found: "dmcheck.display-0x%08X".
std::string JunitSuiteName(std::uint32_t displayId);
