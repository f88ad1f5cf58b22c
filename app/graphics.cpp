/*
 * Creates the device and the single direct queue, allocator, list and fence that every submission
 * shares. A submission runs as ResetCommands, recording by the caller, then SubmitAndWait's close,
 * execute, signal and bounded wait. fenceVal grows by one per submission. A reader compares the
 * fence's completed value with it to know whether the latest submission has finished.
 */
#include "app/graphics.h"

#include "app/check.h"
#include "app/d3d12_desc.h"

Step CreateGraphicsContext(IDXGIAdapter* adapter, GraphicsContext& g) {
  if (!CallOk(Site::CreateDevice,
              D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(g.dev.Put())))) {
    return EndWith(kExitFatal);
  }
  const D3D12_COMMAND_QUEUE_DESC qd = DirectQueueDesc();
  if (!CallOk(Site::CreateQueue, g.dev->CreateCommandQueue(&qd, IID_PPV_ARGS(g.queue.Put())))) {
    return EndWith(kExitFatal);
  }
  if (!CallOk(Site::CreateAllocator, g.dev->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                                   IID_PPV_ARGS(g.alloc.Put())))) {
    return EndWith(kExitFatal);
  }
  if (!CallOk(Site::CreateList,
              g.dev->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, g.alloc.Get(), nullptr,
                                       IID_PPV_ARGS(g.list.Put())))) {
    return EndWith(kExitFatal);
  }
  // Lists are created recording; submissions start from a closed list.
  if (!CallOk(Site::CloseNewList, g.list->Close())) return EndWith(kExitFatal);
  if (!CallOk(Site::CreateFence,
              g.dev->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(g.fence.Put())))) {
    return EndWith(kExitFatal);
  }
  g.fenceVal = 0;
  // Auto-reset and initially unset (both FALSE), so each wait consumes one completion signal.
  g.fenceEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return kGoOn;
}

Step ResetCommands(GraphicsContext& g, ResetSites sites) {
  if (!CallOk(sites.allocatorReset, g.alloc->Reset())) return EndWith(kExitFatal);
  if (!CallOk(sites.listReset, g.list->Reset(g.alloc.Get(), nullptr))) return EndWith(kExitFatal);
  return kGoOn;
}

Step SubmitAndWait(GraphicsContext& g, SubmitSites sites, DWORD timeoutMs) {
  if (!CallOk(sites.close, g.list->Close())) return EndWith(kExitFatal);
  ID3D12CommandList* lists[] = {g.list.Get()};
  g.queue->ExecuteCommandLists(1, lists);
  // The pre-increment gives each submission a new value, starting at 1, so fenceVal names the
  // latest submission's signal.
  if (!CallOk(sites.signal, g.queue->Signal(g.fence.Get(), ++g.fenceVal))) {
    return EndWith(kExitFatal);
  }
  // Neither result is tested: after a time-out or a failed arm the step goes
  // on as if the fence had been reached.
  if (g.fence->GetCompletedValue() < g.fenceVal) {
    (void)g.fence->SetEventOnCompletion(g.fenceVal, g.fenceEvent);
    (void)WaitForSingleObject(g.fenceEvent, timeoutMs);
  }
  return kGoOn;
}
