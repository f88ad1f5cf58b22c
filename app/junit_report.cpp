#include "app/junit_report.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "app/utf8.h"

namespace {

// Where text goes: an attribute's value keeps its tabs and line breaks only
// as character references (a parser turns them into spaces otherwise).
enum class Place { Text, Attribute };

// text escaped as XML requires, appended to out. XML 1.0 cannot hold every
// character: the control characters it forbids (all below U+0020 but tab,
// line feed and carriage return), U+FFFE, U+FFFF and bytes that are not
// UTF-8 each become U+FFFD, so that whatever the driver or a console gave,
// the file still parses.
void AppendEscaped(std::string& out, std::string_view text, Place place) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      out += kUtf8Replacement;
      ++i;
      continue;
    }
    const std::string_view character = text.substr(i, length);
    i += length;
    if (character == "\xEF\xBF\xBE" || character == "\xEF\xBF\xBF") {
      out += kUtf8Replacement;
      continue;
    }
    if (length > 1) {
      out += character;
      continue;
    }
    const char c = character[0];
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
      case '\'':
        out += "&apos;";
        break;
      case '\r':
        // A parser turns a bare carriage return into a line feed, in text too.
        out += "&#13;";
        break;
      case '\n':
        out += place == Place::Attribute ? "&#10;" : "\n";
        break;
      case '\t':
        out += place == Place::Attribute ? "&#9;" : "\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += kUtf8Replacement;
        } else {
          out += c;
        }
    }
  }
}

void AppendAttribute(std::string& out, const char* name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendEscaped(out, value, Place::Attribute);
  out += '"';
}

// Whole milliseconds: a case's time as the report shows it, so that the
// suite's time is the sum of the times shown. A time that is no duration
// (negative, not finite) is 0; a larger one than any run lasts is capped.
std::uint64_t Milliseconds(double seconds) {
  constexpr double kMostSeconds = 1e12;
  if (!(seconds > 0.0)) return 0;
  if (seconds > kMostSeconds) seconds = kMostSeconds;
  return static_cast<std::uint64_t>(std::floor(seconds * 1000.0 + 0.5));
}

// Milliseconds as seconds with three decimals, the point always '.', whatever
// the locale.
void AppendTime(std::string& out, std::uint64_t ms) {
  char digits[32];
  char* end = std::to_chars(digits, digits + 24, ms / 1000).ptr;
  *end++ = '.';
  for (std::uint64_t scale = 100; scale > 0; scale /= 10) {
    *end++ = static_cast<char>('0' + ms / scale % 10);
  }
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void AppendCount(std::string& out, const char* name, std::size_t count) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  AppendAttribute(out, name, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

struct Totals {
  std::size_t tests = 0;
  std::size_t failures = 0;
  std::size_t errors = 0;
  std::size_t skipped = 0;
  std::uint64_t ms = 0;
};

Totals Count(const std::vector<JunitCase>& cases) {
  Totals totals;
  for (const JunitCase& c : cases) {
    ++totals.tests;
    if (c.kind == JunitCase::Kind::Failure) ++totals.failures;
    if (c.kind == JunitCase::Kind::Error) ++totals.errors;
    if (c.kind == JunitCase::Kind::Skipped) ++totals.skipped;
    totals.ms += Milliseconds(c.seconds);
  }
  return totals;
}

// The counts of testsuites and testsuite, in that order, and the time given.
void AppendTotals(std::string& out, const Totals& totals, std::uint64_t ms) {
  AppendCount(out, "tests", totals.tests);
  AppendCount(out, "failures", totals.failures);
  AppendCount(out, "errors", totals.errors);
  AppendCount(out, "skipped", totals.skipped);
  out += " time=\"";
  AppendTime(out, ms);
  out += '"';
}

// A failure or an error: its type when it has one, its message, and the
// message again as its text, which is what some readers show.
void AppendProblem(std::string& out, const char* element, const JunitCase& c, bool typed) {
  out += "      <";
  out += element;
  if (typed) AppendAttribute(out, "type", c.type);
  AppendAttribute(out, "message", c.message);
  out += '>';
  AppendEscaped(out, c.message, Place::Text);
  out += "</";
  out += element;
  out += ">\n";
}

void AppendCase(std::string& out, const std::string& classname, const JunitCase& c) {
  out += "    <testcase";
  AppendAttribute(out, "classname", classname);
  AppendAttribute(out, "name", c.name);
  out += " time=\"";
  AppendTime(out, Milliseconds(c.seconds));
  out += "\">\n";
  switch (c.kind) {
    case JunitCase::Kind::Pass:
      break;
    case JunitCase::Kind::Failure:
      AppendProblem(out, "failure", c, true);
      break;
    case JunitCase::Kind::Error:
      AppendProblem(out, "error", c, !c.type.empty());
      break;
    case JunitCase::Kind::Skipped:
      out += "      <skipped";
      if (!c.message.empty()) AppendAttribute(out, "message", c.message);
      out += "/>\n";
      break;
  }
  out += "      <system-out>";
  AppendEscaped(out, c.systemOut, Place::Text);
  out += "</system-out>\n";
  out += "    </testcase>\n";
}

}  // namespace

std::string FormatJunitReport(const JunitReport& report) {
  std::vector<JunitCase> noCase;
  if (report.cases.empty()) {
    JunitCase error;
    error.name = "dmcheck";
    error.kind = JunitCase::Kind::Error;
    error.message = "no test case was run";
    noCase.push_back(error);
  }
  const std::vector<JunitCase>& cases = report.cases.empty() ? noCase : report.cases;
  const Totals totals = Count(cases);

  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites name=\"dmcheck\"";
  AppendTotals(out, totals, Milliseconds(report.wallSeconds));
  out += ">\n";
  out += "  <testsuite";
  AppendAttribute(out, "name", report.suiteName);
  AppendTotals(out, totals, totals.ms);
  out += ">\n";
  for (const JunitCase& c : cases) AppendCase(out, report.suiteName, c);
  out += "  </testsuite>\n";
  out += "</testsuites>\n";
  return out;
}

std::string JunitCaseName(std::uint32_t modeIndex, std::uint32_t width, std::uint32_t height,
                          double refreshHz, const char* dscText) {
  // The rate with three decimals and a '.', whatever the locale.
  char rate[400];
  const std::to_chars_result end =
      std::to_chars(rate, rate + sizeof rate, refreshHz, std::chars_format::fixed, 3);
  const std::string_view rateText =
      end.ec == std::errc() ? std::string_view(rate, static_cast<std::size_t>(end.ptr - rate))
                            : std::string_view("0.000");
  char head[64];
  std::snprintf(head, sizeof head, "mode%u-%ux%u-", modeIndex, width, height);
  std::string name = head;
  name += rateText;
  name += "Hz-dsc-";
  if (dscText != nullptr) name += dscText;
  return name;
}

std::string JunitSuiteName(std::uint32_t displayId) {
  char name[40];
  std::snprintf(name, sizeof name, "dmcheck.display-0x%08X", displayId);
  return name;
}
