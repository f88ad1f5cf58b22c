// The option scan against a plain model of its rules, written here without
// looking at the scan. The input's bytes are the arguments, split on NUL.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "fuzz/fuzz_check.h"

namespace {

struct Model {
  double duration = 15.0;
  bool forceDsc = true;
  bool powerOff = false;
  std::int32_t mode = -1;
  int imageIndex = -1;  // which argument the image path is
  bool timing = false;
  int csvIndex = -1;  // which argument the frame log's path is
  bool help = false;
  bool version = false;
  bool list = false;
  int jsonIndex = -1;  // which argument the JSON result's path is
  std::int32_t display = 0;
  bool displayGiven = false;
  bool usageError = false;
  bool modeGiven = false;
  bool modesGiven = false;
  bool sweep = false;
  bool requirePass = false;
  int junitIndex = -1;  // which argument the JUnit report's path is
  bool gpuTime = false;
  bool headroom = false;
  double gpuLoadMs = 0.0;
  bool frameCode = false;
  std::size_t dscCount = 1;
};

// The whole text a decimal number, as the new options' values must be.
bool WholeNumber(const char* s, double* out) {
  char* end = nullptr;
  *out = std::strtod(s, &end);
  return end != s && *end == '\0';
}

bool Same(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Blanks, an optional sign, then digits; saturates, then clamps to 32 bits.
std::int32_t LeadingInteger(const char* s) {
  while (IsBlank(*s)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') {
    negative = *s == '-';
    ++s;
  }
  std::int64_t magnitude = 0;
  constexpr std::int64_t kCap = std::int64_t{1} << 40;  // far beyond 32 bits
  for (; *s >= '0' && *s <= '9'; ++s) {
    if (magnitude < kCap) magnitude = magnitude * 10 + (*s - '0');
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// --dsc's value: listed, off, or V:S:B with V 1.1 or 1.2, S 1 to 64 and B
// above 0, at most 64, a whole number of sixteenths. Any comma is a list,
// which this build refuses. Returns false for a usage error.
bool ModelDsc(const std::string& value, bool* writes, std::string* key) {
  if (value == "listed" || value == "off") {
    *writes = false;
    *key = value;
    return true;
  }
  if (value.size() < 4 || (value.compare(0, 4, "1.1:") != 0 && value.compare(0, 4, "1.2:") != 0)) {
    return false;
  }
  const std::size_t colon = value.find(':', 4);
  if (colon == std::string::npos) return false;
  const std::string slices = value.substr(4, colon - 4);
  const std::string bits = value.substr(colon + 1);
  if (slices.empty() || slices.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::size_t firstDigit = slices.find_first_not_of('0');
  if (firstDigit == std::string::npos || slices.size() - firstDigit > 2) return false;
  const int s = std::atoi(slices.c_str());
  if (s < 1 || s > 64) return false;
  const std::size_t point = bits.find('.');
  const std::string whole = bits.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : bits.substr(point + 1);
  if (whole.empty() || whole.find_first_not_of("0123456789") != std::string::npos) return false;
  if (point != std::string::npos &&
      (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string::npos)) {
    return false;
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  static const char* const kSixteenths[] = {"",    "0625", "125", "1875", "25",  "3125",
                                            "375", "4375", "5",   "5625", "625", "6875",
                                            "75",  "8125", "875", "9375"};
  int sixteenths = -1;
  for (int i = 0; i < 16; ++i) {
    if (fraction == kSixteenths[i]) sixteenths = i;
  }
  if (sixteenths < 0) return false;
  const std::size_t wholeDigit = whole.find_first_not_of('0');
  const int w = wholeDigit == std::string::npos || whole.size() - wholeDigit > 2
                    ? (wholeDigit == std::string::npos ? 0 : 100)
                    : std::atoi(whole.c_str());
  if ((w == 0 && sixteenths == 0) || w > 64 || (w == 64 && sixteenths > 0)) return false;
  *writes = true;
  *key = value.substr(0, 4) + std::to_string(s) + ":" + std::to_string(w * 16 + sixteenths);
  return true;
}

// --dsc's list: every element a setting, none twice; the first one is written.
bool ModelDscList(const std::string& value, bool* writes, std::size_t* count) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    const std::string element = value.substr(start, comma - start);
    bool elementWrites = false;
    std::string key;
    if (!ModelDsc(element, &elementWrites, &key)) return false;
    for (const std::string& earlier : keys) {
      if (earlier == key) return false;
    }
    if (keys.empty()) *writes = elementWrites;
    keys.push_back(key);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  *count = keys.size();
  return true;
}

// --modes: indexes from 0 (digits only, at most INT32_MAX), comma-separated,
// none twice.
bool ModelModes(const std::string& value) {
  std::vector<std::string> seen;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    std::string element = value.substr(start, comma - start);
    if (element.empty() || element.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    element.erase(0, std::min(element.find_first_not_of('0'), element.size() - 1));
    if (element.size() > 10 || (element.size() == 10 && element > "2147483647")) return false;
    for (const std::string& earlier : seen) {
      if (earlier == element) return false;
    }
    seen.push_back(element);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

Model Expect(const std::vector<char*>& args) {
  Model m;
  const int n = static_cast<int>(args.size());
  // atof is strtod without the end pointer, by definition.
  if (n >= 2) m.duration = std::strtod(args[1], nullptr);
  const char* durationText = nullptr;
  int i = 0;
  while (i < n) {
    const char* a = args[i];
    const bool last = i + 1 == n;
    if (Same(a, "--force-dsc")) {
      m.forceDsc = true;
      m.dscCount = 1;
    } else if (Same(a, "--no-force-dsc")) {
      m.forceDsc = false;
      m.dscCount = 1;
    } else if (Same(a, "--dsc") && !last) {
      bool writes = false;
      std::size_t count = 0;
      if (ModelDscList(args[i + 1], &writes, &count)) {
        m.forceDsc = writes;
        m.dscCount = count;
      } else {
        m.usageError = true;
      }
      i += 2;
      continue;
    } else if (Same(a, "--modes") && !last) {
      if (ModelModes(args[i + 1])) {
        m.modesGiven = true;
      } else {
        m.usageError = true;
      }
      i += 2;
      continue;
    } else if (Same(a, "--junit") && !last) {
      m.junitIndex = i + 1;
      i += 2;
      continue;
    } else if (Same(a, "--gpu-time")) {
      m.gpuTime = true;
    } else if (Same(a, "--headroom")) {
      m.headroom = true;
    } else if (Same(a, "--frame-code")) {
      m.frameCode = true;
    } else if (Same(a, "--gpu-load-ms")) {
      // Milliseconds above 0, at most 1000; missing as the last argument is
      // refused too, unlike the other options' values.
      double value = 0;
      if (last || !WholeNumber(args[i + 1], &value) || !(value > 0.0 && value <= 1000.0)) {
        m.usageError = true;
      } else {
        m.gpuLoadMs = value;
      }
      i += last ? 1 : 2;
      continue;
    } else if (Same(a, "--sweep")) {
      m.sweep = true;
    } else if (Same(a, "--require-pass")) {
      m.requirePass = true;
    } else if (Same(a, "--power-off")) {
      m.powerOff = true;
    } else if (Same(a, "--mode") && !last) {
      m.mode = LeadingInteger(args[i + 1]);  // and the value is scanned too
      m.modeGiven = true;
    } else if (Same(a, "--image") && !last) {
      m.imageIndex = i + 1;
      i += 2;
      continue;
    } else if (Same(a, "--timing")) {
      m.timing = true;
    } else if (Same(a, "--csv") && !last) {
      m.csvIndex = i + 1;  // consumed like --image's
      i += 2;
      continue;
    } else if (Same(a, "--help") || Same(a, "-h") || Same(a, "/?")) {
      m.help = true;
    } else if (Same(a, "--version")) {
      m.version = true;
    } else if (Same(a, "--list")) {
      m.list = true;
    } else if (Same(a, "--json") && !last) {
      m.jsonIndex = i + 1;
      i += 2;
      continue;
    } else if (Same(a, "--duration") && !last) {
      durationText = args[i + 1];  // the last one, read after the scan
      i += 2;
      continue;
    } else if (Same(a, "--display") && !last) {
      // An index from 0: digits after optional blanks and sign, nothing after.
      char* end = nullptr;
      const long value = std::strtol(args[i + 1], &end, 10);
      if (end == args[i + 1] || *end != '\0' || value < 0 || value > INT32_MAX) {
        m.usageError = true;
      } else {
        m.display = static_cast<std::int32_t>(value);
        m.displayGiven = true;
      }
      i += 2;
      continue;
    }
    ++i;
  }
  // Two ways of naming the run's modes at once.
  if ((m.modeGiven && (m.modesGiven || m.sweep)) || (m.modesGiven && m.sweep)) m.usageError = true;
  if (m.gpuLoadMs > 0.0 && m.headroom) m.usageError = true;
  if (m.frameCode && m.imageIndex >= 0) m.usageError = true;
  if (durationText != nullptr) {
    double value = 0;
    if (!WholeNumber(durationText, &value) || std::isnan(value) || value < 0.0) {
      m.usageError = true;
    } else {
      m.duration = value;
    }
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every argument in its own block, so that ASan sees a read past any one.
  std::vector<std::vector<char>> storage;
  if (size > 0) {
    storage.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == 0) {
        storage.back().push_back('\0');
        storage.emplace_back();
      } else {
        storage.back().push_back(static_cast<char>(data[i]));
      }
    }
    storage.back().push_back('\0');
  }
  std::vector<char*> args;
  for (std::vector<char>& s : storage) args.push_back(s.data());
  std::vector<char*> argv = args;
  argv.push_back(nullptr);  // as main's vector ends

  const RunOptions got = ScanOptions(static_cast<int>(args.size()), argv.data());
  const Model want = Expect(args);

  FUZZ_CHECK(std::memcmp(&got.duration, &want.duration, sizeof got.duration) == 0);
  FUZZ_CHECK(got.ForceDsc() == want.forceDsc);
  FUZZ_CHECK(got.powerOff == want.powerOff);
  FUZZ_CHECK(got.mode == want.mode);
  if (want.imageIndex < 0) {
    FUZZ_CHECK(got.image == nullptr);
  } else {
    // The path is the argument itself, not a copy.
    FUZZ_CHECK(got.image == args[static_cast<std::size_t>(want.imageIndex)]);
  }
  FUZZ_CHECK(got.timing == want.timing);
  if (want.csvIndex < 0) {
    FUZZ_CHECK(got.csv == nullptr);
  } else {
    FUZZ_CHECK(got.csv == args[static_cast<std::size_t>(want.csvIndex)]);
  }
  // GPU time measures every frame too.
  const bool gpu = want.gpuTime || want.headroom || want.gpuLoadMs > 0.0;
  FUZZ_CHECK(Measuring(got) == (want.timing || want.csvIndex >= 0 || gpu));
  FUZZ_CHECK(got.help == want.help);
  FUZZ_CHECK(got.version == want.version);
  FUZZ_CHECK(got.list == want.list);
  if (want.jsonIndex < 0) {
    FUZZ_CHECK(got.json == nullptr);
  } else {
    FUZZ_CHECK(got.json == args[static_cast<std::size_t>(want.jsonIndex)]);
  }
  FUZZ_CHECK(got.displayGiven == want.displayGiven);
  FUZZ_CHECK(got.display == want.display);
  FUZZ_CHECK((got.usageError[0] != '\0') == want.usageError);
  FUZZ_CHECK(got.sweep == want.sweep);
  FUZZ_CHECK(got.requirePass == want.requirePass);
  FUZZ_CHECK(got.gpuTime == want.gpuTime);
  FUZZ_CHECK(got.headroom == want.headroom);
  FUZZ_CHECK(got.gpuLoadMs == want.gpuLoadMs);  // a refused value sets nothing
  FUZZ_CHECK(got.frameCode == want.frameCode);
  if (want.junitIndex < 0) {
    FUZZ_CHECK(got.junit == nullptr);
  } else {
    FUZZ_CHECK(got.junit == args[static_cast<std::size_t>(want.junitIndex)]);
  }
  if (!want.usageError) FUZZ_CHECK(got.dscList.size() == want.dscCount);
  return 0;
}
