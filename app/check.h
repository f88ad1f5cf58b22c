// The one way a failed call is reported: a FATAL line with the call's fixed
// text and its site number, both from the table of check sites.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/check_sites.h"
#include "driver/driver_api.h"

constexpr int kExitCompleted = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNoDisplay = 2;
constexpr int kExitRefused = 3;
constexpr int kExitNotPass = 4;  // --require-pass
constexpr int kExitFatal = 10;

// What a step tells its caller: go on, or end the run with code.
struct [[nodiscard]] Step {
  bool goesOn = true;
  int code = kExitCompleted;  // read only when the step ends the run
  friend constexpr bool operator==(const Step&, const Step&) = default;
};
constexpr Step kGoOn = {};
constexpr Step EndWith(int code) { return {false, code}; }

// Judges a call's result (a driver status or an HRESULT) by its site's kind;
// prints the site's FATAL line on failure.
bool CallOk(Site site, std::int64_t result);

// Prints a line that ends the run (a FATAL, refusal or RESULT line; format
// ends in a newline) on stream, and keeps it for the JSON result.
void PrintFailure(std::FILE* stream, const char* format, ...) DM_PRINTF_LIKE(2, 3);
// The last line PrintFailure printed, without its newline; empty when none.
const std::string& FailureLine();
// Whether that line is a call's FATAL line for DXGI_ERROR_DEVICE_REMOVED.
bool FailedOnRemovedDevice();
// A run starts with no line kept (several runs share one process in tests).
void ForgetFailure();
