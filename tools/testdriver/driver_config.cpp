#include "tools/testdriver/driver_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include <nlohmann/json.hpp>

namespace testdriver {
namespace {

using nlohmann::json;

// The keys the test driver acts on, by generic path as the table of scenario
// keys writes them ("[]" for any element). A key not listed is ignored, so
// that one the scenario gains later is reported rather than lost.
constexpr std::string_view kActedOn[] = {
    "driver",
    "driver.initializeStatus",
    "driver.hooks",
    "driver.missingFunctionIds",
    "driver.vendors",
    "driver.statuses",
    "driver.dsc",
    "driver.displays",
    "driver.displays[].displayId",
    "driver.displays[].enabled",
    "driver.displays[].fillReportsExtraModes",
    "driver.displays[].surfaceFormat",
    "driver.displays[].modes",
    "driver.displays[].modes[].width",
    "driver.displays[].modes[].height",
    "driver.displays[].modes[].refresh",
    "driver.displays[].modes[].format",
    "driver.displays[].modes[].dscMode",
    "driver.displays[].modes[].dscVer",
    "driver.displays[].modes[].slices",
    "driver.displays[].modes[].bppx16",
    "driver.displays[].modes[].scanout",
    "driver.displays[].modes[].htotal",
    "driver.displays[].modes[].vtotal",
    "driver.displays[].link",
    "driver.displays[].bitsPerComponent",
    "driver.displays[].dscCaps",
    "driver.refreshPacing",
    "driver.lateFlips",
    // The other sections are opened only to name each of their keys.
    "windows",
    "gpu",
};

// The objects whose keys are looked at one by one.
constexpr std::string_view kOpened[] = {"windows", "gpu", "driver", "driver.displays[]",
                                        "driver.displays[].modes[]"};

template <std::size_t N>
bool Listed(const std::string_view (&list)[N], std::string_view path) {
  return std::find(std::begin(list), std::end(list), path) != std::end(list);
}

std::string Child(const std::string& parent, const std::string& key) {
  return parent.empty() ? key : parent + "." + key;
}

// Appends the key paths under object (at path, generic at the table's path)
// that the driver does not act on.
void CollectIgnored(const json& object, const std::string& path, const std::string& generic,
                    std::vector<std::string>* ignored) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string keyPath = Child(path, it.key());
    const std::string keyGeneric = Child(generic, it.key());
    if (!Listed(kActedOn, keyGeneric)) {
      ignored->push_back(keyPath);
    } else if (it->is_object() && Listed(kOpened, keyGeneric)) {
      CollectIgnored(*it, keyPath, keyGeneric, ignored);
    } else if (it->is_array() && Listed(kOpened, keyGeneric + "[]")) {
      for (std::size_t i = 0; i < it->size(); ++i) {
        CollectIgnored((*it)[i], keyPath + "[" + std::to_string(i) + "]", keyGeneric + "[]",
                       ignored);
      }
    }
  }
}

}  // namespace

Config LoadConfig(const std::optional<std::string>& text) {
  Config config;
  config.fromFile = text.has_value();
  sim::Scenario scenario = sim::DefaultScenario();
  if (text && !sim::ParseScenario(*text, &scenario, &config.error)) return config;
  config.driver = scenario.driver;
  if (text) {
    // The reader accepted the text: it parses, and every key is known.
    CollectIgnored(json::parse(*text, nullptr, true, true), "", "", &config.ignored);
  }
  return config;
}

std::vector<std::string> ConfigLogLines(const Config& config) {
  if (!config.error.empty()) {
    return {"config: nvapi64.json refused, every call fails: " + config.error};
  }
  if (!config.fromFile) return {"config: no nvapi64.json, default driver"};
  std::vector<std::string> lines = {"config: nvapi64.json, " +
                                    std::to_string(config.driver.displays.size()) + " display(s)"};
  // The link the model trains at SetDisplayMode, so that a refusal in the
  // log can be read against it.
  for (const DisplaySpec& display : config.driver.displays) {
    if (!display.link.has_value()) continue;
    char line[160];
    std::snprintf(line, sizeof line,
                  "config: display 0x%08X link: %llu kbit/s (%u lanes, ssc %s), %u bits a "
                  "component",
                  display.displayId,
                  static_cast<unsigned long long>(drivermodel::AvailableKbps(*display.link)),
                  display.link->lanes, display.link->ssc ? "on" : "off", display.bitsPerComponent);
    lines.push_back(line);
  }
  for (const std::string& key : config.ignored) lines.push_back("config: ignored " + key);
  return lines;
}

CaptureList ParseCaptureList(const char* text) {
  CaptureList list;
  if (text == nullptr) return list;
  auto refuse = [&] {
    list.frames.clear();
    list.error = std::string(
                     "NVAPI64_CAPTURE_FRAMES: expected frame numbers (from 0) "
                     "separated by commas, not '") +
                 text + "'";
    return list;
  };
  const char* p = text;
  for (;;) {
    if (*p < '0' || *p > '9') return refuse();
    errno = 0;
    char* end = nullptr;
    const unsigned long long frame = std::strtoull(p, &end, 10);
    if (errno != 0) return refuse();
    list.frames.push_back(frame);
    p = end;
    if (*p == '\0') return list;
    if (*p != ',') return refuse();
    ++p;
  }
}

}  // namespace testdriver
