#include "app/gpu_load.h"

#include <cmath>

#include "app/d3d12_desc.h"

namespace {

constexpr ResetSites kCalibrationResetSites = {Site::CalibrationAllocatorReset,
                                               Site::CalibrationListReset};
constexpr SubmitSites kCalibrationSubmitSites = {Site::CalibrationClose, Site::CalibrationSignal};
// A batch long enough to time, or the largest one tried.
constexpr std::int64_t kCalibrationBatchNs = 2000000;
constexpr std::uint32_t kCalibrationMostCopies = 4096;
// A batch is at most about twice the 2 ms aimed at, but a slow GPU may take
// far longer: the wait is generous.
constexpr DWORD kCalibrationWaitMs = 10000;

}  // namespace

Step CreateScratchTextures(ID3D12Device* dev, const D3D12_RESOURCE_DESC& surface, GpuLoad& load) {
  load.width = static_cast<std::uint32_t>(surface.Width);
  load.height = surface.Height;
  const D3D12_HEAP_PROPERTIES hp = HeapProperties(D3D12_HEAP_TYPE_DEFAULT);
  const D3D12_RESOURCE_DESC sd = CopyTextureDesc(surface.Width, surface.Height, surface.Format);
  // Created in the states every copy needs: no barrier is ever recorded.
  if (!CallOk(Site::CreateScratchSource,
              dev->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &sd,
                                           D3D12_RESOURCE_STATE_COPY_SOURCE, nullptr,
                                           IID_PPV_ARGS(load.scratch[0].Put())))) {
    return EndWith(kExitFatal);
  }
  if (!CallOk(Site::CreateScratchDest,
              dev->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &sd,
                                           D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                           IID_PPV_ARGS(load.scratch[1].Put())))) {
    return EndWith(kExitFatal);
  }
  return kGoOn;
}

Step CalibrateCopies(GraphicsContext& g, const GpuTimer& timer, GpuLoad& load) {
  std::int64_t ns = 0;
  std::uint32_t copies = 1;
  for (;; copies *= 2) {
    const Step reset = ResetCommands(g, kCalibrationResetSites);
    if (!reset.goesOn) return reset;
    BeginGpuTime(g.list.Get(), timer);
    RecordCopies(g.list.Get(), load, copies);
    EndGpuTime(g.list.Get(), timer);
    const Step submitted = SubmitAndWait(g, kCalibrationSubmitSites, kCalibrationWaitMs);
    if (!submitted.goesOn) return submitted;
    ns = ReadGpuTimeNs(g, timer);
    if (ns >= kCalibrationBatchNs || copies >= kCalibrationMostCopies) break;
  }
  load.copyMs = ns > 0 ? static_cast<double>(ns) / 1e6 / copies : 0.0;
  return kGoOn;
}

std::uint32_t CopiesFor(double ms, double copyMs) {
  // A copy too cheap to time: as many as a frame may have.
  if (!(copyMs > 0.0)) return kMaxLoadCopies;
  const double n = std::round(ms / copyMs);
  if (!(n >= 1.0)) return 1;
  if (n >= kMaxLoadCopies) return kMaxLoadCopies;
  return static_cast<std::uint32_t>(n);
}

void RecordCopies(ID3D12GraphicsCommandList* list, const GpuLoad& load, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    list->CopyResource(load.scratch[1].Get(), load.scratch[0].Get());
  }
}
