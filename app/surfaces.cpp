/*
 * Acquires the direct-mode display, creates two driver surfaces, opens each shared handle as a
 * D3D12 resource, picks a typed view format, and then builds a two-entry render-target view heap
 * with one view per surface. AcquireSurfaces calls CreateViews last, so views are made only after
 * both surfaces are open. Every failure returns a Step: a driver refusal ends with kExitRefused
 * and a failed D3D12 call with kExitFatal.
 */
#include "app/surfaces.h"

#include <cstdio>

#include "app/check.h"
#include "app/d3d12_desc.h"
#include "driver/entries.h"

// mapped is set true first and cleared only in the default case; for example, R10G10B10A2_TYPELESS
// becomes R10G10B10A2_UNORM.
DXGI_FORMAT TypedRenderTargetFormat(DXGI_FORMAT surfaceFormat, bool* mapped) {
  *mapped = true;
  switch (surfaceFormat) {
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
      return DXGI_FORMAT_R16G16B16A16_FLOAT;
    case DXGI_FORMAT_R10G10B10A2_TYPELESS:
      return DXGI_FORMAT_R10G10B10A2_UNORM;
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
      return DXGI_FORMAT_R8G8B8A8_UNORM;
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
      return DXGI_FORMAT_B8G8R8A8_UNORM;
    case DXGI_FORMAT_B8G8R8X8_TYPELESS:
      return DXGI_FORMAT_B8G8R8X8_UNORM;
    default:
      *mapped = false;
      return surfaceFormat;
  }
}

Step AcquireSurfaces(ID3D12Device* dev, DirectModeDisplay& display,
                     DirectModeDisplayMode& chosenMode, SurfacePair& s) {
  const DriverStatus acquired = AcquireDirectModeDisplay(VENDOR_ID, dev, &display);
  // Printed as a failure whatever the status: a run that goes on ends with
  // another line or none.
  PrintFailure(stdout, "AcquireDirectModeDisplay = 0x%x%s\n", static_cast<unsigned>(acquired),
               acquired == kDriverHdcpDisabled ? " (HDCP disabled, continuing)" : "");
  // HDCP disabled counts as acquired; any other status except success ends the run as refused.
  if (acquired != kDriverOk && acquired != kDriverHdcpDisabled) return EndWith(kExitRefused);

  // Each surface is created and then opened before the next one is, so a failure on surface 1
  // leaves surface 0 already set in s.
  for (int i = 0; i < 2; ++i) {
    const DriverStatus created =
        CreateSurface(&display, &chosenMode, &s.surfaceId[i], &s.shared[i]);
    if (created != kDriverOk) {
      PrintFailure(stderr, "CreateSurface[%d] = 0x%x\n", i, static_cast<unsigned>(created));
      return EndWith(kExitRefused);
    }
    if (!CallOk(Site::OpenSurface,
                dev->OpenSharedHandle(s.shared[i], IID_PPV_ARGS(s.res[i].Put())))) {
      return EndWith(kExitFatal);
    }
  }

  // Only the first surface is described; both come from the same mode.
  s.surfaceDesc = s.res[0]->GetDesc();
  std::printf("surface: %llux%u format=%d\n", static_cast<unsigned long long>(s.surfaceDesc.Width),
              s.surfaceDesc.Height, static_cast<int>(s.surfaceDesc.Format));
  bool mapped = false;
  s.rtvFormat = TypedRenderTargetFormat(s.surfaceDesc.Format, &mapped);
  // An unmapped format stays in rtvFormat as it is, and the run goes on.
  if (!mapped) {
    std::fprintf(
        stderr,
        "WARNING: surface format %d has no typed mapping \xE2\x80\x94 RTV will be invalid if it "
        "is typeless\n",
        static_cast<int>(s.surfaceDesc.Format));
  }
  std::printf("rtv format: %d\n", static_cast<int>(s.rtvFormat));
  return CreateViews(dev, s);
}

Step CreateViews(ID3D12Device* dev, SurfacePair& s) {
  const D3D12_DESCRIPTOR_HEAP_DESC hd = RenderTargetViewHeapDesc(2);
  if (!CallOk(Site::CreateViewHeap,
              dev->CreateDescriptorHeap(&hd, IID_PPV_ARGS(s.rtvHeap.Put())))) {
    return EndWith(kExitFatal);
  }
  const UINT increment = dev->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  s.rtv[0] = s.rtvHeap->GetCPUDescriptorHandleForHeapStart();
  // The heap's two entries lie one device-specific increment apart, so the second handle is the
  // start plus that increment.
  s.rtv[1].ptr = s.rtv[0].ptr + increment;
  for (int i = 0; i < 2; ++i) {
    // Both views share one format, because AcquireSurfaces derives rtvFormat from the first
    // surface alone.
    const D3D12_RENDER_TARGET_VIEW_DESC view = Texture2DViewDesc(s.rtvFormat);
    dev->CreateRenderTargetView(s.res[i].Get(), &view, s.rtv[i]);
  }
  return kGoOn;
}
