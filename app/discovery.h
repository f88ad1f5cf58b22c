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

// The driver's library initialized; the FATAL line when it is not.
Step InitializeDriver();
// Enables direct mode and copies enabled display index (the first when no
// index is given).
Step FindDisplay(Discovery& d, bool indexGiven, std::int32_t index);
// --list: enables direct mode and prints every enabled display with its
// modes, choosing and acquiring nothing. Returns the exit code.
int ListDisplays(Discovery& d);
// Lists the modes, chooses one and writes the DSC setting into it. named is
// --modes: each index must be one of the list's.
Step ChooseMode(Discovery& d, std::int32_t requestedMode, const DscSetting& dsc,
                const std::vector<std::uint32_t>& named = {});
// Copies the chosen display's modes into d.modes and prints them.
Step ListDisplayModes(Discovery& d);
// Every index of --modes is one of the listed modes; else the RESULT line.
Step CheckModeIndexes(const Discovery& d, const std::vector<std::uint32_t>& named);
// Makes listed mode index the chosen one, with the DSC setting written into
// it, and prints the using and forcing lines.
void UseMode(Discovery& d, std::uint32_t index, const DscSetting& dsc);
// The display's GPU and its adapter.
Step FindAdapter(Discovery& d);
// The adapter released and the lists freed, last in the release chain.
void ReleaseDiscovery(Discovery& d);
