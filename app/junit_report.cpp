// PLACEHOLDER: a minimal body of the agreed interface, replaced by the JUnit
// formatting module.
#include "app/junit_report.h"

#include <cstdio>

namespace {

std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') out += c;
    }
  }
  return out;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

}  // namespace

std::string JunitCaseName(std::uint32_t modeIndex, std::uint32_t width, std::uint32_t height,
                          double refreshHz, const char* dscText) {
  char text[160];
  std::snprintf(text, sizeof text, "mode%u-%ux%u-%.3fHz-dsc-%s", modeIndex, width, height,
                refreshHz, dscText);
  return text;
}

std::string FormatJunitReport(const JunitReport& report) {
  unsigned failures = 0, errors = 0, skipped = 0;
  double sum = 0.0;
  std::string body;
  for (const JunitCase& c : report.cases) {
    sum += c.seconds;
    body += "    <testcase classname=\"" + Escaped(report.suiteName) + "\" name=\"" +
            Escaped(c.name) + "\" time=\"" + Seconds(c.seconds) + "\">\n";
    const char* element = nullptr;
    if (c.kind == JunitCase::Kind::Failure) {
      element = "failure";
      ++failures;
    } else if (c.kind == JunitCase::Kind::Error) {
      element = "error";
      ++errors;
    } else if (c.kind == JunitCase::Kind::Skipped) {
      element = "skipped";
      ++skipped;
    }
    if (element != nullptr) {
      body += "      <" + std::string(element);
      if (!c.type.empty()) body += " type=\"" + Escaped(c.type) + "\"";
      body += " message=\"" + Escaped(c.message) + "\"/>\n";
    }
    body += "      <system-out>" + Escaped(c.systemOut) + "</system-out>\n    </testcase>\n";
  }
  const std::string counts = " tests=\"" + std::to_string(report.cases.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                             "\" skipped=\"" + std::to_string(skipped);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"dmcheck\"" + counts +
         "\" time=\"" + Seconds(report.wallSeconds) + "\">\n  <testsuite name=\"" +
         Escaped(report.suiteName) + "\"" + counts + "\" time=\"" + Seconds(sum) + "\">\n" + body +
         "  </testsuite>\n</testsuites>\n";
}
