// The sweep: discovery once, then one case per mode and DSC setting (modes
// outer, settings inner), each released before the next, and the summary.
#pragma once

#include <string>
#include <vector>

#include "app/discovery.h"
#include "app/image_check.h"
#include "app/options.h"
#include "app/outcome.h"

struct SweepRun {
  Discovery discovery;
  std::vector<CaseResult> cases;  // empty when the run ended before them
  std::string failure;            // the line that ended the run before any case
};

// Runs the sweep the options ask for and prints its summary. Returns the exit
// code before --require-pass.
int RunSweep(const RunOptions& options, SweepRun& run);

// The mode indexes a run runs: --modes, every listed mode for --sweep, else
// the one a single run chooses (none when no mode is usable).
std::vector<std::uint32_t> ModesToRun(const RunOptions& options, const Discovery& d);

// Why a case cannot run on its mode, found before anything is acquired: an
// empty reason when it can. fatal gets the FATAL line a single run on that
// mode would print. image is the sweep's --image, checked at the first case
// that asks.
std::string CaseCannotRun(const RunOptions& options, ImageCheck& image,
                          const DirectModeDisplayMode& mode, std::string& fatal);
