// The test driver's configuration: the scenario JSON that dmsim reads
// (nvapi64.json beside the DLL), read by the same reader with the same
// refusals. The driver acts on the scenario's driver section; what it does not
// model is named in its log, not dropped in silence. Kept free of Windows names
// so that it builds and is tested anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scenario/scenario.h"

namespace testdriver {

using DisplaySpec = sim::DisplaySpec;
using ModeSpec = sim::ModeSpec;
using Hooks = sim::DriverScenario::Hooks;

struct Config {
  // The reader's refusal ("KEYPATH: PROBLEM"); not empty: every call is
  // refused.
  std::string error;
  bool fromFile = false;
  sim::DriverScenario driver;
  // Key paths present in the file that the test driver does not act on, the
  // keys of each object in name order.
  std::vector<std::string> ignored;
};

// The configuration from the file's text; no text: there is no file, and the
// driver is the reader's default driver.
Config LoadConfig(const std::optional<std::string>& text);

// What the driver writes to its log about its configuration, one line each.
std::vector<std::string> ConfigLogLines(const Config& config);

// The frames whose pictures the driver copies back for a test, from the
// environment variable NVAPI64_CAPTURE_FRAMES: frame numbers as the driver
// counts presents (from 0), separated by commas ("0,1,7"). Each is written
// beside the DLL as nvapi64-frame-N.raw, rows tight, bytes as the surface
// holds them.
struct CaptureList {
  std::vector<std::uint64_t> frames;
  std::string error;  // why the text was refused; nothing is captured then
};
// No text: the variable is not set, nothing is captured.
CaptureList ParseCaptureList(const char* text);

}  // namespace testdriver
