// The Direct3D 12 device and the objects every submission goes through.
#pragma once

#include <cstdint>

#include "app/check.h"
#include "app/owned.h"
#include "platform/platform.h"

struct GraphicsContext {
  Owned<ID3D12Device> dev;
  Owned<ID3D12CommandQueue> queue;
  Owned<ID3D12CommandAllocator> alloc;
  Owned<ID3D12GraphicsCommandList> list;
  Owned<ID3D12Fence> fence;
  std::uint64_t fenceVal = 0;
  HANDLE fenceEvent = nullptr;  // never closed
};

// The table rows a caller of the submission step reports under.
struct ResetSites {
  Site allocatorReset;
  Site listReset;
};
struct SubmitSites {
  Site close;
  Site signal;
};

// Creates the device on adapter and the queue, allocator, closed list, fence
// and event. Ends the run after printing the FATAL line of the failed call.
Step CreateGraphicsContext(IDXGIAdapter* adapter, GraphicsContext& g);

// Resets the allocator and the list for recording.
Step ResetCommands(GraphicsContext& g, ResetSites sites);
// Closes, executes and signals the list, then waits for the fence up to
// timeoutMs. A wait that times out is not acted on.
Step SubmitAndWait(GraphicsContext& g, SubmitSites sites, DWORD timeoutMs);
