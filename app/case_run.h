// One case: a mode and a DSC setting run from the graphics device to the
// verdict. A single run is one case after discovery; a sweep runs one per
// mode and setting, each released before the next.
#pragma once

#include <memory>
#include "app/discovery.h"
#include "app/frame_log.h"

#include "app/frame_pacing.h"
#include "app/gpu_load.h"
#include "app/gpu_time.h"
#include "app/graphics.h"
#include "app/image_check.h"
#include "app/options.h"
#include "app/owned.h"
#include "app/present.h"
#include "app/result_file.h"
#include "app/surfaces.h"

// Everything a case creates, in creation order; released in reverse by
// ReleaseCase. Slots that were never filled are skipped there.
struct CaseObjects {
  GraphicsContext graphics;
  GpuTimer timer;
  SurfacePair surfaces;
  GpuLoad load;
  Owned<ID3D12Resource> upload;
  bool staticImage = false;
  PresentOutcome outcome;
  DeviceRemoval removal;
};

// The device, the acquired display and its surfaces, and the image (the run's
// checked --image), for the mode d has chosen.
Step SetUpCase(const RunOptions& options, Discovery& d, ImageCheck& image, CaseObjects& c);
// What a measured case keeps besides its pacing: GPU time's histogram, and
// --headroom's trials after the first with theirs; only what options ask for.
struct GpuMeasurement {
  std::unique_ptr<MicrosecondHistogram> gpuTimes;
  std::unique_ptr<FramePacing> trials;
  std::unique_ptr<MicrosecondHistogram> trialGpuTimes;
  // Makes them and hands pacing its histogram.
  void Make(const RunOptions& options, FramePacing& pacing);
};

// Sets the mode and presents for the duration; the display is released and
// the verdict printed when the loop ran. pacing is null when the run does not
// measure, log without --csv; trials (--headroom's) null without the search.
Step MeasureCase(const RunOptions& options, Discovery& d, CaseObjects& c, FramePacing* pacing,
                 FrameLog* log, FramePacing* trials = nullptr);
// The case's objects in the release chain's order.
void ReleaseCase(CaseObjects& c);
// A sweep's case also closes its fence event, so that a long sweep holds one.
void CloseFenceEvent(GraphicsContext& g);

// Opens the frame log of --csv, after the result files and before any driver
// call; ends the run after the FATAL line when it cannot be, or when it is
// another file the run reads or writes (CsvClash names which). A sweep's log
// has the Case column.
Step OpenFrameLog(const RunOptions& options, FrameLog& log, bool withCase = false);
// Rows a FATAL inside the loop left in the ring become final.
void AbandonPacing(FramePacing& pacing);
