// PLACEHOLDER until the JUnit formatting module lands: the agreed interface,
// with a minimal body in junit_report.cpp. The module's own files replace
// both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One testcase of the report: a single run's case or a sweep's.
struct JunitCase {
  enum class Kind { Pass, Failure, Error, Skipped };
  std::string name;  // "mode2-2160x1200-90.000Hz-dsc-1.1:4:8", or "dmcheck"
  double seconds = 0.0;
  Kind kind = Kind::Pass;
  std::string type;
  std::string message;
  std::string systemOut;
};

struct JunitReport {
  std::string suiteName;  // "dmcheck.display-0x%08X", or "dmcheck"
  double wallSeconds = 0.0;
  std::vector<JunitCase> cases;
};

// The whole file's text, UTF-8, XML-escaped.
std::string FormatJunitReport(const JunitReport& report);
// The testcase name of a mode and a DSC setting's text.
std::string JunitCaseName(std::uint32_t modeIndex, std::uint32_t width, std::uint32_t height,
                          double refreshHz, const char* dscText);
