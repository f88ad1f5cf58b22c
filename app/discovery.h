// Finding the direct-mode display, its modes and its GPU's adapter.
#pragma once

#include <cstdint>
#include <vector>

#include "app/check.h"
#include "app/dsc_setting.h"
#include "app/owned.h"
#include "driver/driver_api.h"

struct Discovery {
  std::vector<DirectModeDisplay> displays;
  std::vector<DirectModeDisplayMode> modes;
  std::uint32_t displayCount = 0;  // records the enumeration filled
  std::int32_t displayIndex = -1;  // -1 until a display is chosen
  DirectModeDisplay display = {};
  std::int32_t chosenIndex = -1;  // -1 until a mode is chosen
  DirectModeDisplayMode chosenMode = {};
  double chosenRefreshHz = 0.0;
  Owned<IDXGIAdapter> adapter;
};

// Numerator over denominator as doubles; 0.0 for a zero denominator.
double RefreshRateHz(const DirectModeDisplayMode& mode);
// Pixels, less kScorePerHzAway per hertz away from kPreferredRefreshHz, plus
// kPreferredFormatBonus for kPreferredModeFormat (app/run_constants.h).
double ModeScore(const DirectModeDisplayMode& mode);
// The index the run uses: requested when it names one of count records,
// else the first best-scoring mode; -1 when no mode scores above
// kUnusableScore.
int ChooseModeIndex(const DirectModeDisplayMode* modes, std::uint32_t count,
                    std::int32_t requested);

// Enables direct mode and copies enabled display index (the first when no
// index is given).
Step FindDisplay(Discovery& d, bool indexGiven, std::int32_t index);
// --list: enables direct mode and prints every enabled display with its
// modes, choosing and acquiring nothing. Returns the exit code.
int ListDisplays(Discovery& d);
// Lists the modes, chooses one and writes the DSC setting into it.
Step ChooseMode(Discovery& d, std::int32_t requestedMode, const DscSetting& dsc);
// The display's GPU and its adapter.
Step FindAdapter(Discovery& d);
