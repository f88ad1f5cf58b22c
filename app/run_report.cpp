/*
 * Turns what each case ended with into a JUnit test case and builds the report. FormatRunJunit
 * names the suite after the display when discovery found one, maps every CaseResult through
 * TestCase in order, adds a single error case when the list is empty, and takes the wall time from
 * startNs to the moment of formatting.
 */
#include "app/run_report.h"

#include <cstdio>

#include "app/junit_report.h"

namespace {

// The result line, the TIMING lines and the PACING line as printed, without
// the last newline.
std::string PrintedLines(const CaseResult& c) {
  std::string lines = c.systemOut;
  if (!lines.empty() && lines.back() == '\n') lines.pop_back();
  return lines;
}

JunitCase TestCase(const CaseResult& c) {
  char dsc[kDscTextSize];
  FormatDscSetting(c.dsc, dsc);
  JunitCase t;
  t.name = JunitCaseName(c.modeIndex, c.mode.width, c.mode.height, c.refreshHz, dsc);
  // A present loop that did not finish reports 0 seconds rather than a partial figure.
  t.seconds = c.present.finished ? c.present.seconds : 0.0;
  t.systemOut = PrintedLines(c);
  switch (c.outcome.kind) {
    case Outcome::Pass:
      t.kind = JunitCase::Kind::Pass;
      break;
    case Outcome::Fatal:
      t.kind = JunitCase::Kind::Error;
      t.type = c.outcome.text;
      t.message = CommandLineToUtf8(c.failure);
      break;
    case Outcome::NotRun:
      t.kind = JunitCase::Kind::Skipped;
      t.message = CommandLineToUtf8(c.reason);
      break;
    case Outcome::Refused:
      t.kind = JunitCase::Kind::Failure;
      t.type = c.outcome.text;
      t.message = c.failure;
      break;
    default:  // a verdict or a PACING word that is not PASS
      t.kind = JunitCase::Kind::Failure;
      t.type = c.outcome.text;
      const bool pacingFailed = c.pacingMeasured && c.pacingWord != "PASS";
      // A failed PACING word gives its reason; otherwise the first printed line, the result line,
      // is used, and the whole text when it has no newline.
      t.message = pacingFailed ? c.pacingReason : PrintedLines(c).substr(0, t.systemOut.find('\n'));
      break;
  }
  return t;
}

}  // namespace

std::string FormatRunJunit(const Discovery& d, const std::vector<CaseResult>& cases,
                           const std::string& failure, std::int64_t startNs) {
  JunitReport report;
  if (d.displayIndex >= 0) {
    char name[48];
    // The id is written as eight upper-case hex digits, so 0x80061001 gives
    // "dmcheck.display-0x80061001".
    std::snprintf(name, sizeof name, "dmcheck.display-0x%08X", d.display.displayId);
    report.suiteName = name;
  } else {
    report.suiteName = "dmcheck";
  }
  for (const CaseResult& c : cases) report.cases.push_back(TestCase(c));
  // CI must never read a report without a case as green.
  if (cases.empty()) {
    JunitCase ended;
    ended.name = "dmcheck";
    ended.kind = JunitCase::Kind::Error;
    ended.message = CommandLineToUtf8(failure);
    report.cases.push_back(ended);
  }
  // For example, 2500000000 ns since startNs gives 2.5 seconds.
  report.wallSeconds = static_cast<double>(MonotonicNowNs() - startNs) / 1e9;
  return FormatJunitReport(report);
}
