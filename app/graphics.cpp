#include "app/graphics.h"

#include <cstring>

#include "app/check.h"

Step CreateGraphicsContext(IDXGIAdapter* adapter, GraphicsContext& g) {
  if (!CallOk(Site::CreateDevice,
              D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(g.dev.Put())))) {
    return EndWith(kExitFatal);
  }
  D3D12_COMMAND_QUEUE_DESC qd = {};
  qd.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  qd.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
  qd.Flags = D3D12_COMMAND_QUEUE_FLAG_NONE;
  qd.NodeMask = 0;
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

D3D12_RESOURCE_BARRIER TransitionBarrier(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                                         D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER barrier;
  std::memset(&barrier, 0, sizeof barrier);
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
  barrier.Transition.pResource = resource;
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = before;
  barrier.Transition.StateAfter = after;
  return barrier;
}

D3D12_TEXTURE_COPY_LOCATION TextureLocation(ID3D12Resource* texture) {
  D3D12_TEXTURE_COPY_LOCATION at;
  std::memset(&at, 0, sizeof at);
  at.pResource = texture;
  at.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  at.SubresourceIndex = 0;
  return at;
}

D3D12_TEXTURE_COPY_LOCATION BufferLocation(ID3D12Resource* buffer, DXGI_FORMAT format,
                                           std::uint32_t width, std::uint32_t height,
                                           std::uint32_t pitch) {
  D3D12_TEXTURE_COPY_LOCATION at;
  std::memset(&at, 0, sizeof at);
  at.pResource = buffer;
  at.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  at.PlacedFootprint.Offset = 0;
  at.PlacedFootprint.Footprint.Format = format;
  at.PlacedFootprint.Footprint.Width = width;
  at.PlacedFootprint.Footprint.Height = height;
  at.PlacedFootprint.Footprint.Depth = 1;
  at.PlacedFootprint.Footprint.RowPitch = pitch;
  return at;
}
