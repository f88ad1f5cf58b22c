#include "tools/testdriver/driver_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "drivermodel/link.h"
#include "scenario/scenario_keys.h"

namespace testdriver {
namespace {

using nlohmann::json;

// What the test driver does with the key at the generic path, as the table of
// scenario keys says: a key it does not act on is named in its log as ignored,
// so that one the scenario gains later is reported rather than lost.
sim::TestDriverUse UseOf(const std::string& generic) {
  const sim::ScenarioKey* key = sim::FindScenarioKey(generic);
  return key != nullptr ? key->testDriver : sim::TestDriverUse::Ignored;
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
    const sim::TestDriverUse use = UseOf(keyGeneric);
    const bool opened = use == sim::TestDriverUse::Opened;
    if (use == sim::TestDriverUse::Ignored) {
      ignored->push_back(keyPath);
    } else if (opened && it->is_object()) {
      CollectIgnored(*it, keyPath, keyGeneric, ignored);
    } else if (opened && it->is_array()) {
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
