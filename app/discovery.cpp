/*
 * Fills a Discovery step by step: InitializeDriver, then FindDisplay enables direct mode and
 * copies the enabled displays, ChooseMode lists that display's modes and picks one, and
 * FindAdapter gets its GPU's adapter, which the later device setup uses. Each driver list is read
 * in two calls, a count with a null array and then a fill into an array of that size, and only as
 * far as the smaller of the two counts goes. A mode is either the requested index or the first
 * best score by pixels, refresh distance and format. ReleaseDiscovery frees what the steps kept.
 */
#include "app/discovery.h"

#include <cmath>
#include <cstdio>

#include "app/check.h"
#include "app/run_constants.h"
#include "driver/binding.h"
#include "driver/entries.h"

double RefreshRateHz(const DirectModeDisplayMode& mode) {
  // A zero denominator gives 0 Hz, which ModeScore then counts as kPreferredRefreshHz hertz away.
  if (mode.refreshDenominator == 0) return 0.0;
  return static_cast<double>(mode.refreshNumerator) / static_cast<double>(mode.refreshDenominator);
}

double ModeScore(const DirectModeDisplayMode& mode) {
  // A mode at exactly kPreferredRefreshHz loses nothing, so between equal rates the larger pixel
  // count wins.
  double score = static_cast<double>(mode.height) * static_cast<double>(mode.width) -
                 std::fabs(RefreshRateHz(mode) - kPreferredRefreshHz) * kScorePerHzAway;
  if (static_cast<std::int32_t>(mode.format) == kPreferredModeFormat) {
    score += kPreferredFormatBonus;
  }
  return score;
}

int ChooseModeIndex(const DirectModeDisplayMode* modes, std::uint32_t count,
                    std::int32_t requested) {
  // A negative request, such as -1, or one at or past count falls through to scoring; a valid
  // request is used without being scored.
  if (requested >= 0 && static_cast<std::uint32_t>(requested) < count) return requested;
  // With count 0, or no mode scoring strictly above kUnusableScore, the result stays -1.
  double bestScore = kUnusableScore;
  int bestIndex = -1;
  for (std::uint32_t i = 0; i < count; ++i) {
    const double score = ModeScore(modes[i]);
    // Equal scores do not replace: the first in the list wins.
    if (score > bestScore) {
      bestScore = score;
      bestIndex = static_cast<int>(i);
    }
  }
  return bestIndex;
}

namespace {

// Enables direct mode and copies the enabled displays.
Step EnumerateDisplays(Discovery& d) {
  // This status is printed but not judged: the run goes on whatever it is.
  const DriverStatus enabled = EnableDirectMode(VENDOR_ID, 0);
  std::printf("EnableDirectMode(0x%x) = 0x%x\n", VENDOR_ID, static_cast<unsigned>(enabled));

  std::uint32_t numDisplays = 0;
  // The counting call's status is also only printed; the run ends only when the count is zero.
  const DriverStatus counted = NvAPI_DISP_EnumerateDirectModeDisplays(
      VENDOR_ID, &numDisplays, nullptr, NV_ENUM_DIRECTMODE_DISPLAY_ENABLED);
  std::printf("EnumerateDirectModeDisplays count = %u (status 0x%x)\n", numDisplays,
              static_cast<unsigned>(counted));
  if (numDisplays == 0) {
    PrintFailure(stdout, "RESULT: no DM display\n");
    return EndWith(kExitNoDisplay);
  }

  // The array is sized from the first count; the filling call may report a different count in
  // numDisplays.
  d.displays.assign(numDisplays, DirectModeDisplay{});
  if (!CallOk(Site::FillDisplays,
              NvAPI_DISP_EnumerateDirectModeDisplays(VENDOR_ID, &numDisplays, d.displays.data(),
                                                     NV_ENUM_DIRECTMODE_DISPLAY_ENABLED))) {
    return EndWith(kExitFatal);
  }
  // Records past the count the filling call reported hold nothing to list or
  // choose; the array itself bounds a count that grew.
  d.displayCount =
      numDisplays < d.displays.size() ? numDisplays : static_cast<std::uint32_t>(d.displays.size());
  return kGoOn;
}

// Copies the display's modes into modes and prints them.
Step ListModes(DirectModeDisplay& display, std::vector<DirectModeDisplayMode>& modes) {
  std::uint32_t modeCount = 0;
  if (!CallOk(Site::CountModes,
              NvAPI_D3D_DirectModeGetDisplayModes(&display, &modeCount, nullptr,
                                                  NV_DIRECTMODE_GETMODES_FLAG_SUPPORTED))) {
    return EndWith(kExitFatal);
  }
  // Every record carries kDisplayModeVersion before the filling call is handed the array.
  DirectModeDisplayMode blank = {};
  blank.version = kDisplayModeVersion;
  modes.assign(modeCount, blank);
  if (!CallOk(Site::FillModes,
              NvAPI_D3D_DirectModeGetDisplayModes(&display, &modeCount, modes.data(),
                                                  NV_DIRECTMODE_GETMODES_FLAG_SUPPORTED))) {
    return EndWith(kExitFatal);
  }
  // A driver that reports more modes than the array holds is walked only as
  // far as the array goes.
  if (modeCount < modes.size()) modes.resize(modeCount);
  // Prints each mode left after trimming, with its index as the run's mode index.
  for (std::uint32_t i = 0; i < modes.size(); ++i) {
    const DirectModeDisplayMode& m = modes[i];
    std::printf("mode[%u]: %ux%u @ %.3f Hz format=%d dscMode=%d dscVer=%d slices=%d bppx16=%u\n", i,
                m.width, m.height, RefreshRateHz(m), static_cast<int>(m.format),
                static_cast<int>(m.dscMode), static_cast<int>(m.dscVer), static_cast<int>(m.slices),
                m.bppx16);
  }
  return kGoOn;
}

}  // namespace

Step InitializeDriver() {
  return CallOk(Site::Initialize, NvAPI_Initialize()) ? kGoOn : EndWith(kExitFatal);
}

Step FindDisplay(Discovery& d, bool indexGiven, std::int32_t index) {
  const Step enumerated = EnumerateDisplays(d);
  if (!enumerated.goesOn) return enumerated;
  // Without --display, the first record, whatever count the filling call
  // reported.
  if (indexGiven && static_cast<std::uint32_t>(index) >= d.displayCount) {
    PrintFailure(stdout, "RESULT: no DM display %d (count %u)\n", index, d.displayCount);
    return EndWith(kExitNoDisplay);
  }
  // Index 0 always exists here, since an enumeration that counted no displays has already ended
  // the run.
  d.displayIndex = indexGiven ? index : 0;
  d.display = d.displays[static_cast<std::size_t>(d.displayIndex)];
  std::printf("using displayId 0x%x\n", d.display.displayId);
  return kGoOn;
}

int ListDisplays(Discovery& d) {
  Step step = EnumerateDisplays(d);
  // d.modes is overwritten for each display, and the first failing list stops the walk.
  for (std::uint32_t i = 0; step.goesOn && i < d.displayCount; ++i) {
    std::printf("display[%u]: displayId 0x%x\n", i, d.displays[i].displayId);
    step = ListModes(d.displays[i], d.modes);
  }
  // Every display listed gives 0; otherwise the code of the step that stopped it.
  return step.goesOn ? kExitCompleted : step.code;
}

Step ListDisplayModes(Discovery& d) { return ListModes(d.display, d.modes); }

Step CheckModeIndexes(const Discovery& d, const std::vector<std::uint32_t>& named) {
  for (const std::uint32_t index : named) {
    // Named indexes are checked against the listed count before any mode is chosen, so a sweep
    // fails up front.
    if (index < d.modes.size()) continue;
    PrintFailure(stdout, "RESULT: no mode %u (count %u)\n", index,
                 static_cast<unsigned>(d.modes.size()));
    return EndWith(kExitNoDisplay);
  }
  return kGoOn;
}

void UseMode(Discovery& d, std::uint32_t index, const DscSetting& dsc) {
  // index must already be below d.modes.size(); UseMode itself does not check it.
  d.chosenIndex = static_cast<std::int32_t>(index);
  d.chosenMode = d.modes[index];
  // The rate is taken before the DSC setting is written, which touches only the four DSC fields.
  d.chosenRefreshHz = RefreshRateHz(d.chosenMode);
  std::printf("using mode[%u]: %ux%u @ %.3f Hz\n", index, d.chosenMode.width, d.chosenMode.height,
              d.chosenRefreshHz);
  ApplyDscSetting(d.chosenMode, dsc);
  PrintForcingLine(dsc);
}

Step ChooseMode(Discovery& d, std::int32_t requestedMode, const DscSetting& dsc,
                const std::vector<std::uint32_t>& named) {
  Step step = ListDisplayModes(d);
  if (step.goesOn) step = CheckModeIndexes(d, named);
  if (!step.goesOn) return step;
  const int chosen =
      ChooseModeIndex(d.modes.data(), static_cast<std::uint32_t>(d.modes.size()), requestedMode);
  // Negative only when no mode scored above kUnusableScore; a valid request never gets here.
  if (chosen < 0) {
    PrintFailure(stdout, "RESULT: no usable mode\n");
    return EndWith(kExitNoDisplay);
  }
  UseMode(d, static_cast<std::uint32_t>(chosen), dsc);
  return kGoOn;
}

Step FindAdapter(Discovery& d) {
  PhysicalGpuHandle gpu = nullptr;
  if (!CallOk(Site::PhysicalGpu,
              NvAPI_SYS_GetPhysicalGpuFromDisplayId(d.display.displayId, &gpu))) {
    return EndWith(kExitFatal);
  }
  if (!CallOk(Site::Adapter, NvAPI_D3D_GetIDXGIAdapter(gpu, d.adapter.Put()))) {
    return EndWith(kExitFatal);
  }
  return kGoOn;
}

void ReleaseDiscovery(Discovery& d) {
  d.adapter.Reset();
  // Swapping with an empty vector frees the storage itself, which clear would keep.
  std::vector<DirectModeDisplayMode>().swap(d.modes);
  std::vector<DirectModeDisplay>().swap(d.displays);
}
